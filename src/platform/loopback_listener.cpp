// The loopback listener over the system's TCP sockets.
#include "platform/loopback_listener.hpp"

#include <utility>

namespace {

class AcceptedConnection final : public LoopbackConnection {
public:
    explicit AcceptedConnection(TcpSocket socket) : m_socket(std::move(socket)) {}
    ~AcceptedConnection() override { m_socket.shutdown_send(); }
    AcceptedConnection(const AcceptedConnection&) = delete;
    AcceptedConnection& operator=(const AcceptedConnection&) = delete;

    bool wait_readable(std::chrono::milliseconds wait) override { return m_socket.wait_readable(wait); }

    std::expected<std::size_t, std::string> read_some(std::span<char> buffer) override {
        return m_socket.read_some(buffer);
    }
    std::expected<void, std::string> write_all(std::string_view bytes) override { return m_socket.write_all(bytes); }

private:
    TcpSocket m_socket;
};

} // namespace

std::expected<LoopbackListener, std::string> LoopbackListener::bind(std::uint16_t port) {
    auto socket = TcpSocket::listen(port);
    if (!socket) return std::unexpected(socket.error());
    auto bound = socket->local_port();
    if (!bound) return std::unexpected(bound.error());
    return LoopbackListener(std::move(*socket), *bound);
}

LoopbackListener::LoopbackListener(LoopbackListener&& other) noexcept
    : m_socket(std::move(other.m_socket)), m_port(other.m_port) {}

LoopbackListener::~LoopbackListener() = default;

std::expected<std::unique_ptr<LoopbackConnection>, std::string>
LoopbackListener::accept(std::chrono::milliseconds wait) {
    if (!m_socket.wait_readable(wait)) return nullptr;
    auto connection = m_socket.accept_ready();
    if (!connection) return std::unexpected(connection.error());
    if (!*connection) return nullptr;
    return std::make_unique<AcceptedConnection>(std::move(**connection));
}
