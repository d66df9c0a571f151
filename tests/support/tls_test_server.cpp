// The scripted TLS server of the network tests, over OpenSSL and the platform's sockets.
#include "support/test_env.hpp"
#include "support/tls_test_server.hpp"

#include "platform/platform.hpp"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <stdexcept>

namespace {

class OpenSslPeer final : public TlsPeer {
public:
    OpenSslPeer(TcpSocket socket, SSL* ssl) : m_socket(std::move(socket)), m_ssl(ssl) {}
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
        m_socket.close();
        m_closed = true;
    }

    void close_abrupt() override {
        if (m_closed) return;
        m_socket.close();
        m_closed = true;
    }

    std::string server_name() const override {
        const char* name = SSL_get_servername(m_ssl, TLSEXT_NAMETYPE_host_name);
        return name ? name : "";
    }

private:
    TcpSocket m_socket;
    SSL* m_ssl;
    bool m_closed = false;
    std::string m_pending;
};

} // namespace

std::uint16_t closed_loopback_port() {
    auto socket = TcpSocket::listen(0);
    auto port = socket ? socket->local_port() : std::unexpected(socket.error());
    if (!port) throw std::runtime_error("no free loopback port");
    return *port;
}

void trust_test_ca() {
    set_test_env("SSL_CERT_FILE", path_to_utf8(test_cert_path("ca.pem")));
#ifdef SIGPIPE
    std::signal(SIGPIPE, SIG_IGN);
#endif
}

TlsTestServer::TlsTestServer(Script script, TlsTestServerOptions options)
    : TlsTestServer(std::vector<Script>{std::move(script)}, std::move(options)) {}

TlsTestServer::TlsTestServer(std::vector<Script> scripts, TlsTestServerOptions options) {
    const std::string& address = options.address;
    trust_test_ca();
    auto listener = TcpSocket::listen(0, address);
    auto port = listener ? listener->local_port() : std::unexpected(listener.error());
    if (!port) throw std::runtime_error("test server cannot listen on " + address);
    m_listener = std::move(*listener);
    m_port = *port;
    m_thread = std::thread(&TlsTestServer::serve, this, std::move(scripts), std::move(options.certificate));
}

TlsTestServer::~TlsTestServer() {
    join();
    m_listener.close();
}

void TlsTestServer::join() {
    if (!m_thread.joinable()) return;
    m_joining = true;
    m_thread.join();
}

void TlsTestServer::serve(std::vector<Script> scripts, std::string certificate) {
    for (const auto& script : scripts)
        if (!serve_one(script, certificate)) break;
    // A listening socket that is shut down refuses connections (and wakes a pending accept).
    m_listener.shutdown_both();
}

bool TlsTestServer::serve_one(const Script& script, const std::string& certificate) {
    // A client that never comes (a later connection the code under test does not make) ends the
    // scripts after ten seconds, like a read that waits too long, or soon after the test has
    // called join. A client already waiting is served even when join has been called too.
    constexpr auto kSlice = std::chrono::milliseconds(20);
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!m_listener.wait_readable(kSlice))
        if (m_joining || std::chrono::steady_clock::now() > give_up) return false;
    auto connection = m_listener.accept();
    if (!connection) return false;
    (void)connection->set_read_timeout(std::chrono::seconds(10));

    SSL_CTX* context = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate_chain_file(context, path_to_utf8(test_cert_path(certificate + ".pem")).c_str());
    SSL_CTX_use_PrivateKey_file(context, path_to_utf8(test_cert_path(certificate + ".key")).c_str(), SSL_FILETYPE_PEM);
    SSL* ssl = SSL_new(context);
    SSL_CTX_free(context);
    SSL_set_fd(ssl, static_cast<int>(connection->native()));
    if (SSL_accept(ssl) != 1) {
        ERR_clear_error();
        SSL_free(ssl);
        return false;
    }
    OpenSslPeer peer(std::move(*connection), ssl);
    m_script_ran = true;
    script(peer);
    return true;
}
