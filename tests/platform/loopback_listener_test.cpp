#include "platform/loopback_listener.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

int connect_to(std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    return fd;
}

} // namespace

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

        const int peer = connect_to(port);
        auto connection = listener->accept(5s);
        ASSERT_TRUE(connection) << connection.error();
        ASSERT_NE(*connection, nullptr);
        EXPECT_FALSE((*connection)->wait_readable(20ms)); // silent so far
        ASSERT_EQ(::send(peer, "x", 1, 0), 1);
        EXPECT_TRUE((*connection)->wait_readable(5s));
        char buffer[8];
        EXPECT_EQ((*connection)->read_some(buffer).value_or(0), 1u);
        ::close(peer);
        EXPECT_TRUE((*connection)->wait_readable(5s)); // the peer's end is readable too
        EXPECT_EQ((*connection)->read_some(buffer).value_or(1), 0u);
    }
    auto again = LoopbackListener::bind(port);
    EXPECT_TRUE(again) << again.error();
}
