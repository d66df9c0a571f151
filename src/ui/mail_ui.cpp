// The mail-side controller: saving the settings, starting the probe and collection jobs, taking
// in their events, and the automatic collection timer.
#include "ui/app.hpp"

#include <type_traits>
#include <utility>

MailUi::MailUi(std::filesystem::path app_folder, MailJobs mail_jobs)
    : settings(load_mail_settings(app_folder)), app(std::move(app_folder)), jobs(std::move(mail_jobs)) {}

bool MailUi::save_config() {
    if (auto saved = save_mail_settings(settings, app); !saved) {
        error = saved.error();
        return false;
    }
    error.reset();
    return true;
}

void MailUi::start_probe() {
    if (!save_config()) return;
    probe_report.clear();
    busy = true;
    status = "Проверяю IMAP-доступ…";
    rx = jobs.probe(settings);
}

void MailUi::start_collect(bool reread) {
    error.reset();
    probe_report.clear();
    status = reread ? "Перечитываю последние письма…" : "Проверяю новые письма…";
    busy = true;
    results.clear();
    rx = jobs.collect(settings, output_folder(), reread);
}

std::filesystem::path MailUi::output_folder() const { return output_dir_from_setting(settings.output_dir, app); }

void MailUi::append_log(std::string line) {
    log.push_back(std::move(line));
    while (log.size() > kMailLogLimit) log.pop_front();
}

void MailUi::poll() {
    if (!rx) return;
    // Collected first: applying a final event drops the receiver.
    std::vector<MailEvent> events;
    while (auto event = rx->try_recv()) events.push_back(std::move(*event));
    for (auto& event : events) {
        std::visit(
            [this](auto& value) {
                using Event = std::decay_t<decltype(value)>;
                if constexpr (std::is_same_v<Event, MailEvent::Progress>) {
                    append_log(std::move(value.line));
                } else if constexpr (std::is_same_v<Event, MailEvent::ProbeOk>) {
                    probe_report = std::move(value.report);
                    rx.reset();
                    busy = false;
                    status = "Проверка завершена.";
                } else if constexpr (std::is_same_v<Event, MailEvent::Done>) {
                    if (!value.files.empty()) {
                        ++collect_count;
                        status = "Готово.";
                    } else {
                        status = "Новых выписок нет.";
                    }
                    results = std::move(value.files);
                    rx.reset();
                    busy = false;
                } else {
                    error = std::move(value.text);
                    rx.reset();
                    busy = false;
                    status.clear();
                }
            },
            event.value);
    }
}

std::string auto_collect_status_text(const MailUi& mail, Instant now) {
    if (!mail.settings.auto_enabled) return "⏸ Автосбор выключен (включается в «⚙ Настройки»).";
    if (!mail.next_auto) return "⏰ Автосбор запустится при следующем обновлении окна.";
    if (*mail.next_auto > now) {
        // Whole seconds first, then minutes rounded up: 59.5 s is one minute, half a second none.
        auto seconds = std::chrono::duration_cast<std::chrono::seconds>(*mail.next_auto - now).count();
        auto minutes = (seconds + 59) / 60;
        return "⏰ Следующий автосбор через ~" + std::to_string(minutes) + " мин (интервал " +
               std::to_string(mail.settings.auto_minutes) + " мин).";
    }
    return "⏰ Автосбор: проверяю почту…";
}

std::vector<std::string_view> probe_report_lines(std::string_view report) {
    std::vector<std::string_view> lines;
    while (!report.empty()) {
        auto end = report.find('\n');
        auto line = report.substr(0, end);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        report.remove_prefix(end + 1);
    }
    return lines;
}

void run_auto_collect_timer(MailUi& mail, Instant now) {
    // The settings as edited count, saved or not; blanks are content, nothing is trimmed.
    const auto& settings = mail.settings;
    bool active = settings.auto_enabled && !settings.user.empty() && !settings.password.empty();
    if (!active) {
        mail.next_auto.reset();
        return;
    }
    if (!mail.next_auto) {
        mail.next_auto = now;
        return;
    }
    if (*mail.next_auto > now) return;
    // Only the mail and settings tabs take in the job's events; on any other tab the end of the
    // last run would wait in the channel and hold every later run back for good.
    if (mail.busy) mail.poll();
    if (mail.busy) return;
    // Counted from this start, not from the end of the run; 0 minutes in memory means 1.
    auto minutes = std::max<std::uint32_t>(settings.auto_minutes, 1);
    mail.next_auto = now + std::chrono::minutes(minutes);
    mail.append_log("⏰ Автосбор: проверяю почту (интервал " + std::to_string(settings.auto_minutes) + " мин).");
    mail.start_collect(false);
}
