// The loopback listener over POSIX sockets.
#include "platform/loopback_listener.hpp"

#include "platform/platform.hpp"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

namespace {

// Waits for the descriptor to become readable (a connection to accept counts); false when the
// time ran out first, or a signal cut the wait short (callers wait in a loop against their own
// deadline). A failed poll counts as readable, so the read or accept that follows reports it.
bool wait_for_input(int fd, std::chrono::milliseconds wait) {
    pollfd watched{fd, POLLIN, 0};
    auto bounded = std::clamp<std::chrono::milliseconds::rep>(wait.count(), 0, 1'000'000);
    int ready = ::poll(&watched, 1, static_cast<int>(bounded));
    if (ready < 0 && errno == EINTR) return false;
    return ready != 0;
}

class AcceptedConnection final : public LoopbackConnection {
public:
    explicit AcceptedConnection(int fd) : m_fd(fd) {}
    ~AcceptedConnection() override {
        ::shutdown(m_fd, SHUT_WR);
        ::close(m_fd);
    }
    AcceptedConnection(const AcceptedConnection&) = delete;
    AcceptedConnection& operator=(const AcceptedConnection&) = delete;

    bool wait_readable(std::chrono::milliseconds wait) override { return wait_for_input(m_fd, wait); }

    std::expected<std::size_t, std::string> read_some(std::span<char> buffer) override {
        for (;;) {
            ssize_t got = ::recv(m_fd, buffer.data(), buffer.size(), 0);
            if (got >= 0) return static_cast<std::size_t>(got);
            if (errno != EINTR) return std::unexpected(os_error_text(errno));
        }
    }

    std::expected<void, std::string> write_all(std::string_view bytes) override {
        while (!bytes.empty()) {
            ssize_t sent = ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (sent < 0) {
                if (errno == EINTR) continue;
                return std::unexpected(os_error_text(errno));
            }
            bytes.remove_prefix(static_cast<std::size_t>(sent));
        }
        return {};
    }

private:
    int m_fd;
};

} // namespace

std::expected<LoopbackListener, std::string> LoopbackListener::bind(std::uint16_t port) {
    // Non-blocking, so that a connection the peer dropped between the wait and the accept leaves
    // the accept with nothing to take instead of blocking it.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return std::unexpected(os_error_text(errno));
    // Lets a new login take the port while an earlier connection lingers in TIME_WAIT; a port
    // that another socket still listens on stays refused.
    int on = 1;
    (void)::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 8) != 0) {
        int error = errno;
        ::close(fd);
        return std::unexpected(os_error_text(error));
    }
    socklen_t length = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        int error = errno;
        ::close(fd);
        return std::unexpected(os_error_text(error));
    }
    return LoopbackListener(fd, ntohs(address.sin_port));
}

LoopbackListener::LoopbackListener(LoopbackListener&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)), m_port(other.m_port) {}

LoopbackListener::~LoopbackListener() {
    if (m_fd >= 0) ::close(m_fd);
}

std::expected<std::unique_ptr<LoopbackConnection>, std::string>
LoopbackListener::accept(std::chrono::milliseconds wait) {
    if (!wait_for_input(m_fd, wait)) return nullptr;
    // The accepted connection blocks again (it does not take the listener's flag).
    int connection = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED)
            return nullptr;
        return std::unexpected(os_error_text(errno));
    }
    return std::make_unique<AcceptedConnection>(connection);
}
