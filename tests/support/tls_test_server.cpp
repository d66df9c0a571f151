// The scripted TLS server of the network tests, over OpenSSL and POSIX sockets.
#include "support/tls_test_server.hpp"

#include <arpa/inet.h>
#include <csignal>
#include <cstdlib>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

class OpenSslPeer final : public TlsPeer {
public:
    OpenSslPeer(int fd, SSL* ssl) : m_fd(fd), m_ssl(ssl) {}
    ~OpenSslPeer() override {
        if (!m_closed) close_clean();
        SSL_free(m_ssl);
    }

    bool send(std::string_view bytes) override {
        while (!bytes.empty()) {
            int n = SSL_write(m_ssl, bytes.data(),
                              static_cast<int>(std::min<std::size_t>(bytes.size(), 1 << 20)));
            if (n <= 0) return false;
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }

    std::optional<std::string> read_line() override {
        for (;;) {
            if (auto feed = m_pending.find('\n'); feed != std::string::npos) {
                std::string line = m_pending.substr(0, feed + 1);
                m_pending.erase(0, feed + 1);
                return line;
            }
            char buffer[4096];
            int n = SSL_read(m_ssl, buffer, sizeof buffer);
            if (n <= 0) return std::nullopt;
            m_pending.append(buffer, static_cast<std::size_t>(n));
        }
    }

    void wait_for_close() override {
        char buffer[4096];
        while (SSL_read(m_ssl, buffer, sizeof buffer) > 0) {
        }
    }

    void close_clean() override {
        if (m_closed) return;
        SSL_shutdown(m_ssl);
        ::close(m_fd);
        m_closed = true;
    }

    void close_abrupt() override {
        if (m_closed) return;
        ::close(m_fd);
        m_closed = true;
    }

    std::string server_name() const override {
        const char* name = SSL_get_servername(m_ssl, TLSEXT_NAMETYPE_host_name);
        return name ? name : "";
    }

private:
    int m_fd;
    SSL* m_ssl;
    bool m_closed = false;
    std::string m_pending;
};

} // namespace

std::uint16_t closed_loopback_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("no free loopback port");
    ::close(fd);
    return ntohs(address.sin_port);
}

void trust_test_ca() {
    ::setenv("SSL_CERT_FILE", test_cert_path("ca.pem").c_str(), 1);
    std::signal(SIGPIPE, SIG_IGN);
}

TlsTestServer::TlsTestServer(Script script, TlsTestServerOptions options)
    : TlsTestServer(std::vector<Script>{std::move(script)}, std::move(options)) {}

TlsTestServer::TlsTestServer(std::vector<Script> scripts, TlsTestServerOptions options) {
    const std::string& address = options.address;
    trust_test_ca();
    m_listen_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in bound{};
    bound.sin_family = AF_INET;
    bound.sin_port = 0;
    if (m_listen_fd < 0 || ::inet_pton(AF_INET, address.c_str(), &bound.sin_addr) != 1 ||
        ::bind(m_listen_fd, reinterpret_cast<sockaddr*>(&bound), sizeof bound) != 0 ||
        ::listen(m_listen_fd, 4) != 0)
        throw std::runtime_error("test server cannot listen on " + address);
    socklen_t length = sizeof bound;
    ::getsockname(m_listen_fd, reinterpret_cast<sockaddr*>(&bound), &length);
    m_port = ntohs(bound.sin_port);
    m_thread = std::thread(&TlsTestServer::serve, this, std::move(scripts), std::move(options.certificate));
}

TlsTestServer::~TlsTestServer() {
    // Wakes an accept that no client will ever answer.
    ::shutdown(m_listen_fd, SHUT_RDWR);
    join();
    ::close(m_listen_fd);
}

void TlsTestServer::join() {
    if (m_thread.joinable()) m_thread.join();
}

void TlsTestServer::serve(std::vector<Script> scripts, std::string certificate) {
    for (const auto& script : scripts)
        if (!serve_one(script, certificate)) break;
    // A listening socket that is shut down refuses connections (and wakes a pending accept).
    ::shutdown(m_listen_fd, SHUT_RDWR);
}

bool TlsTestServer::serve_one(const Script& script, const std::string& certificate) {
    // A client that never comes (a later connection the code under test does not make) ends the
    // scripts after ten seconds, like a read that waits too long.
    pollfd listener{m_listen_fd, POLLIN, 0};
    if (::poll(&listener, 1, 10'000) <= 0) return false;
    const int fd = ::accept4(m_listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return false;
    timeval wait{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);

    SSL_CTX* context = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate_chain_file(context, test_cert_path(certificate + ".pem").c_str());
    SSL_CTX_use_PrivateKey_file(context, test_cert_path(certificate + ".key").c_str(), SSL_FILETYPE_PEM);
    SSL* ssl = SSL_new(context);
    SSL_CTX_free(context);
    SSL_set_fd(ssl, fd);
    if (SSL_accept(ssl) != 1) {
        ERR_clear_error();
        SSL_free(ssl);
        ::close(fd);
        return false;
    }
    OpenSslPeer peer(fd, ssl);
    m_script_ran = true;
    script(peer);
    return true;
}
