// What the TCP sockets of every system share: ownership of the handle, closed by close().
#include "platform/socket.hpp"

#include <utility>

TcpSocket::TcpSocket(TcpSocket&& other) noexcept : m_native(std::exchange(other.m_native, -1)) {}

TcpSocket& TcpSocket::operator=(TcpSocket&& other) noexcept {
    if (this != &other) {
        close();
        m_native = std::exchange(other.m_native, -1);
    }
    return *this;
}

TcpSocket::~TcpSocket() { close(); }
