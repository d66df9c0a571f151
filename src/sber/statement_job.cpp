// The direct download run: one statement per task through the bank API, one client per login.
#include "sber/sber_internal.hpp"

#include <map>

namespace fs = std::filesystem;

namespace {

void statement_job(const Settings& settings, const std::string& cert_password, const std::vector<DownloadTask>& tasks,
                   bool skip_existing, const fs::path& out_dir, const SberEnvironment& environment,
                   const Sender<ApiEvent>& events) {
    std::map<std::size_t, SberClient> clients;
    ApiEvent::Done summary;
    const std::string total = std::to_string(tasks.size());
    for (std::size_t n = 0; n < tasks.size(); ++n) {
        const DownloadTask& task = tasks[n];
        const std::string title =
            task.profile_index < settings.profiles.size() ? settings.profiles[task.profile_index].display_title() : "";
        const std::string label =
            std::to_string(n + 1) + "/" + total + ": [" + title + "] " + task.account + " за " + task.date;

        if (skip_existing) {
            if (auto existing = find_existing_statement(out_dir, task.date, task.account)) {
                (void)events.send({ApiEvent::Skipped{label + " — уже есть (" + path_to_utf8(existing->filename()) + ")"}});
                ++summary.skipped;
                continue;
            }
        }

        auto cached = clients.find(task.profile_index);
        if (cached == clients.end()) {
            Settings login = settings;
            login.active_profile = task.profile_index;
            // Not cached on failure: the next task of this login builds its client again.
            auto built = SberClient::create(login, cert_password, environment);
            if (!built) {
                (void)events.send({ApiEvent::Failed{label, built.error()}});
                ++summary.errors;
                continue;
            }
            cached = clients.emplace(task.profile_index, std::move(*built)).first;
        }
        const SberClient client = cached->second;

        (void)events.send({ApiEvent::Status{label + " — запрос..."}});
        report_task_download(events, summary, label,
                             client.download_statement(events, task.account, task.date, out_dir));
    }
    (void)events.send({std::move(summary)});
}

} // namespace

void report_task_download(const Sender<ApiEvent>& events, ApiEvent::Done& summary, const std::string& label,
                          std::expected<std::vector<fs::path>, std::string> saved) {
    if (!saved) {
        (void)events.send({ApiEvent::Failed{label, saved.error()}});
        ++summary.errors;
        return;
    }
    ++summary.downloaded;
    for (auto& path : *saved) {
        summary.files.push_back(path);
        (void)events.send({ApiEvent::Saved{std::move(path)}});
    }
}

Receiver<ApiEvent> spawn_statement_job(Settings settings, std::string cert_password, std::vector<DownloadTask> tasks,
                                       bool skip_existing, fs::path out_dir, SberEnvironment environment) {
    auto [events, receiver] = make_channel<ApiEvent>();
    start_job_thread("загрузка выписок", [settings = std::move(settings), cert_password = std::move(cert_password),
                                          tasks = std::move(tasks), skip_existing, out_dir = std::move(out_dir),
                                          environment = std::move(environment), events = std::move(events)] {
        statement_job(settings, cert_password, tasks, skip_existing, out_dir, environment, events);
    });
    return std::move(receiver);
}
