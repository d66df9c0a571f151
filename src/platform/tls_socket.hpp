#pragma once
// An outbound TLS connection over TCP with a read time-out, seen through the small byte-stream
// interface that the IMAP client reads and writes (tests put a scripted peer behind it).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>

class ByteStream {
public:
    virtual ~ByteStream() = default;
    // At least one byte and at most buffer.size(); 0 only when the peer has ended the stream.
    // The error text is the system's or the TLS library's own.
    [[nodiscard]] virtual std::expected<std::size_t, std::string> read_some(std::span<char> buffer) = 0;
    // Returns once every byte has been handed to the connection.
    [[nodiscard]] virtual std::expected<void, std::string> write_all(std::string_view bytes) = 0;
};

inline constexpr std::chrono::milliseconds kDefaultTlsReadTimeout = std::chrono::seconds(60);

// Which step of tls_connect failed; callers word their messages by it.
enum class TlsConnectStep { Tcp, ReadTimeout, Context, Handshake };
struct TlsConnectError {
    TlsConnectStep step;
    std::string cause;
};

// Resolves the host, connects over TCP (no connect time-out of its own), sets the read time-out
// that every later read obeys, and performs the handshake: the server certificate must chain to
// a trusted root (OpenSSL's default paths, so SSL_CERT_FILE and SSL_CERT_DIR apply) and match
// the host; the host is sent as server name unless it is an IP address. There is no write
// time-out. The process must ignore SIGPIPE (main does), or a peer that drops the connection
// ends it during a write.
[[nodiscard]] std::expected<std::unique_ptr<ByteStream>, TlsConnectError>
tls_connect(std::string_view host, std::uint16_t port,
            std::chrono::milliseconds read_timeout = kDefaultTlsReadTimeout);
