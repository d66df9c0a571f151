// TCP sockets over Winsock.
#include "platform/socket.hpp"

#include "platform/windows_text.hpp"

#include <algorithm>
#include <memory>
// winsock2.h before windows.h, which would otherwise bring in the older winsock.h.
#include <winsock2.h>
#include <ws2tcpip.h>

namespace {

SOCKET handle_of(std::intptr_t native) { return static_cast<SOCKET>(native); }

// Not inherited by child processes. Overlapped, as socket() makes them: calls on the socket still
// block, and Wine honours a read time-out (SO_RCVTIMEO) only on such sockets.
constexpr DWORD kSocketFlags = WSA_FLAG_NO_HANDLE_INHERIT | WSA_FLAG_OVERLAPPED;

} // namespace

bool TcpSocket::is_open() const { return m_native != -1 && handle_of(m_native) != INVALID_SOCKET; }

void TcpSocket::close() {
    if (is_open()) ::closesocket(handle_of(m_native));
    m_native = -1;
}

void TcpSocket::shutdown_send() {
    if (is_open()) ::shutdown(handle_of(m_native), SD_SEND);
}

void TcpSocket::shutdown_both() {
    if (!is_open()) return;
    ::shutdown(handle_of(m_native), SD_BOTH);
    // Winsock does not wake a thread blocked in accept on a shutdown, only on a close.
    ::closesocket(handle_of(m_native));
    m_native = -1;
}

std::expected<TcpSocket, std::string> TcpSocket::connect(std::string_view host_view, std::uint16_t port) {
    ensure_winsock();
    const std::wstring host = utf8_to_wide(host_view);
    const std::wstring service = std::to_wstring(port);
    ADDRINFOW hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    ADDRINFOW* found = nullptr;
    if (int rc = ::GetAddrInfoW(host.c_str(), service.c_str(), &hints, &found); rc != 0)
        return std::unexpected(windows_error_text(static_cast<unsigned long>(rc)));
    std::unique_ptr<ADDRINFOW, decltype(&::FreeAddrInfoW)> addresses(found, ::FreeAddrInfoW);

    int last_error = WSAECONNREFUSED;
    for (const ADDRINFOW* address = found; address; address = address->ai_next) {
        SOCKET handle = ::WSASocketW(address->ai_family, address->ai_socktype, address->ai_protocol, nullptr, 0,
                                     kSocketFlags);
        if (handle == INVALID_SOCKET) {
            last_error = ::WSAGetLastError();
            continue;
        }
        TcpSocket socket(static_cast<std::intptr_t>(handle));
        if (::connect(handle, address->ai_addr, static_cast<int>(address->ai_addrlen)) == 0) {
            // Commands are small writes that wait for an answer; Nagle's algorithm would hold the
            // first command after the handshake until the server's delayed acknowledgement.
            BOOL on = TRUE;
            (void)::setsockopt(handle, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
            return socket;
        }
        last_error = ::WSAGetLastError();
    }
    return std::unexpected(windows_error_text(static_cast<unsigned long>(last_error)));
}

std::expected<TcpSocket, std::string> TcpSocket::listen(std::uint16_t port, std::string_view address_text) {
    ensure_winsock();
    SOCKET handle = ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, kSocketFlags);
    if (handle == INVALID_SOCKET) return std::unexpected(windows_error_text(static_cast<unsigned long>(::WSAGetLastError())));
    TcpSocket socket(static_cast<std::intptr_t>(handle));
    // Windows' SO_REUSEADDR would let a second listener steal a port in use; exclusive use keeps
    // a port that another socket listens on refused, as on other systems.
    BOOL on = TRUE;
    (void)::setsockopt(handle, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on), sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    if (::InetPtonW(AF_INET, utf8_to_wide(address_text).c_str(), &address.sin_addr) != 1)
        return std::unexpected(windows_error_text(WSAEINVAL));
    if (::bind(handle, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || ::listen(handle, 8) != 0)
        return std::unexpected(windows_error_text(static_cast<unsigned long>(::WSAGetLastError())));
    return socket;
}

bool TcpSocket::wait_readable(std::chrono::milliseconds timeout) const {
    if (!is_open()) return true; // the read that follows reports the closed socket
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(handle_of(m_native), &readable);
    const auto bounded = std::clamp<std::chrono::milliseconds::rep>(timeout.count(), 0, 1'000'000);
    timeval wait{static_cast<long>(bounded / 1000), static_cast<long>((bounded % 1000) * 1000)};
    return ::select(0, &readable, nullptr, nullptr, &wait) != 0;
}

std::expected<TcpSocket, std::string> TcpSocket::accept() const {
    SOCKET connection = ::accept(handle_of(m_native), nullptr, nullptr);
    if (connection == INVALID_SOCKET)
        return std::unexpected(windows_error_text(static_cast<unsigned long>(::WSAGetLastError())));
    BOOL on = TRUE;
    (void)::setsockopt(connection, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
    return TcpSocket(static_cast<std::intptr_t>(connection));
}

std::expected<std::optional<TcpSocket>, std::string> TcpSocket::accept_ready() const {
    // Non-blocking for this one accept, so that a connection the peer dropped after the wait
    // leaves nothing to take instead of blocking.
    const SOCKET listener = handle_of(m_native);
    u_long non_blocking = 1;
    if (::ioctlsocket(listener, FIONBIO, &non_blocking) != 0)
        return std::unexpected(windows_error_text(static_cast<unsigned long>(::WSAGetLastError())));
    SOCKET connection = ::accept(listener, nullptr, nullptr);
    const int error = ::WSAGetLastError();
    u_long blocking = 0;
    (void)::ioctlsocket(listener, FIONBIO, &blocking);
    if (connection == INVALID_SOCKET) {
        if (error == WSAEWOULDBLOCK || error == WSAECONNRESET || error == WSAEINTR)
            return std::optional<TcpSocket>{};
        return std::unexpected(windows_error_text(static_cast<unsigned long>(error)));
    }
    // Winsock hands the listener's non-blocking mode on to the connection; it blocks as usual.
    (void)::ioctlsocket(connection, FIONBIO, &blocking);
    BOOL on = TRUE;
    (void)::setsockopt(connection, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
    return std::optional<TcpSocket>(TcpSocket(static_cast<std::intptr_t>(connection)));
}

std::expected<std::uint16_t, std::string> TcpSocket::local_port() const {
    sockaddr_storage address{};
    int length = sizeof address;
    if (::getsockname(handle_of(m_native), reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return std::unexpected(windows_error_text(static_cast<unsigned long>(::WSAGetLastError())));
    if (address.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6*>(&address)->sin6_port);
    return ntohs(reinterpret_cast<const sockaddr_in*>(&address)->sin_port);
}

std::expected<void, std::string> TcpSocket::set_read_timeout(std::chrono::milliseconds timeout) {
    // Winsock takes the time-out as a DWORD of milliseconds.
    const DWORD value = static_cast<DWORD>(timeout.count());
    if (::setsockopt(handle_of(m_native), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&value),
                     sizeof value) != 0)
        return std::unexpected(windows_error_text(static_cast<unsigned long>(::WSAGetLastError())));
    return {};
}

std::expected<std::size_t, std::string> TcpSocket::read_some(std::span<char> buffer) {
    const int wanted = static_cast<int>(std::min<std::size_t>(buffer.size(), 1 << 30));
    const int got = ::recv(handle_of(m_native), buffer.data(), wanted, 0);
    if (got == SOCKET_ERROR) return std::unexpected(windows_error_text(static_cast<unsigned long>(::WSAGetLastError())));
    return static_cast<std::size_t>(got);
}

std::expected<void, std::string> TcpSocket::write_all(std::string_view bytes) {
    while (!bytes.empty()) {
        const int wanted = static_cast<int>(std::min<std::size_t>(bytes.size(), 1 << 30));
        const int sent = ::send(handle_of(m_native), bytes.data(), wanted, 0);
        if (sent == SOCKET_ERROR)
            return std::unexpected(windows_error_text(static_cast<unsigned long>(::WSAGetLastError())));
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return {};
}

int last_socket_error() { return ::WSAGetLastError(); }
void clear_socket_error() { ::WSASetLastError(0); }
std::string socket_error_text(int error) { return windows_error_text(static_cast<unsigned long>(error)); }
bool socket_error_is_timeout(int error) { return error == WSAETIMEDOUT || error == WSAEWOULDBLOCK; }
// Winsock calls are not interrupted by signals.
bool socket_error_is_interruption(int) { return false; }
std::string socket_timeout_text() { return windows_error_text(WSAETIMEDOUT); }
std::string connection_refused_text() { return windows_error_text(WSAECONNREFUSED); }

bool is_ip_address(std::string_view host_view) {
    ensure_winsock();
    const std::wstring host = utf8_to_wide(host_view);
    unsigned char address[sizeof(in6_addr)];
    return ::InetPtonW(AF_INET, host.c_str(), address) == 1 || ::InetPtonW(AF_INET6, host.c_str(), address) == 1;
}
