// The scripted test server over cpp-httplib.
#include "platform/socket.hpp"
#include "support/test_server.hpp"

#include <httplib.h>
#include <openssl/ssl.h>

#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

namespace {

bool ascii_iequal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

} // namespace

std::optional<std::string> TestRequest::header(std::string_view name) const {
    for (const auto& [key, value] : headers)
        if (ascii_iequal(key, name)) return value;
    return std::nullopt;
}

std::optional<std::string> TestRequest::param(std::string_view name) const {
    for (const auto& [key, value] : params)
        if (key == name) return value;
    return std::nullopt;
}

struct TestServer::Impl {
    std::unique_ptr<httplib::Server> server;
    std::thread thread;
    int port = 0;
    bool tls = false;
    mutable std::mutex mutex;
    Handler handler;
    std::vector<TestRequest> log;

    void answer(const httplib::Request& request, httplib::Response& response) {
        TestRequest seen;
        seen.method = request.method;
        seen.path = request.path;
        seen.target = request.target;
        seen.body = request.body;
        for (const auto& [key, value] : request.headers) seen.headers.emplace_back(key, value);
        for (const auto& [key, value] : request.params) seen.params.emplace_back(key, value);
        std::lock_guard lock(mutex);
        log.push_back(seen);
        TestResponse reply = handler(seen);
        response.status = reply.status;
        for (const auto& [key, value] : reply.headers) response.set_header(key, value);
        response.set_content(reply.body, reply.content_type);
    }
};

TestServer::TestServer(Handler handler, Tls tls) : m_impl(std::make_unique<Impl>()) {
    m_impl->handler = std::move(handler);
    m_impl->tls = tls != Tls::None;
    if (tls == Tls::None) {
        m_impl->server = std::make_unique<httplib::Server>();
    } else {
        auto cert = test_cert_path("server.pem").string();
        auto key = test_cert_path("server.key").string();
        auto ca = test_cert_path("ca.pem").string();
        m_impl->server = std::make_unique<httplib::SSLServer>(cert.c_str(), key.c_str(),
                                                              tls == Tls::Mutual ? ca.c_str() : nullptr);
        // A server that asks for client certificates names its sessions' context, as real servers
        // do; without one OpenSSL refuses a client that resumes a session with an internal error.
        static constexpr unsigned char kSessionContext[] = "quarrow-test-server";
        SSL_CTX_set_session_id_context(static_cast<httplib::SSLServer&>(*m_impl->server).ssl_context(),
                                       kSessionContext, sizeof kSessionContext - 1);
    }
    auto& server = *m_impl->server;
    // A real bank keeps a connection for many requests; the library's default closes after five.
    server.set_keep_alive_max_count(100000);
    // Headers and body go out in separate writes; without this each answer waits for a delayed ACK.
    server.set_tcp_nodelay(true);
    // Sanitizer builds on a busy machine can take seconds over a TLS handshake; the library's
    // five-second default then drops the connection and fails tests that have nothing wrong.
    server.set_read_timeout(60);
    server.set_write_timeout(60);
    auto answer = [impl = m_impl.get()](const httplib::Request& request, httplib::Response& response) {
        impl->answer(request, response);
    };
    server.Get(".*", answer);
    server.Post(".*", answer);
    m_impl->port = server.bind_to_any_port("127.0.0.1");
    if (m_impl->port <= 0) throw std::runtime_error("test server: cannot bind 127.0.0.1");
    m_impl->thread = std::thread([&server] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::yield();
}

TestServer::~TestServer() {
    m_impl->server->stop();
    if (m_impl->thread.joinable()) m_impl->thread.join();
}

std::string TestServer::base_url() const {
    return std::string(m_impl->tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(m_impl->port);
}

std::uint16_t TestServer::port() const { return static_cast<std::uint16_t>(m_impl->port); }

void TestServer::set_handler(Handler handler) {
    std::lock_guard lock(m_impl->mutex);
    m_impl->handler = std::move(handler);
}

std::vector<TestRequest> TestServer::requests() const {
    std::lock_guard lock(m_impl->mutex);
    return m_impl->log;
}

std::uint64_t TestServer::tls_handshakes() const {
    if (!m_impl->tls) return 0;
    auto* server = static_cast<httplib::SSLServer*>(m_impl->server.get());
    return static_cast<std::uint64_t>(SSL_CTX_sess_accept_good(server->ssl_context()));
}

std::uint64_t TestServer::resumed_handshakes() const {
    if (!m_impl->tls) return 0;
    auto* server = static_cast<httplib::SSLServer*>(m_impl->server.get());
    return static_cast<std::uint64_t>(SSL_CTX_sess_hits(server->ssl_context()));
}

std::string unreachable_base_url() {
    // A port that was free a moment ago: nothing listens there.
    auto socket = TcpSocket::listen(0);
    const auto port = socket ? socket->local_port().value_or(1) : std::uint16_t{1};
    return "https://127.0.0.1:" + std::to_string(port);
}

std::filesystem::path test_cert_path(std::string_view name) {
    return std::filesystem::path(QUARROW_TEST_CERTS) / std::string(name);
}

std::string test_cert_bytes(std::string_view name) {
    std::ifstream in(test_cert_path(name), std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

std::string test_p12_password() {
    std::string password = test_cert_bytes("p12-password");
    while (!password.empty() && (password.back() == '\n' || password.back() == '\r')) password.pop_back();
    return password;
}
