#include "platform/channel.hpp"

#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <thread>
#include <vector>

TEST(Channel, DeliversInOrderThenReportsClosed) {
    auto [tx, rx] = make_channel<int>();
    std::thread worker([sender = std::move(tx)]() mutable {
        for (int i = 0; i < 1000; ++i) sender.send(i);
    }); // the sender dies with the lambda, closing the channel
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(rx.recv(), i);
    EXPECT_EQ(rx.recv(), std::nullopt);
    EXPECT_TRUE(rx.is_closed());
    worker.join();
}

TEST(Channel, TryRecvNeverBlocksAndKeepsEventsAfterSenderIsGone) {
    auto [tx, rx] = make_channel<std::string>();
    EXPECT_EQ(rx.try_recv(), std::nullopt);
    EXPECT_FALSE(rx.is_closed());
    tx.send("last");
    { auto gone = std::move(tx); }
    EXPECT_FALSE(rx.is_closed()); // one event still waits
    EXPECT_EQ(rx.try_recv(), "last");
    EXPECT_TRUE(rx.is_closed());
}

TEST(Channel, SendToDroppedReceiverFailsQuietly) {
    auto [tx, rx] = make_channel<int>();
    EXPECT_TRUE(tx.send(1));
    { auto gone = std::move(rx); }
    EXPECT_FALSE(tx.send(2));
}

TEST(Channel, RecvForTimesOutWithoutClosing) {
    auto [tx, rx] = make_channel<int>();
    EXPECT_EQ(rx.recv_for(std::chrono::milliseconds(1)), std::nullopt);
    EXPECT_FALSE(rx.is_closed());
}

TEST(Channel, WakerRunsOnTheSendingThreadOncePerEvent) {
    auto [tx, rx] = make_channel<int>();
    std::vector<std::thread::id> wakes;  // only the worker writes, before the join
    rx.set_waker([&wakes] { wakes.push_back(std::this_thread::get_id()); });
    std::thread worker([sender = std::move(tx)] {
        for (int i = 0; i < 3; ++i) sender.send(i);
    });
    auto worker_id = worker.get_id();
    worker.join();
    EXPECT_EQ(wakes, std::vector<std::thread::id>(3, worker_id));
    EXPECT_EQ(rx.try_recv(), 0);
}

TEST(Channel, WakerInstalledLateWakesForEventsAlreadyWaiting) {
    struct Case {
        const char* name;
        int waiting;
        int expected_wakes;
    };
    const Case cases[] = {{"nothing waits", 0, 0}, {"two wait", 2, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto [tx, rx] = make_channel<int>();
        for (int i = 0; i < c.waiting; ++i) tx.send(i);
        int wakes = 0;
        rx.set_waker([&wakes] { ++wakes; });
        EXPECT_EQ(wakes, c.expected_wakes);
    }
}

TEST(Channel, SendToDroppedReceiverDoesNotWake) {
    auto [tx, rx] = make_channel<int>();
    auto wakes = std::make_shared<int>(0);
    rx.set_waker([wakes] { ++*wakes; });
    { auto gone = std::move(rx); }
    EXPECT_FALSE(tx.send(1));
    EXPECT_EQ(*wakes, 0);
    EXPECT_EQ(wakes.use_count(), 1) << "the dropped receiver lets go of its waker";
}
