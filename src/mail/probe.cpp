// The mailbox probe: is the mail set up right, and what is in the folder.
#include "mail/imap_session.hpp"
#include "mail/mail.hpp"
#include "mail/mail_text.hpp"
#include "mail/mime_message.hpp"

#include <algorithm>

namespace {

constexpr std::size_t kNewestListed = 5;

std::size_t count_list_lines(std::string_view text) {
    std::size_t count = 0;
    while (!text.empty()) {
        auto feed = text.find('\n');
        if (text.substr(0, feed).starts_with("* LIST")) ++count;
        text = feed == std::string_view::npos ? std::string_view() : text.substr(feed + 1);
    }
    return count;
}

std::string message_line(std::uint32_t number, std::string_view header) {
    std::string date, sender = "—";
    std::optional<std::string> subject;
    if (auto message = MimeMessage::parse(header)) {
        date = message->date_rfc3339().value_or("");
        sender = message->from_address().value_or(sender);
        subject = message->subject();
    }
    return "  • [" + std::to_string(number) + "] " + date + " " + sender + " — " + shown_subject(subject) +
           "\n";
}

} // namespace

std::expected<std::string, std::string> probe_mailbox(const MailSettings& settings) {
    auto session = ImapSession::connect(settings.host, settings.port);
    if (!session) return std::unexpected(session.error());
    if (auto logged_in = session->login(settings.user, settings.password); !logged_in)
        return std::unexpected(logged_in.error());

    std::string report = "✔ Подключение установлено: " + settings.host + ":" + std::to_string(settings.port) +
                         " (TLS)\n✔ Вход выполнен: " + settings.user + "\n";

    auto folders = session->command(R"(LIST "" "*")");
    if (!folders) return std::unexpected(folders.error());
    report += "✔ Папок на сервере: " + std::to_string(count_list_lines(folders->text)) + "\n";

    if (auto selected = session->select(settings.mailbox); !selected)
        return std::unexpected(selected.error());
    auto search = session->command("SEARCH ALL");
    if (!search) return std::unexpected(search.error());
    // Sequence numbers in the server's order; the last ones are the newest.
    const auto numbers = next_search_uid(search->text);
    report += "✔ Папка «" + settings.mailbox + "»: писем " + std::to_string(numbers.size()) + "\n";

    if (!numbers.empty()) {
        report += "Последние письма:\n";
        const auto listed = std::min(numbers.size(), kNewestListed);
        for (auto it = numbers.rbegin(); it != numbers.rbegin() + static_cast<std::ptrdiff_t>(listed); ++it) {
            // BODY.PEEK leaves the \Seen flag alone.
            auto fetched = session->command("FETCH " + std::to_string(*it) + " BODY.PEEK[HEADER]");
            if (!fetched) return std::unexpected(fetched.error());
            report +=
                message_line(*it, fetched->literals.empty() ? std::string_view() : fetched->literals.front());
        }
    }
    session->logout();
    return report;
}
