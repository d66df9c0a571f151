#pragma once
// One collection run over one mailbox and the pieces it is made of: choosing the messages,
// undoing transfer encodings, the sender's bank and the running checkpoint. Internal to the mail
// module and its tests.

#include "settings/settings.hpp"
#include "statements/statements.hpp"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// A run never reads more than this many messages, whatever the limit or the backlog.
inline constexpr std::size_t kMaxMessagesPerRun = 200;
// How every 1C statement begins; an attachment that begins so is a candidate whatever its name.
inline constexpr std::string_view kStatementPrefix = "1CClientBankExchange";

class MimeMessage;
class HttpClient;
struct LinkOutcome;

// One collection run: reads the new (or, with force_all, the last `limit`) messages of the
// mailbox without changing them, files every statement found in attachments or, failing that,
// behind links, reports one line per event and raises the mailbox's checkpoint in
// <state_dir>/mail_state.json. The error is for a run that could not start (connection, login,
// mailbox, search); single messages that fail only stop the checkpoint. A connection that breaks
// while a message is read is replaced by a new one for the next message.
[[nodiscard]] std::expected<std::vector<std::filesystem::path>, std::string>
collect_from_mail(const MailSettings& settings, const std::filesystem::path& out_dir, bool force_all,
                  const LineSink& progress, const std::filesystem::path& state_dir = app_dir());
// What a run that could start ended with: the files it filed, and how many of the messages it
// chose wait for the next run because reading or filing them failed ("… — повторю в следующий
// раз", and those left unread when a lost connection could not be made again).
struct CollectOutcome {
    std::vector<std::filesystem::path> files;
    std::size_t messages_to_retry = 0;
};
// collect_from_mail with the count of messages that wait, for the command line's exit code.
[[nodiscard]] std::expected<CollectOutcome, std::string>
collect_with_outcome(const MailSettings& settings, const std::filesystem::path& out_dir, bool force_all,
                     const LineSink& progress, const std::filesystem::path& state_dir = app_dir());
// The links of the message's bodies (its own, then those of attached messages), followed in the
// order of links_to_follow.
LinkOutcome follow_mail_links(const MimeMessage& message, const std::filesystem::path& out_dir,
                              std::optional<std::string_view> bank_hint, const LineSink& notes,
                              const HttpClient& http, std::optional<std::string> message_error);

// The UIDs strictly above the stored one, in their given order.
std::vector<std::uint32_t> uids_after_checkpoint(const std::vector<std::uint32_t>& uids,
                                                 std::uint32_t stored);
// The last `limit` UIDs in their given order (all of them when there are fewer).
std::vector<std::uint32_t> last_uids_ascending(const std::vector<std::uint32_t>& uids, std::uint64_t limit);
// The messages a run reads, in ascending UID order whatever order the server listed them in:
// the last `limit` on a first or forced run, else those after the checkpoint; then at most the
// last kMaxMessagesPerRun of them.
std::vector<std::uint32_t> choose_messages(std::vector<std::uint32_t> uids,
                                           std::optional<std::uint32_t> stored, bool force_all,
                                           std::uint64_t limit);

// The bytes of the Base64 alphabet and '=', in order; line breaks and stray bytes are dropped.
std::string keep_base64_chars(std::string_view bytes);
// Standard Base64 with exact padding; nullopt on any other input.
std::optional<std::string> decode_base64_strict(std::string_view text);
// Hex escapes decoded, soft line breaks removed, every other byte (a lone '=' too) kept.
std::string decode_quoted_printable(std::string_view bytes);
// A plain-text part's body as it stands in the message, with only its transfer encoding undone
// and no character set conversion, so a Windows-1251 statement keeps its bytes.
std::string undo_transfer_encoding(std::string_view raw_body,
                                   std::optional<std::string_view> transfer_encoding);

// The bank whose own mail domain the sender's address is at, by the sender table.
std::optional<std::string> bank_hint_for_address(std::optional<std::string_view> address);
// Worth handing to statement filing: a .txt or .zip name, or content that starts like a statement
// (the start of the content, kStatementPrefix long, is enough to tell).
bool is_statement_candidate(std::string_view name, std::string_view bytes);

// The running checkpoint of one run: raised after each message that closes cleanly, but only
// until the first failure, so the first failed message and all after it are read again next time.
class RunCheckpoint {
  public:
    explicit RunCheckpoint(std::optional<std::uint32_t> stored)
        : m_stored(stored.value_or(0)), m_running(m_stored) {}
    void message_failed() { m_failed = true; }
    void message_closed(std::uint32_t uid) {
        if (!m_failed && uid > m_running)
            m_running = uid;
    }
    bool failed() const { return m_failed; }
    // The value to store for the mailbox when the run got past what was stored.
    std::optional<std::uint32_t> raised() const {
        if (m_running > m_stored)
            return m_running;
        return std::nullopt;
    }

  private:
    std::uint32_t m_stored;
    std::uint32_t m_running;
    bool m_failed = false;
};
