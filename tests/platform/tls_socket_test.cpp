#include "platform/platform.hpp"
#include "platform/socket.hpp"
#include "platform/tls_socket.hpp"
#include "support/test_env.hpp"
#include "support/tls_test_server.hpp"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <gtest/gtest.h>
#include <thread>

namespace {

using namespace std::chrono_literals;

std::string read_all(ByteStream& stream) {
    std::string bytes;
    char buffer[64];
    for (;;) {
        auto got = stream.read_some(buffer);
        if (!got || *got == 0) return bytes;
        bytes.append(buffer, *got);
    }
}

} // namespace

TEST(TlsSocket, SendsServerNameOnlyForHostNames) {
    struct Case {
        const char* host;
        const char* server_name;
    };
    for (const Case& c : {Case{"localhost", "localhost"}, Case{"127.0.0.1", ""}}) {
        SCOPED_TRACE(c.host);
        std::string seen_name, seen_line;
        TlsTestServer server([&](TlsPeer& peer) {
            seen_name = peer.server_name();
            seen_line = peer.read_line().value_or("");
            peer.send("pong\n");
        });
        auto stream = tls_connect(c.host, server.port());
        ASSERT_TRUE(stream) << stream.error().cause;
        ASSERT_TRUE((*stream)->write_all("ping\n"));
        EXPECT_EQ(read_all(**stream), "pong\n");
        server.join();
        EXPECT_EQ(seen_name, c.server_name);
        EXPECT_EQ(seen_line, "ping\n");
    }
}

TEST(TlsSocket, RefusesServersItCannotVerify) {
    struct Case {
        const char* what;
        const char* host;
        const char* certificate;
        const char* trusted;
        const char* cause;
    };
    const Case cases[] = {
        {"host name not in the certificate", "localhost", "wrong-host", "ca.pem", "hostname mismatch"},
        {"address not in the certificate", "127.0.0.1", "wrong-host", "ca.pem", "IP address mismatch"},
        {"issuer not trusted", "localhost", "server", "other-ca.pem",
         "unable to get local issuer certificate"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TlsTestServer server([](TlsPeer&) { ADD_FAILURE() << "the handshake should have failed"; },
                             {.certificate = c.certificate});
        set_test_env("SSL_CERT_FILE", path_to_utf8(test_cert_path(c.trusted)));
        auto stream = tls_connect(c.host, server.port());
        trust_test_ca();
        ASSERT_FALSE(stream);
        EXPECT_EQ(stream.error().step, TlsConnectStep::Handshake);
        EXPECT_EQ(stream.error().cause, std::string("certificate verify failed: ") + c.cause);
    }
}

TEST(TlsSocket, ReportsARefusedConnection) {
    trust_test_ca();
    auto stream = tls_connect("127.0.0.1", closed_loopback_port());
    ASSERT_FALSE(stream);
    EXPECT_EQ(stream.error().step, TlsConnectStep::Tcp);
    EXPECT_EQ(stream.error().cause, connection_refused_text());
}

TEST(TlsSocket, ReadGivesUpAfterTheTimeOut) {
    TlsTestServer server([](TlsPeer& peer) { peer.wait_for_close(); });
    auto stream = tls_connect("localhost", server.port(), 200ms);
    ASSERT_TRUE(stream) << stream.error().cause;
    char buffer[16];
    const auto start = std::chrono::steady_clock::now();
    auto got = (*stream)->read_some(buffer);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), socket_timeout_text());
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

TEST(TlsSocket, TellsACleanEndFromADroppedConnection) {
    struct Case {
        const char* what;
        bool clean;
    };
    for (const Case& c : {Case{"close_notify", true}, Case{"TCP close alone", false}}) {
        SCOPED_TRACE(c.what);
        TlsTestServer server([&](TlsPeer& peer) {
            peer.send("bye\n");
            c.clean ? peer.close_clean() : peer.close_abrupt();
        });
        auto stream = tls_connect("localhost", server.port());
        ASSERT_TRUE(stream) << stream.error().cause;
        char buffer[16];
        auto first = (*stream)->read_some(buffer);
        ASSERT_TRUE(first);
        EXPECT_EQ(std::string(buffer, *first), "bye\n");
        auto end = (*stream)->read_some(buffer);
        if (c.clean) {
            ASSERT_TRUE(end) << end.error();
            EXPECT_EQ(*end, 0u);
        } else {
            ASSERT_FALSE(end);
            EXPECT_EQ(end.error(), "unexpected eof while reading");
        }
    }
}

#ifndef _WIN32
namespace {
std::atomic<int> g_interruptions{0};
void count_interruption(int) { ++g_interruptions; }
} // namespace
#endif

// A signal that lands while a read waits (a stop and continue of the process, a profiler's
// timer) made the read fail as if the server had not answered in time.
TEST(TlsSocket, ReadInterruptedBySignalGoesOnWaiting) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows has no signals that interrupt a socket read";
#else
    struct sigaction action {};
    action.sa_handler = count_interruption;
    action.sa_flags = SA_RESTART; // restarting does not apply to sockets with a read time-out
    struct sigaction previous {};
    ASSERT_EQ(::sigaction(SIGUSR1, &action, &previous), 0);
    std::atomic<bool> release{false};
    TlsTestServer server([&](TlsPeer& peer) {
        while (!release) std::this_thread::sleep_for(1ms);
        peer.send("late\n");
    });
    trust_test_ca();
    auto stream = tls_connect("localhost", server.port());
    ASSERT_TRUE(stream) << stream.error().cause;

    std::expected<std::size_t, std::string> got = 0;
    char buffer[16];
    std::thread reader([&] { got = (*stream)->read_some(buffer); });
    // Signals while the reader waits for the server, then the server's line.
    for (int i = 0; i < 20; ++i) {
        ::pthread_kill(reader.native_handle(), SIGUSR1);
        std::this_thread::sleep_for(5ms);
    }
    release = true;
    reader.join();
    ::sigaction(SIGUSR1, &previous, nullptr);
    EXPECT_GT(g_interruptions.load(), 0);
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(std::string(buffer, *got), "late\n");
#endif
}
