// The mail command line: "--mail-probe", "--mail-collect" and "--mail-collect-all" print on
// standard output and run on the main thread.
#include "mail/mail_cli.hpp"

#include "mail/collect.hpp"
#include "mail/imap_session.hpp"
#include "mail/mail.hpp"
#include "mail/mail_jobs.hpp"
#include "platform/platform.hpp"

#include <iostream>

std::string retry_error_text(std::size_t messages) {
    const std::size_t last_two = messages % 100;
    const std::size_t last = messages % 10;
    const char* word = last_two >= 11 && last_two <= 14 ? "писем"
                       : last == 1                      ? "письмо"
                       : last >= 2 && last <= 4         ? "письма"
                                                        : "писем";
    return "не удалось обработать " + std::to_string(messages) + " " + word + " — повторю в следующий раз";
}

std::expected<void, std::string> run_mail_cli(std::string_view option, const std::filesystem::path& app,
                                              std::ostream& out) {
    const MailSettings settings = load_mail_settings(app);
    if (option == "--mail-probe") {
        auto report = probe_mailbox(settings);
        if (!report)
            return std::unexpected(report.error());
        out << *report << "\n" << std::flush;
        return {};
    }
    const auto folder = output_dir_from_setting(settings.output_dir, app);
    const bool force_all = option == "--mail-collect-all";
    out << "Папка выписок: " << decode_utf8_lossy(path_to_utf8(folder)) << '\n' << std::flush;
    auto run = collect_with_outcome(settings, folder, force_all, print_progress_line(out), app);
    if (!run)
        return std::unexpected(run.error());
    out << "\nГотово, файлов: " << run->files.size() << '\n';
    for (const auto& path : run->files)
        out << "  " << decode_utf8_lossy(path_to_utf8(path)) << '\n';
    out << std::flush;
    // A scheduler sees the failure by the exit code; the report above says what failed.
    if (run->messages_to_retry > 0)
        return std::unexpected(retry_error_text(run->messages_to_retry));
    return {};
}

std::expected<void, std::string> run_mail_cli(std::string_view option) {
    return run_mail_cli(option, app_dir(), std::cout);
}
