#pragma once
// A broker client pointed at the in-process fake broker, without pauses between polls.

#include "broker/broker.hpp"
#include "sber/sber_test_env.hpp" // describe, drain, fixtures
#include "support/fake_broker.hpp"

#include <gtest/gtest.h>

inline BrokerClient fake_broker_client(const FakeBroker& broker, std::string_view key = FakeBroker::kApiKey) {
    auto client = BrokerClient::create(broker.base_url(), key, {.poll_pause = std::chrono::milliseconds(0)});
    EXPECT_TRUE(client) << client.error();
    return std::move(*client);
}

inline std::string token() { return std::string(FakeBroker::kToken); }
