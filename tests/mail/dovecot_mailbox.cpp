/*
 * Gives tests IMAP folders of their own on the Dovecot server named by four environment variables,
 * and reads flags and UIDs back from them. Each folder operation opens its own session, logs in,
 * runs its commands and logs out, so only the settings and folder name carry over between calls.
 * The free functions hand errors back in std::expected, while TestMailbox turns them into
 * exceptions through the two throwing wrappers. make_test_folder comes before message_flags,
 * because it writes the settings.mailbox that message_flags opens.
 */
#include "support/test_env.hpp"
#include "dovecot_mailbox.hpp"

#include "mail/imap_session.hpp"
#include "platform/platform.hpp"

#include <charconv>
#include <gtest/gtest.h>
#include <stdexcept>

namespace {

std::expected<ImapSession, std::string> log_in(const MailSettings& settings) {
    auto session = ImapSession::connect(settings.host, settings.port);
    if (!session) return session;
    if (auto logged_in = session->login(settings.user, settings.password); !logged_in)
        return std::unexpected(logged_in.error());
    return session;
}

// Works only while a test is running, since GoogleTest gives a null test info otherwise. Calls
// within one test give the same name, which the default TestMailbox constructor relies on.
std::string test_folder_name() {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    // The process tag keeps folders of repeated runs against one Dovecot apart.
    return std::string(test->test_suite_name()) + "-" + test->name() + "-" + test_process_tag();
}

ImapSession log_in_or_throw(const MailSettings& settings) {
    auto session = log_in(settings);
    if (!session) throw std::runtime_error("test Dovecot: " + session.error());
    return std::move(*session);
}

ImapResponse run_or_throw(ImapSession& session, const std::string& command) {
    auto response = session.command(command);
    // Only the first 40 characters of the command are quoted, because an APPEND carries the whole
    // message.
    if (!response) throw std::runtime_error("test Dovecot: " + command.substr(0, 40) + ": " + response.error());
    return std::move(*response);
}

} // namespace

std::optional<MailSettings> dovecot_settings() {
    auto host = env_var("QUARROW_TEST_IMAP_HOST");
    auto port = env_var("QUARROW_TEST_IMAP_PORT");
    auto user = env_var("QUARROW_TEST_IMAP_USER");
    auto password = env_var("QUARROW_TEST_IMAP_PASSWORD");
    MailSettings settings;
    // The port is parsed only after all four values are known to exist. One that does not begin
    // with a number, or does not fit the field, is reported like a missing variable.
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
    // Set before the log-in, so the caller's settings name the folder even when a later step
    // fails.
    settings.mailbox = test_folder_name();
    auto session = log_in(settings);
    if (!session) return std::unexpected(session.error());
    if (auto created = session->command("CREATE " + imap_quote(settings.mailbox)); !created)
        return std::unexpected(created.error());
    // The first refused message ends the loop, and the folder then keeps the ones appended before
    // it. The announced size counts bytes, as an IMAP literal requires.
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
    // From "* 1 FETCH (FLAGS (\Seen))" this takes "FLAGS (\Seen)", closing bracket included. The
    // FLAGS line that EXAMINE sends belongs to the earlier response and is not picked up here.
    for (auto at = text.find("FLAGS ("); at != std::string_view::npos; at = text.find("FLAGS (", at + 1)) {
        auto end = text.find(')', at);
        flags.emplace_back(text.substr(at, end - at + 1));
    }
    return flags;
}

TestMailbox::TestMailbox() : TestMailbox(test_folder_name(), test_folder_name()) {}

namespace {

// Without the test server's account the default settings would name a real mail provider.
MailSettings dovecot_settings_or_throw() {
    auto settings = dovecot_settings();
    if (!settings) throw std::runtime_error("the test Dovecot is not running");
    return std::move(*settings);
}

} // namespace

// The folder is created under the server's form of the name, while m_settings keeps the typed
// form. If a step here throws, the destructor does not run and no DELETE is sent.
TestMailbox::TestMailbox(std::string wire_name, std::string typed_name)
    : m_settings(dovecot_settings_or_throw()), m_wire_name(std::move(wire_name)) {
    m_settings.mailbox = std::move(typed_name);
    auto session = log_in_or_throw(m_settings);
    run_or_throw(session, "CREATE " + imap_quote(m_wire_name));
    session.logout();
}

TestMailbox::~TestMailbox() {
    // A destructor must not throw, so this uses log_in rather than its throwing wrapper and
    // ignores a refused DELETE.
    if (auto session = log_in(m_settings)) {
        (void)session->command("DELETE " + imap_quote(m_wire_name));
        session->logout();
    }
}

MailSettings TestMailbox::settings(std::uint64_t limit) const {
    MailSettings settings = m_settings;
    settings.limit = limit;
    return settings;
}

std::uint32_t TestMailbox::append(const std::string& message, bool seen) {
    auto session = log_in_or_throw(m_settings);
    auto response = run_or_throw(session, "APPEND " + imap_quote(m_wire_name) + (seen ? " (\\Seen)" : "") +
                                              " {" + std::to_string(message.size()) + "+}\r\n" + message);
    session.logout();
    // "OK [APPENDUID <validity> <uid>] ..."
    auto found = response.text.find("[APPENDUID ");
    if (found == std::string::npos)
        throw std::runtime_error("test Dovecot gave no APPENDUID");
    // "[APPENDUID " is 11 characters long, so the search for the next space starts at the validity
    // number. For "[APPENDUID 17 42] done" the rest is "42] done", and from_chars stops at the
    // bracket with 42.
    auto uid_text = response.text.substr(response.text.find(' ', found + 11) + 1);
    std::uint32_t uid = 0;
    std::from_chars(uid_text.data(), uid_text.data() + uid_text.size(), uid);
    return uid;
}

// Needs at least one message, since an APPEND without a literal is not a valid command. For "ab"
// and "cde" the command ends in " {2+}", "ab {3+}" and "cde" on separate lines.
std::vector<std::uint32_t> TestMailbox::append_all(const std::vector<std::string>& messages) {
    // One command, so the server stores them all in one go.
    std::string command = "APPEND " + imap_quote(m_wire_name);
    for (const auto& message : messages)
        command += " {" + std::to_string(message.size()) + "+}\r\n" + message;
    auto session = log_in_or_throw(m_settings);
    run_or_throw(session, command);
    // UID SEARCH needs an open mailbox, and EXAMINE opens it read-only.
    run_or_throw(session, "EXAMINE " + imap_quote(m_wire_name));
    auto uids = next_search_uid(run_or_throw(session, "UID SEARCH ALL").text);
    session.logout();
    if (uids.size() < messages.size())
        throw std::runtime_error("test Dovecot lists fewer messages than were appended");
    // New messages get the highest UIDs, so the last ones listed are those just appended. With
    // UIDs 1 and 2 already there and two messages added, 1 2 3 4 is cut to 3 4.
    uids.erase(uids.begin(), uids.end() - static_cast<std::ptrdiff_t>(messages.size()));
    return uids;
}

std::vector<std::uint32_t> TestMailbox::seen_uids() const {
    auto session = log_in_or_throw(m_settings);
    run_or_throw(session, "EXAMINE " + imap_quote(m_wire_name));
    auto uids = next_search_uid(run_or_throw(session, "UID SEARCH SEEN").text);
    session.logout();
    return uids;
}
