#pragma once
// The program's own IMAP client: one TLS connection, commands sent strictly one at a time with a
// tag, answers read with their literals. It knows nothing of mailboxes or messages: callers give
// it whole commands and read the answers. Internal to the mail module and its tests.

#include "platform/tls_socket.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// The answer to one command.
struct ImapResponse {
    // Every line received, tagged completion included, with line endings as received, decoded as
    // UTF-8 with U+FFFD for invalid bytes. A line that announced a literal and the line after the
    // literal form one line here; the literal bytes themselves are not in it.
    std::string text;
    // The literals in arrival order, at most one per announcing line.
    std::vector<std::string> literals;
};

inline constexpr std::size_t kImapReadBufferSize = 8192;
// Bounds that stop a broken or hostile server from growing one answer without end.
inline constexpr std::size_t kMaxLiteralSize = 64 * 1024 * 1024;
inline constexpr std::size_t kMaxResponseTextSize = 8 * 1024 * 1024;
// All literals of one answer together; one message body and a few small parts fit easily.
inline constexpr std::size_t kMaxResponseLiteralsSize = 2 * kMaxLiteralSize;

class ImapSession {
public:
    // Connects over TLS, checks the server certificate and reads the greeting, which must begin
    // with "* OK" (a PREAUTH or BYE greeting is refused).
    [[nodiscard]] static std::expected<ImapSession, std::string>
    connect(std::string_view host, std::uint16_t port,
            std::chrono::milliseconds read_timeout = kDefaultTlsReadTimeout);
    // The same over any byte stream, from the greeting on.
    [[nodiscard]] static std::expected<ImapSession, std::string> open(std::unique_ptr<ByteStream> stream);

    ImapSession(ImapSession&&) noexcept;
    ImapSession& operator=(ImapSession&&) noexcept;
    ~ImapSession();

    // One line with its line feed; at the end of the stream, the bytes read so far without one.
    [[nodiscard]] std::expected<std::string, std::string> read_line();
    // Sends the tag, the command text and CRLF, then reads up to the tagged completion line. A
    // completion whose status is not OK is an error whose text is that line, trimmed.
    [[nodiscard]] std::expected<ImapResponse, std::string> command(std::string_view text);
    [[nodiscard]] std::expected<void, std::string> login(std::string_view user, std::string_view password);
    // The mailbox as the user typed it (UTF-8); it goes on the wire in modified UTF-7.
    [[nodiscard]] std::expected<void, std::string> select(std::string_view mailbox);
    // Says goodbye and ignores whatever happens; dropping the session closes the connection.
    void logout();

private:
    explicit ImapSession(std::unique_ptr<ByteStream> stream);
    [[nodiscard]] std::expected<std::size_t, std::string> fill_buffer();
    [[nodiscard]] std::expected<std::string, std::string> read_literal(std::size_t size);

    std::unique_ptr<ByteStream> m_stream;
    std::unique_ptr<char[]> m_buffer;
    std::size_t m_begin = 0;
    std::size_t m_end = 0;
    std::uint32_t m_counter = 0;
};

// An IMAP quoted string: backslashes and double quotes escaped, nothing else changed.
std::string imap_quote(std::string_view text);
// A mailbox name as IMAP4rev1 servers take it, in modified UTF-7: printable ASCII stands for
// itself ("&" as "&-"), every run of other characters is "&", its UTF-16 in Base64 with ","
// for "/" and no padding, then "-". Invalid UTF-8 is sent as U+FFFD.
std::string encode_mailbox_name(std::string_view utf8);
// The numbers of the "* SEARCH " lines of a response text, in order; tokens that are not
// unsigned 32-bit decimal numbers are skipped.
std::vector<std::uint32_t> next_search_uid(std::string_view response_text);
// Valid UTF-8 unchanged; each invalid sequence (its longest valid-looking start, at least one
// byte) becomes U+FFFD.
std::string decode_utf8_lossy(std::string_view bytes);
