#pragma once
// A plain TCP listener on the loopback address 127.0.0.1 only, for the bank login's redirect
// receiver. Accepted connections are seen through the byte-stream interface. Every wait takes a
// time-out, so the thread that waits can stop when its login is over.

#include "platform/socket.hpp"
#include "platform/tls_socket.hpp" // ByteStream

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <utility>

class LoopbackConnection : public ByteStream {
public:
    // True once a read would not block (bytes came, or the peer ended or broke the connection);
    // false when the wait passed without that.
    [[nodiscard]] virtual bool wait_readable(std::chrono::milliseconds wait) = 0;
};

class LoopbackListener {
public:
    // Port 0 lets the system choose (tests). The error text is the system's own.
    [[nodiscard]] static std::expected<LoopbackListener, std::string> bind(std::uint16_t port);

    LoopbackListener(LoopbackListener&& other) noexcept;
    LoopbackListener& operator=(LoopbackListener&&) = delete;
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;
    ~LoopbackListener(); // stops listening: the port is free again at once

    std::uint16_t port() const { return m_port; }
    // Waits at most that long for a connection; nullptr when none came. The connection is
    // closed when it is dropped, after a shutdown of our sending side, so the peer reads the
    // whole answer first.
    [[nodiscard]] std::expected<std::unique_ptr<LoopbackConnection>, std::string>
    accept(std::chrono::milliseconds wait);

private:
    LoopbackListener(TcpSocket socket, std::uint16_t port) : m_socket(std::move(socket)), m_port(port) {}
    TcpSocket m_socket;
    std::uint16_t m_port = 0;
};
