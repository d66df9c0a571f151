#include "dovecot_mailbox.hpp"

#include "mail/imap_session.hpp"
#include "platform/platform.hpp"

#include <charconv>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

std::expected<ImapSession, std::string> log_in(const MailSettings& settings) {
    auto session = ImapSession::connect(settings.host, settings.port);
    if (!session) return session;
    if (auto logged_in = session->login(settings.user, settings.password); !logged_in)
        return std::unexpected(logged_in.error());
    return session;
}

} // namespace

std::optional<MailSettings> dovecot_settings() {
    auto host = env_var("QUARROW_TEST_IMAP_HOST");
    auto port = env_var("QUARROW_TEST_IMAP_PORT");
    auto user = env_var("QUARROW_TEST_IMAP_USER");
    auto password = env_var("QUARROW_TEST_IMAP_PASSWORD");
    MailSettings settings;
    if (!host || !port || !user || !password ||
        std::from_chars(port->data(), port->data() + port->size(), settings.port).ec != std::errc()) {
        ADD_FAILURE() << "QUARROW_TEST_IMAP_HOST, _PORT, _USER and _PASSWORD are not set: run the tests "
                         "through ./test.sh, which starts Dovecot (tests/services/dovecot.sh)";
        return std::nullopt;
    }
    settings.host = *host;
    settings.user = *user;
    settings.password = *password;
    return settings;
}

std::expected<void, std::string> make_test_folder(MailSettings& settings,
                                                  const std::vector<std::string>& messages) {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    // The process id keeps folders of repeated runs against one Dovecot apart.
    settings.mailbox =
        std::string(test->test_suite_name()) + "-" + test->name() + "-" + std::to_string(::getpid());
    auto session = log_in(settings);
    if (!session) return std::unexpected(session.error());
    if (auto created = session->command("CREATE " + imap_quote(settings.mailbox)); !created)
        return std::unexpected(created.error());
    for (const auto& message : messages) {
        // A non-synchronising literal (LITERAL+) lets the whole APPEND go out as one command.
        auto appended = session->command("APPEND " + imap_quote(settings.mailbox) + " {" +
                                         std::to_string(message.size()) + "+}\r\n" + message);
        if (!appended) return std::unexpected(appended.error());
    }
    session->logout();
    return {};
}

std::expected<std::vector<std::string>, std::string> message_flags(const MailSettings& settings) {
    auto session = log_in(settings);
    if (!session) return std::unexpected(session.error());
    if (auto examined = session->command("EXAMINE " + imap_quote(settings.mailbox)); !examined)
        return std::unexpected(examined.error());
    auto fetched = session->command("FETCH 1:* (FLAGS)");
    if (!fetched) return std::unexpected(fetched.error());
    session->logout();
    std::vector<std::string> flags;
    std::string_view text = fetched->text;
    for (auto at = text.find("FLAGS ("); at != std::string_view::npos; at = text.find("FLAGS (", at + 1)) {
        auto end = text.find(')', at);
        flags.emplace_back(text.substr(at, end - at + 1));
    }
    return flags;
}
