// TCP sockets over POSIX sockets.
#include "platform/socket.hpp"

#include "platform/platform.hpp"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

int fd_of(std::intptr_t native) { return static_cast<int>(native); }

} // namespace

bool TcpSocket::is_open() const { return m_native >= 0; }

void TcpSocket::close() {
    if (m_native >= 0) ::close(fd_of(m_native));
    m_native = -1;
}

void TcpSocket::shutdown_send() {
    if (m_native >= 0) ::shutdown(fd_of(m_native), SHUT_WR);
}

void TcpSocket::shutdown_both() {
    if (m_native >= 0) ::shutdown(fd_of(m_native), SHUT_RDWR);
}

std::expected<TcpSocket, std::string> TcpSocket::connect(std::string_view host_view, std::uint16_t port) {
    const std::string host(host_view);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    if (int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found); rc != 0)
        return std::unexpected(rc == EAI_SYSTEM ? os_error_text(errno) : std::string(::gai_strerror(rc)));
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> addresses(found, ::freeaddrinfo);

    int last_error = ECONNREFUSED;
    for (const addrinfo* address = found; address; address = address->ai_next) {
        TcpSocket socket(::socket(address->ai_family, address->ai_socktype | SOCK_CLOEXEC, address->ai_protocol));
        if (!socket.is_open()) {
            last_error = errno;
            continue;
        }
        int rc;
        do {
            rc = ::connect(fd_of(socket.m_native), address->ai_addr, address->ai_addrlen);
        } while (rc != 0 && errno == EINTR);
        if (rc == 0) {
            // Commands are small writes that wait for an answer; Nagle's algorithm would hold the
            // first command after the handshake until the server's delayed acknowledgement.
            int on = 1;
            (void)::setsockopt(fd_of(socket.m_native), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            return socket;
        }
        last_error = errno;
    }
    return std::unexpected(os_error_text(last_error));
}

std::expected<TcpSocket, std::string> TcpSocket::listen(std::uint16_t port, std::string_view address_text) {
    TcpSocket socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!socket.is_open()) return std::unexpected(os_error_text(errno));
    // Lets a new listener take the port while an earlier connection lingers in TIME_WAIT; a port
    // that another socket still listens on stays refused.
    int on = 1;
    (void)::setsockopt(fd_of(socket.m_native), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    if (::inet_pton(AF_INET, std::string(address_text).c_str(), &address.sin_addr) != 1)
        return std::unexpected(os_error_text(EINVAL));
    if (::bind(fd_of(socket.m_native), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd_of(socket.m_native), 8) != 0)
        return std::unexpected(os_error_text(errno));
    return socket;
}

bool TcpSocket::wait_readable(std::chrono::milliseconds timeout) const {
    pollfd watched{fd_of(m_native), POLLIN, 0};
    const auto bounded = std::clamp<std::chrono::milliseconds::rep>(timeout.count(), 0, 1'000'000);
    const int ready = ::poll(&watched, 1, static_cast<int>(bounded));
    if (ready < 0 && errno == EINTR) return false;
    return ready != 0;
}

std::expected<TcpSocket, std::string> TcpSocket::accept() const {
    for (;;) {
        int connection = ::accept4(fd_of(m_native), nullptr, nullptr, SOCK_CLOEXEC);
        if (connection >= 0) {
            int on = 1;
            (void)::setsockopt(connection, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            return TcpSocket(connection);
        }
        if (errno != EINTR) return std::unexpected(os_error_text(errno));
    }
}

std::expected<std::optional<TcpSocket>, std::string> TcpSocket::accept_ready() const {
    // Non-blocking for this one accept, so that a connection the peer dropped after the wait
    // leaves nothing to take instead of blocking; the accepted connection blocks as usual.
    const int fd = fd_of(m_native);
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return std::unexpected(os_error_text(errno));
    const int connection = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    const int error = errno;
    (void)::fcntl(fd, F_SETFL, flags);
    if (connection < 0) {
        if (error == EAGAIN || error == EWOULDBLOCK || error == EINTR || error == ECONNABORTED)
            return std::optional<TcpSocket>{};
        return std::unexpected(os_error_text(error));
    }
    int on = 1;
    (void)::setsockopt(connection, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return std::optional<TcpSocket>(TcpSocket(connection));
}

std::expected<std::uint16_t, std::string> TcpSocket::local_port() const {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getsockname(fd_of(m_native), reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return std::unexpected(os_error_text(errno));
    if (address.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6*>(&address)->sin6_port);
    return ntohs(reinterpret_cast<const sockaddr_in*>(&address)->sin_port);
}

std::expected<void, std::string> TcpSocket::set_read_timeout(std::chrono::milliseconds timeout) {
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(timeout).count();
    timeval value{};
    value.tv_sec = static_cast<time_t>(micros / 1'000'000);
    value.tv_usec = static_cast<suseconds_t>(micros % 1'000'000);
    if (::setsockopt(fd_of(m_native), SOL_SOCKET, SO_RCVTIMEO, &value, sizeof value) != 0)
        return std::unexpected(os_error_text(errno));
    return {};
}

std::expected<std::size_t, std::string> TcpSocket::read_some(std::span<char> buffer) {
    for (;;) {
        ssize_t got = ::recv(fd_of(m_native), buffer.data(), buffer.size(), 0);
        if (got >= 0) return static_cast<std::size_t>(got);
        if (errno != EINTR) return std::unexpected(os_error_text(errno));
    }
}

std::expected<void, std::string> TcpSocket::write_all(std::string_view bytes) {
    while (!bytes.empty()) {
        // MSG_NOSIGNAL: a peer that has gone gives an error here, not SIGPIPE.
        ssize_t sent = ::send(fd_of(m_native), bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(os_error_text(errno));
        }
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return {};
}

int last_socket_error() { return errno; }
void clear_socket_error() { errno = 0; }
std::string socket_error_text(int error) { return os_error_text(error); }
bool socket_error_is_timeout(int error) { return error == EAGAIN || error == EWOULDBLOCK || error == ETIMEDOUT; }
bool socket_error_is_interruption(int error) { return error == EINTR; }
std::string socket_timeout_text() { return os_error_text(ETIMEDOUT); }
std::string connection_refused_text() { return os_error_text(ECONNREFUSED); }

bool is_ip_address(std::string_view host_view) {
    const std::string host(host_view);
    unsigned char address[sizeof(in6_addr)];
    return ::inet_pton(AF_INET, host.c_str(), address) == 1 || ::inet_pton(AF_INET6, host.c_str(), address) == 1;
}
