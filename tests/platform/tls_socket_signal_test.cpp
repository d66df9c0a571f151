// TLS reads and POSIX signals: Windows has no signals that interrupt a socket read.
#include "platform/tls_socket.hpp"
#include "support/tls_test_server.hpp"

#include <atomic>
#include <chrono>
#include <csignal>
#include <gtest/gtest.h>
#include <pthread.h>
#include <thread>

using namespace std::chrono_literals;

namespace {
std::atomic<int> g_interruptions{0};
void count_interruption(int) { ++g_interruptions; }
} // namespace

// A signal that lands while a read waits (a stop and continue of the process, a profiler's
// timer) made the read fail as if the server had not answered in time.
TEST(TlsSocket, ReadInterruptedBySignalGoesOnWaiting) {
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
}
