#include "platform/loopback_listener.hpp"
#include "platform/socket.hpp"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

// The login's listener waits in slices so that it can stop when the login ends; no wait may
// block past its time, and a closed listener must leave the port to the next login at once.
TEST(LoopbackListener, WaitsEndInTimeAndClosingFreesThePort) {
    std::uint16_t port = 0;
    {
        auto listener = LoopbackListener::bind(0);
        ASSERT_TRUE(listener) << listener.error();
        port = listener->port();
        auto none = listener->accept(20ms);
        ASSERT_TRUE(none) << none.error();
        EXPECT_EQ(*none, nullptr);

        auto peer = TcpSocket::connect("127.0.0.1", port);
        ASSERT_TRUE(peer) << peer.error();
        auto connection = listener->accept(5s);
        ASSERT_TRUE(connection) << connection.error();
        ASSERT_NE(*connection, nullptr);
        EXPECT_FALSE((*connection)->wait_readable(20ms)); // silent so far
        ASSERT_TRUE(peer->write_all("x"));
        EXPECT_TRUE((*connection)->wait_readable(5s));
        char buffer[8];
        EXPECT_EQ((*connection)->read_some(buffer).value_or(0), 1u);
        peer->close();
        EXPECT_TRUE((*connection)->wait_readable(5s)); // the peer's end is readable too
        EXPECT_EQ((*connection)->read_some(buffer).value_or(1), 0u);
    }
    auto again = LoopbackListener::bind(port);
    EXPECT_TRUE(again) << again.error();
}
