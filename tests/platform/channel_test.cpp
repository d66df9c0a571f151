#include "platform/channel.hpp"

#include <gtest/gtest.h>
#include <string>
#include <thread>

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
