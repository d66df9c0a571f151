#pragma once
// The Dovecot account that ./test.sh starts (tests/services/dovecot.sh), and test-only helpers
// that fill a folder of its own for each test. The program's IMAP client never changes a
// mailbox; only these helpers create folders and append messages.

#include "settings/settings.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

// The account from QUARROW_TEST_IMAP_*; when they are missing the running test fails with a
// message saying how to start Dovecot, and the result is empty.
std::optional<MailSettings> dovecot_settings();

// Creates a folder named after the running test, appends the messages in order without flags
// (so none is read) and names the folder in settings.mailbox.
[[nodiscard]] std::expected<void, std::string> make_test_folder(MailSettings& settings,
                                                                const std::vector<std::string>& messages);

// The FLAGS item of every message in settings.mailbox, in order, read through EXAMINE so that
// looking changes nothing.
[[nodiscard]] std::expected<std::vector<std::string>, std::string>
message_flags(const MailSettings& settings);

// A folder of its own for the running test (named like make_test_folder's), removed at the end,
// for tests that add messages between runs and need their UIDs. Errors of the server throw, so
// the test fails where the folder was to be filled.
class TestMailbox {
  public:
    TestMailbox();
    // A folder that the server knows as wire_name and the settings name as typed_name: the test
    // writes the server's form itself, so a name the program encodes wrongly is not found.
    TestMailbox(std::string wire_name, std::string typed_name);
    ~TestMailbox();
    TestMailbox(const TestMailbox&) = delete;
    TestMailbox& operator=(const TestMailbox&) = delete;

    const std::string& name() const { return m_settings.mailbox; }
    // The account reading this folder, with the given limit.
    MailSettings settings(std::uint64_t limit = 20) const;
    // Appends the message (read, when seen) and returns its UID.
    std::uint32_t append(const std::string& message, bool seen = false);
    // Appends the messages unread in one MULTIAPPEND and returns their UIDs.
    std::vector<std::uint32_t> append_all(const std::vector<std::string>& messages);
    // UIDs of the messages that carry \Seen.
    std::vector<std::uint32_t> seen_uids() const;

  private:
    MailSettings m_settings;
    std::string m_wire_name;
};
