// The probe and collection jobs of the window, each on a job thread of its own.
#include "mail/mail_jobs.hpp"

#include "mail/collect.hpp"

#include <ostream>
#include <system_error>

LineSink push_note(std::vector<std::string>& notes) {
    return [&notes](std::string line) { notes.push_back(std::move(line)); };
}

LineSink mail_progress_callback(const Sender<MailEvent>& events) {
    return
        [&events](std::string line) { (void)events.send(MailEvent{MailEvent::Progress{std::move(line)}}); };
}

LineSink print_progress_line(std::ostream& out) {
    // Flushed per line, so a long run shows its progress as it goes even when redirected.
    return [&out](std::string line) { out << line << '\n' << std::flush; };
}

void mail_probe_job(MailSettings settings, Sender<MailEvent> events) {
    run_guarded("проверки почты", [&] {
        (void)events.send(MailEvent{MailEvent::Progress{"Подключаюсь к почтовому серверу…"}});
        auto report = probe_mailbox(settings);
        if (report)
            (void)events.send(MailEvent{MailEvent::ProbeOk{std::move(*report)}});
        else
            (void)events.send(MailEvent{MailEvent::Failed{"проверка доступа не удалась: " + report.error()}});
    });
}

void mail_collect_job(MailSettings settings, std::filesystem::path out_dir, bool force_all,
                      Sender<MailEvent> events, std::filesystem::path state_dir) {
    run_guarded("сбора почты", [&] {
        auto files =
            collect_from_mail(settings, out_dir, force_all, mail_progress_callback(events), state_dir);
        if (files)
            (void)events.send(MailEvent{MailEvent::Done{std::move(*files)}});
        else
            (void)events.send(MailEvent{MailEvent::Failed{std::move(files.error())}});
    });
}

namespace {

// When the system refuses a thread, the sender moved into it is destroyed with the failed start,
// so the receiver sees a closed channel without a last event, as after a worker's crash.
void start_mail_job(std::string_view job, std::move_only_function<void()> body) {
    try {
        start_job_thread(job, std::move(body));
    } catch (const std::system_error& error) {
        startup_log("не удалось запустить поток " + std::string(job) + ": " + error.what());
    }
}

} // namespace

Receiver<MailEvent> spawn_mail_probe_job(MailSettings settings) {
    auto [events, receiver] = make_channel<MailEvent>();
    start_mail_job("проверки почты", [settings = std::move(settings), events = std::move(events)]() mutable {
        mail_probe_job(std::move(settings), std::move(events));
    });
    return std::move(receiver);
}

Receiver<MailEvent> start_mail_collect_job(MailSettings settings, std::filesystem::path out_dir,
                                           bool force_all, std::filesystem::path state_dir) {
    auto [events, receiver] = make_channel<MailEvent>();
    start_mail_job("сбора почты", [settings = std::move(settings), out_dir = std::move(out_dir), force_all,
                                   events = std::move(events), state_dir = std::move(state_dir)]() mutable {
        mail_collect_job(std::move(settings), std::move(out_dir), force_all, std::move(events), std::move(state_dir));
    });
    return std::move(receiver);
}

Receiver<MailEvent> spawn_mail_collect_job(MailSettings settings, std::filesystem::path out_dir,
                                           bool force_all) {
    return start_mail_collect_job(std::move(settings), std::move(out_dir), force_all, app_dir());
}
