#include "platform/platform.hpp"
#include "platform/socket.hpp"
#include "platform/tls_socket.hpp"
#include "support/test_env.hpp"
#include "support/tls_test_server.hpp"

#include <chrono>
#include <cstdlib>
#include <gtest/gtest.h>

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
    // The time-out covers the handshake too (see ImapSession.ReportsWhereTheServerStopped).
    auto stream = tls_connect("localhost", server.port(), 2s);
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
