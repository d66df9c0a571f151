// TLS client connections over OpenSSL and the system's TCP sockets.
#include "platform/platform.hpp"
#include "platform/socket.hpp"
#include "platform/system_roots.hpp"
#include "platform/tls_socket.hpp"

#include <algorithm>
#include <climits>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <utility>

namespace {

struct SslCtxFree {
    void operator()(SSL_CTX* ctx) const { SSL_CTX_free(ctx); }
};
struct SslFree {
    void operator()(SSL* ssl) const { SSL_free(ssl); }
};
using SslCtxPtr = std::unique_ptr<SSL_CTX, SslCtxFree>;
using SslPtr = std::unique_ptr<SSL, SslFree>;

// The most useful text OpenSSL has for a failed call: the reason of the first queued error,
// else the system's error, else the kind of failure. Clears the error queue.
std::string ssl_failure_text(SSL* ssl, int result, int saved_errno) {
    const int kind = SSL_get_error(ssl, result);
    std::string text;
    if (unsigned long code = ERR_peek_error(); code != 0) {
        if (const char* reason = ERR_reason_error_string(code)) {
            text = reason;
        } else {
            char buffer[256] = {};
            ERR_error_string_n(code, buffer, sizeof buffer);
            text = buffer;
        }
    } else if (kind == SSL_ERROR_WANT_READ || kind == SSL_ERROR_WANT_WRITE || socket_error_is_timeout(saved_errno)) {
        // With a read time-out on a blocking socket, an expired read surfaces as "try again".
        text = socket_timeout_text();
    } else if (kind == SSL_ERROR_SYSCALL && saved_errno != 0) {
        text = socket_error_text(saved_errno);
    } else {
        text = "TLS error " + std::to_string(kind);
    }
    ERR_clear_error();
    return text;
}

// Runs one OpenSSL call again while a signal interrupted its system call. With a read time-out
// on the socket Linux never restarts the call (a stop and continue of the process, a profiler's
// or a debugger's signal), and OpenSSL passes the interruption on as "want read", which would
// otherwise be reported as a time-out. The result is the last call's, errno saved with it.
template <class Call> int retry_interrupted(SSL* ssl, Call call, int& saved_errno) {
    while (true) {
        ERR_clear_error();
        clear_socket_error();
        const int result = call();
        saved_errno = last_socket_error();
        if (result > 0 || !socket_error_is_interruption(saved_errno)) return result;
        const int kind = SSL_get_error(ssl, result);
        if (kind != SSL_ERROR_WANT_READ && kind != SSL_ERROR_WANT_WRITE && kind != SSL_ERROR_SYSCALL) return result;
    }
}

class TlsSocket final : public ByteStream {
public:
    TlsSocket(TcpSocket socket, SslPtr ssl) : m_socket(std::move(socket)), m_ssl(std::move(ssl)) {}
    TlsSocket(const TlsSocket&) = delete;
    TlsSocket& operator=(const TlsSocket&) = delete;
    ~TlsSocket() override {
        // After a fatal error OpenSSL forbids the close_notify; the socket is closed either way.
        if (!m_failed) {
            ERR_clear_error();
            SSL_shutdown(m_ssl.get());
            ERR_clear_error();
        }
    }

    std::expected<std::size_t, std::string> read_some(std::span<char> buffer) override {
        const int wanted = static_cast<int>(std::min<std::size_t>(buffer.size(), INT_MAX));
        int saved_errno = 0;
        const int result =
            retry_interrupted(m_ssl.get(), [&] { return SSL_read(m_ssl.get(), buffer.data(), wanted); }, saved_errno);
        if (result > 0) return static_cast<std::size_t>(result);
        if (SSL_get_error(m_ssl.get(), result) == SSL_ERROR_ZERO_RETURN) return 0;
        m_failed = true;
        return std::unexpected(ssl_failure_text(m_ssl.get(), result, saved_errno));
    }

    std::expected<void, std::string> write_all(std::string_view bytes) override {
        while (!bytes.empty()) {
            const int wanted = static_cast<int>(std::min<std::size_t>(bytes.size(), INT_MAX));
            int saved_errno = 0;
            const int result =
                retry_interrupted(m_ssl.get(), [&] { return SSL_write(m_ssl.get(), bytes.data(), wanted); }, saved_errno);
            if (result <= 0) {
                m_failed = true;
                return std::unexpected(ssl_failure_text(m_ssl.get(), result, saved_errno));
            }
            bytes.remove_prefix(static_cast<std::size_t>(result));
        }
        return {};
    }

private:
    TcpSocket m_socket; // declared first so that it is closed after the TLS state is freed
    SslPtr m_ssl;
    bool m_failed = false;
};

} // namespace

std::expected<std::unique_ptr<ByteStream>, TlsConnectError>
tls_connect(std::string_view host_view, std::uint16_t port, std::chrono::milliseconds read_timeout) {
    const std::string host(host_view);
    auto socket = TcpSocket::connect(host, port);
    if (!socket) return std::unexpected(TlsConnectError{TlsConnectStep::Tcp, socket.error()});
    if (auto set = socket->set_read_timeout(read_timeout); !set)
        return std::unexpected(TlsConnectError{TlsConnectStep::ReadTimeout, set.error()});

    ERR_clear_error();
    auto context_failure = [] {
        char buffer[256] = {};
        ERR_error_string_n(ERR_get_error(), buffer, sizeof buffer);
        ERR_clear_error();
        return TlsConnectError{TlsConnectStep::Context, buffer};
    };
    SslCtxPtr context(SSL_CTX_new(TLS_client_method()));
    if (!context) return std::unexpected(context_failure());
    SSL_CTX_set_verify(context.get(), SSL_VERIFY_PEER, nullptr);
    if (SSL_CTX_set_default_verify_paths(context.get()) != 1) return std::unexpected(context_failure());
    add_system_store_roots(SSL_CTX_get_cert_store(context.get()));
    SslPtr ssl(SSL_new(context.get()));
    if (!ssl) return std::unexpected(context_failure());

    auto handshake_failure = [&](std::string cause) {
        return std::unexpected(TlsConnectError{TlsConnectStep::Handshake, std::move(cause)});
    };
    // A server name may only be a host name; certificates for addresses are matched by IP instead.
    if (!is_ip_address(host) && SSL_set_tlsext_host_name(ssl.get(), host.c_str()) != 1)
        return handshake_failure(ssl_failure_text(ssl.get(), 0, 0));
    if (SSL_set1_host(ssl.get(), host.c_str()) != 1 || SSL_set_fd(ssl.get(), static_cast<int>(socket->native())) != 1)
        return handshake_failure(ssl_failure_text(ssl.get(), 0, 0));

    int saved_errno = 0;
    const int result = retry_interrupted(ssl.get(), [&] { return SSL_connect(ssl.get()); }, saved_errno);
    if (result != 1) {
        // The queue only says "certificate verify failed"; the verification result says why.
        const long verify = SSL_get_verify_result(ssl.get());
        std::string cause = ssl_failure_text(ssl.get(), result, saved_errno);
        if (verify != X509_V_OK) cause += std::string(": ") + X509_verify_cert_error_string(verify);
        return handshake_failure(std::move(cause));
    }
    return std::make_unique<TlsSocket>(std::move(*socket), std::move(ssl));
}
