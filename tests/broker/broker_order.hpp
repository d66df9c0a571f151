#pragma once
// One statement order through the broker client against the fake broker, with the events it
// sent on the way.

#include "broker_test_env.hpp"

inline const std::string kAccount = "40702810000000000001";
inline const std::string kDate = "2024-03-05";

struct Order {
    std::expected<std::vector<std::filesystem::path>, std::string> result;
    std::vector<std::string> events;
};

struct OrderFixture {
    TempDir out;
    FakeBroker broker;

    Order order(const std::string& account = kAccount) {
        auto [sender, receiver] = make_channel<ApiEvent>();
        auto result = fake_broker_client(broker).order_statement(sender, token(), account, kDate, out.path());
        { auto closing = std::move(sender); }
        return {std::move(result), describe_all(drain(receiver))};
    }
};
