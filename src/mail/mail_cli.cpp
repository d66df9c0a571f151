// The mail command line: "--mail-probe", "--mail-collect" and "--mail-collect-all" print on
// standard output and run on the main thread.
#include "mail/mail_cli.hpp"

#include "mail/collect.hpp"
#include "mail/imap_session.hpp"
#include "mail/mail.hpp"
#include "mail/mail_jobs.hpp"
#include "platform/platform.hpp"

#include <iostream>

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
    auto files = collect_from_mail(settings, folder, force_all, print_progress_line(out), app);
    if (!files)
        return std::unexpected(files.error());
    out << "\nГотово, файлов: " << files->size() << '\n';
    for (const auto& path : *files)
        out << "  " << decode_utf8_lossy(path_to_utf8(path)) << '\n';
    out << std::flush;
    return {};
}

std::expected<void, std::string> run_mail_cli(std::string_view option) {
    return run_mail_cli(option, app_dir(), std::cout);
}
