#pragma once
// The mail side: the IMAP client, the mailbox probe, the collection run and the mail command line.

#include <expected>
#include <string>
#include <string_view>

// "--mail-probe", "--mail-collect" or "--mail-collect-all"; the error text is printed by main.
[[nodiscard]] std::expected<void, std::string> run_mail_cli(std::string_view option);
