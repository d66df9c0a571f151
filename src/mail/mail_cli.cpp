// The mail command line: "--mail-probe", "--mail-collect" and "--mail-collect-all".
#include "mail/mail_cli.hpp"

#include "mail/mail.hpp"

#include <iostream>

std::expected<void, std::string> run_mail_cli(std::string_view option, const std::filesystem::path& app,
                                              std::ostream& out) {
    const MailSettings settings = load_mail_settings(app);
    if (option == "--mail-probe") {
        auto report = probe_mailbox(settings);
        if (!report) return std::unexpected(report.error());
        out << *report << "\n" << std::flush;
        return {};
    }
    return std::unexpected("режим " + std::string(option) + " в этой сборке ещё не доступен");
}

std::expected<void, std::string> run_mail_cli(std::string_view option) {
    return run_mail_cli(option, app_dir(), std::cout);
}
