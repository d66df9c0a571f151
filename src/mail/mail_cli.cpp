#include "mail/mail.hpp"

std::expected<void, std::string> run_mail_cli(std::string_view option) {
    return std::unexpected("режим " + std::string(option) + " в этой сборке ещё не доступен");
}
