// The broker's worker jobs: the device login and the statement download run.
#include "broker/broker.hpp"

#include <algorithm>
#include <thread>

namespace fs = std::filesystem;

namespace {

// A year: far beyond any real offer, and far below what the monotonic clock can add.
constexpr std::chrono::seconds kLongestLoginWait = std::chrono::hours(24 * 365);

} // namespace

std::chrono::milliseconds broker_login_wait(std::uint64_t expires_in, std::chrono::milliseconds shortest_wait) {
    const auto offered = std::chrono::seconds(static_cast<std::int64_t>(
        std::min<std::uint64_t>(expires_in, static_cast<std::uint64_t>(kLongestLoginWait.count()))));
    return std::max<std::chrono::milliseconds>(offered, shortest_wait);
}

void broker_login_job(const BrokerClient& client, const Sender<ApiEvent>& events, BrokerLoginPacing pacing) {
    auto start = client.device_start();
    if (!start) {
        (void)events.send({ApiEvent::Error{start.error()}});
        return;
    }
    (void)events.send({ApiEvent::OpenUrl{start->verification_uri}});
    (void)events.send({ApiEvent::Status{"открыл страницу входа в браузере — подтвердите доступ"}});
    const auto deadline = std::chrono::steady_clock::now() + broker_login_wait(start->expires_in, pacing.shortest_wait);
    while (true) {
        // The window drops its receiver when it closes: nobody waits for this login any more, and
        // the process, which waits for its jobs, need not wait out the offer's lifetime.
        if (events.receiver_gone()) return;
        if (std::chrono::steady_clock::now() > deadline) {
            (void)events.send({ApiEvent::Error{"истекло время ожидания входа"}});
            return;
        }
        auto poll = client.device_poll(start->device_code);
        if (!poll) {
            (void)events.send({ApiEvent::Error{poll.error()}});
            return;
        }
        if (auto* done = std::get_if<DevicePoll::Done>(&poll->value)) {
            (void)events.send({ApiEvent::BrokerLoginDone{std::move(done->login)}});
            return;
        }
        std::this_thread::sleep_for(pacing.poll_pause);
    }
}

BrokerRunWording window_broker_wording() {
    return {.label_separator = ":", .no_token = "нет токена — войдите в этот аккаунт", .skipped_by_name = true};
}

void run_broker_statements(const BrokerClient& client, const std::vector<Profile>& profiles,
                           const std::vector<DownloadTask>& tasks, bool skip_existing, const fs::path& out_dir,
                           const Sender<ApiEvent>& events, const BrokerRunWording& wording) {
    ApiEvent::Done summary;
    const std::string total = std::to_string(tasks.size());
    for (std::size_t n = 0; n < tasks.size(); ++n) {
        const DownloadTask& task = tasks[n];
        const Profile* login = task.profile_index < profiles.size() ? &profiles[task.profile_index] : nullptr;
        const std::string title = login ? login->display_title() : "";
        const std::string token = login ? login->access_token : "";
        const std::string label = std::to_string(n + 1) + "/" + total + wording.label_separator + " [" + title + "] " +
                                  task.account + " за " + task.date;

        // Before the skip test: a task without a login counts as failed even when its file is there.
        if (trim_unicode(token).empty()) {
            (void)events.send({ApiEvent::Failed{label, wording.no_token}});
            ++summary.errors;
            continue;
        }
        if (skip_existing) {
            if (auto existing = find_existing_statement(out_dir, task.date, task.account)) {
                std::string shown = wording.skipped_by_name ? "(" + path_to_utf8(existing->filename()) + ")"
                                                            : path_to_utf8(*existing);
                (void)events.send({ApiEvent::Skipped{label + " — уже есть " + shown}});
                ++summary.skipped;
                continue;
            }
        }
        (void)events.send({ApiEvent::Status{label + " — запрос..."}});
        report_task_download(events, summary, label,
                             client.order_statement(events, token, task.account, task.date, out_dir));
    }
    (void)events.send({std::move(summary)});
}

void broker_statement_job(const BrokerClient& client, const std::vector<Profile>& profiles,
                          const std::vector<DownloadTask>& tasks, bool skip_existing, const fs::path& out_dir,
                          const Sender<ApiEvent>& events) {
    run_broker_statements(client, profiles, tasks, skip_existing, out_dir, events, window_broker_wording());
}

Receiver<ApiEvent> spawn_broker_statement_job(BrokerClient client, const Settings& settings,
                                              std::vector<DownloadTask> tasks, bool skip_existing, fs::path out_dir) {
    auto [events, receiver] = make_channel<ApiEvent>();
    start_job_thread("загрузка выписок через сервер",
                     [client = std::move(client), profiles = settings.profiles, tasks = std::move(tasks), skip_existing,
                      out_dir = std::move(out_dir), events = std::move(events)] {
                         broker_statement_job(client, profiles, tasks, skip_existing, out_dir, events);
                     });
    return std::move(receiver);
}
