// TLS client connections over OpenSSL and POSIX sockets.
#include "platform/platform.hpp"
#include "platform/tls_socket.hpp"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <climits>
#include <netdb.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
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

class SocketFd {
public:
    explicit SocketFd(int fd) : m_fd(fd) {}
    SocketFd(SocketFd&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    SocketFd& operator=(SocketFd&&) = delete;
    ~SocketFd() {
        if (m_fd >= 0) ::close(m_fd);
    }
    int get() const { return m_fd; }

private:
    int m_fd;
};

// With SO_RCVTIMEO on a blocking socket, an expired read surfaces as "try again".
std::string timed_out_text() {
    return os_error_text(ETIMEDOUT);
}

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
    } else if (kind == SSL_ERROR_WANT_READ || kind == SSL_ERROR_WANT_WRITE || saved_errno == EAGAIN ||
               saved_errno == EWOULDBLOCK) {
        text = timed_out_text();
    } else if (kind == SSL_ERROR_SYSCALL && saved_errno != 0) {
        text = os_error_text(saved_errno);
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
        errno = 0;
        const int result = call();
        saved_errno = errno;
        if (result > 0 || saved_errno != EINTR) return result;
        const int kind = SSL_get_error(ssl, result);
        if (kind != SSL_ERROR_WANT_READ && kind != SSL_ERROR_WANT_WRITE && kind != SSL_ERROR_SYSCALL) return result;
    }
}

bool is_ip_address(const std::string& host) {
    unsigned char address[sizeof(in6_addr)];
    return ::inet_pton(AF_INET, host.c_str(), address) == 1 ||
           ::inet_pton(AF_INET6, host.c_str(), address) == 1;
}

std::expected<SocketFd, std::string> connect_tcp(const std::string& host, std::uint16_t port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    if (int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found); rc != 0)
        return std::unexpected(rc == EAI_SYSTEM ? os_error_text(errno) : std::string(::gai_strerror(rc)));
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> addresses(found, ::freeaddrinfo);

    // Every address the name resolves to is tried in turn; the last refusal is the one reported.
    int last_error = ECONNREFUSED;
    for (const addrinfo* address = found; address; address = address->ai_next) {
        SocketFd fd(::socket(address->ai_family, address->ai_socktype | SOCK_CLOEXEC, address->ai_protocol));
        if (fd.get() < 0) {
            last_error = errno;
            continue;
        }
        int rc;
        do {
            rc = ::connect(fd.get(), address->ai_addr, address->ai_addrlen);
        } while (rc != 0 && errno == EINTR);
        if (rc == 0) {
            // Commands are small writes that wait for an answer; Nagle's algorithm would hold the
            // first command after the handshake until the server's delayed acknowledgement.
            int on = 1;
            (void)::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            return fd;
        }
        last_error = errno;
    }
    return std::unexpected(os_error_text(last_error));
}

class TlsSocket final : public ByteStream {
public:
    TlsSocket(SocketFd fd, SslPtr ssl) : m_fd(std::move(fd)), m_ssl(std::move(ssl)) {}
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
    SocketFd m_fd; // declared first so that it is closed after the TLS state is freed
    SslPtr m_ssl;
    bool m_failed = false;
};

} // namespace

std::expected<std::unique_ptr<ByteStream>, TlsConnectError>
tls_connect(std::string_view host_view, std::uint16_t port, std::chrono::milliseconds read_timeout) {
    const std::string host(host_view);
    auto fd = connect_tcp(host, port);
    if (!fd) return std::unexpected(TlsConnectError{TlsConnectStep::Tcp, fd.error()});

    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(read_timeout).count();
    timeval timeout{};
    timeout.tv_sec = static_cast<time_t>(micros / 1'000'000);
    timeout.tv_usec = static_cast<suseconds_t>(micros % 1'000'000);
    if (::setsockopt(fd->get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) != 0)
        return std::unexpected(TlsConnectError{TlsConnectStep::ReadTimeout, os_error_text(errno)});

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
    SslPtr ssl(SSL_new(context.get()));
    if (!ssl) return std::unexpected(context_failure());

    auto handshake_failure = [&](std::string cause) {
        return std::unexpected(TlsConnectError{TlsConnectStep::Handshake, std::move(cause)});
    };
    // A server name may only be a host name; certificates for addresses are matched by IP instead.
    if (!is_ip_address(host) && SSL_set_tlsext_host_name(ssl.get(), host.c_str()) != 1)
        return handshake_failure(ssl_failure_text(ssl.get(), 0, 0));
    if (SSL_set1_host(ssl.get(), host.c_str()) != 1 || SSL_set_fd(ssl.get(), fd->get()) != 1)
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
    return std::make_unique<TlsSocket>(std::move(*fd), std::move(ssl));
}
