#pragma once
// TCP sockets over the system's API (POSIX sockets or Winsock): the TLS client, the loopback
// listener and the tests' scripted servers share them. Error texts are the system's own.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

class TcpSocket {
public:
    TcpSocket() = default;
    TcpSocket(TcpSocket&& other) noexcept;
    TcpSocket& operator=(TcpSocket&& other) noexcept;
    TcpSocket(const TcpSocket&) = delete;
    TcpSocket& operator=(const TcpSocket&) = delete;
    ~TcpSocket(); // closes

    // Resolves the host and connects to the first of its addresses that accepts, with Nagle's
    // delay off; no connect time-out of its own. The error is the last address's refusal.
    [[nodiscard]] static std::expected<TcpSocket, std::string> connect(std::string_view host, std::uint16_t port);
    // Listens on an IPv4 address (127.0.0.1 unless told); port 0 lets the system choose.
    [[nodiscard]] static std::expected<TcpSocket, std::string> listen(std::uint16_t port,
                                                                      std::string_view address = "127.0.0.1");
    // Whether a read would not block within the time-out: data came (on a listening socket, a
    // connection), or the peer ended or broke the connection. A failed wait counts as readable,
    // so the read that follows reports the failure; a signal may end the wait early with false
    // (callers wait in a loop against their own deadline).
    [[nodiscard]] bool wait_readable(std::chrono::milliseconds timeout) const;
    // Blocks until a connection comes.
    [[nodiscard]] std::expected<TcpSocket, std::string> accept() const;
    // Takes a connection that wait_readable saw coming, without blocking: nullopt when the peer
    // dropped it in between. Not for a listener that another thread accepts on at the same time.
    [[nodiscard]] std::expected<std::optional<TcpSocket>, std::string> accept_ready() const;
    [[nodiscard]] std::expected<std::uint16_t, std::string> local_port() const;

    // Every later read fails with a time-out error after this long without data.
    [[nodiscard]] std::expected<void, std::string> set_read_timeout(std::chrono::milliseconds timeout);
    // At least one byte; 0 only when the peer has ended the stream.
    [[nodiscard]] std::expected<std::size_t, std::string> read_some(std::span<char> buffer);
    [[nodiscard]] std::expected<void, std::string> write_all(std::string_view bytes);
    // Ends our sending side, so the peer reads the end of the stream after what we sent.
    void shutdown_send();
    // Ends both sides: a thread blocked in accept or read on this socket returns.
    void shutdown_both();
    void close();

    bool is_open() const;
    // The system's handle, for libraries that drive the socket themselves (OpenSSL).
    std::intptr_t native() const { return m_native; }

private:
    explicit TcpSocket(std::intptr_t native) : m_native(native) {}
    std::intptr_t m_native = -1;
};

// The last socket error of this thread (errno on POSIX, WSAGetLastError on Windows).
int last_socket_error();
void clear_socket_error();
std::string socket_error_text(int error);
// Whether the error is a read that waited past its time-out, or one that a signal interrupted.
bool socket_error_is_timeout(int error);
bool socket_error_is_interruption(int error);
// How the system words a read that timed out, and a connect to a closed port.
std::string socket_timeout_text();
std::string connection_refused_text();

bool is_ip_address(std::string_view host);
