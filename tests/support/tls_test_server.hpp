#pragma once
// A scripted TLS server inside the test process: it listens on a loopback address (port chosen
// by the system), accepts connections with the test certificate for localhost and 127.0.0.1,
// one script each, and runs the test's scripts against them in turn on a thread of its own.

#include "platform/socket.hpp"
#include "support/test_server.hpp" // test_cert_path

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

// Trust the test CA through SSL_CERT_FILE and ignore SIGPIPE, as the program's main does.
void trust_test_ca();
// A loopback port that nothing listens on (bound by the system, then released).
std::uint16_t closed_loopback_port();

// The server's side of the one accepted connection. Reads wait at most ten seconds, so a
// script never hangs a test for long.
class TlsPeer {
public:
    virtual ~TlsPeer() = default;
    virtual bool send(std::string_view bytes) = 0;
    // One line with its line feed; nullopt when the client is gone.
    virtual std::optional<std::string> read_line() = 0;
    // Reads until the client closes the connection (or the wait runs out).
    virtual void wait_for_close() = 0;
    // Ends the connection with a TLS close_notify, as a well-behaved server does.
    virtual void close_clean() = 0;
    // Drops the TCP connection without close_notify.
    virtual void close_abrupt() = 0;
    // The server name the client sent, empty when it sent none.
    virtual std::string server_name() const = 0;
};

struct TlsTestServerOptions {
    std::string address = "127.0.0.1";
    // A key pair of make_test_certs.sh: "server" (localhost, 127.0.0.1) or "wrong-host".
    std::string certificate = "server";
};

class TlsTestServer {
public:
    using Script = std::function<void(TlsPeer&)>;
    // The connection is closed cleanly after the script unless the script closed it itself.
    explicit TlsTestServer(Script script, TlsTestServerOptions options = {});
    // One connection per script, accepted one after another; once the last script has ended the
    // server stops listening, so a further connection is refused.
    explicit TlsTestServer(std::vector<Script> scripts, TlsTestServerOptions options = {});
    TlsTestServer(const TlsTestServer&) = delete;
    TlsTestServer& operator=(const TlsTestServer&) = delete;
    ~TlsTestServer();

    std::uint16_t port() const { return m_port; }
    // Waits for the scripts to end. Call it once the client is done: a connection that has not
    // come by then is not waited for, so a test whose client never came fails instead of
    // hanging.
    void join();
    // True once a handshake succeeded and a script ran.
    bool script_ran() const { return m_script_ran; }

private:
    void serve(std::vector<Script> scripts, std::string certificate);
    bool serve_one(const Script& script, const std::string& certificate);

    TcpSocket m_listener;
    std::atomic<bool> m_joining{false}; // set by join: a client that has not come is not waited for
    std::uint16_t m_port = 0;
    std::atomic<bool> m_script_ran{false};
    std::thread m_thread;
};
