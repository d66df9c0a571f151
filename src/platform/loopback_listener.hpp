#pragma once
// A plain TCP listener on the loopback address 127.0.0.1 only, for the bank login's one-shot
// redirect receiver. Accepted connections are seen through the byte-stream interface.

#include "platform/socket.hpp"
#include "platform/tls_socket.hpp" // ByteStream

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <utility>

class LoopbackListener {
public:
    // Port 0 lets the system choose (tests). The error text is the system's own.
    [[nodiscard]] static std::expected<LoopbackListener, std::string> bind(std::uint16_t port);

    LoopbackListener(LoopbackListener&& other) noexcept;
    LoopbackListener& operator=(LoopbackListener&&) = delete;
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;
    ~LoopbackListener(); // stops listening

    std::uint16_t port() const { return m_port; }
    // Blocks until a connection comes. The connection is closed when the stream is dropped,
    // after a shutdown of our sending side, so the peer reads the whole answer first.
    [[nodiscard]] std::expected<std::unique_ptr<ByteStream>, std::string> accept();

private:
    LoopbackListener(TcpSocket socket, std::uint16_t port) : m_socket(std::move(socket)), m_port(port) {}
    TcpSocket m_socket;
    std::uint16_t m_port = 0;
};
