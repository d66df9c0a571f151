#pragma once
// The Dovecot account that ./test.sh starts (tests/services/dovecot.sh), and test-only helpers
// that fill a folder of its own for each test. The program's IMAP client never changes a
// mailbox; only these helpers create folders and append messages.

#include "settings/settings.hpp"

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
