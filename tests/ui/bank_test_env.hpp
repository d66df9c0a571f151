#pragma once
// The bank side's surroundings for the window's tests: an application folder of its own, no
// environment variables, a bank that nobody answers at, no pauses, and a browser that only
// records what it was asked to open.

#include "support/fake_broker.hpp"
#include "support/temp_dir.hpp"
#include "support/test_server.hpp"
#include "ui/sber_ui.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

struct BankTestEnv {
    std::shared_ptr<std::map<std::string, std::string>> variables = std::make_shared<std::map<std::string, std::string>>();
    std::shared_ptr<std::vector<std::string>> opened = std::make_shared<std::vector<std::string>>();
    std::string api_base = unreachable_base_url();

    SberUiEnvironment seam(const std::filesystem::path& app) const {
        SberUiEnvironment environment;
        environment.sber.api_base = api_base;
        environment.sber.app = app;
        environment.sber.poll_pause = std::chrono::milliseconds(0);
        environment.sber.env = [variables = variables](const char* name) -> std::optional<std::string> {
            auto found = variables->find(name);
            if (found == variables->end()) return std::nullopt;
            return found->second;
        };
        environment.broker.poll_pause = std::chrono::milliseconds(0);
        environment.broker_login.poll_pause = std::chrono::milliseconds(0);
        environment.open_url = [opened = opened](std::string_view url) -> std::expected<void, std::string> {
            opened->emplace_back(url);
            return {};
        };
        return environment;
    }
};

// Bank settings in broker mode, pointed at the fake broker, with one login; the login service
// is an address where nobody answers.
inline Settings broker_settings(const FakeBroker& broker) {
    Settings settings;
    settings.auth_url = unreachable_base_url();
    settings.use_broker = true;
    settings.broker_url = broker.base_url();
    settings.broker_api_key = std::string(FakeBroker::kApiKey);
    return settings;
}

// Polls until the bank side is no longer busy; the jobs run in threads of their own.
template <class Poll> bool wait_until_idle(const bool& busy, Poll poll) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        poll();
        if (!busy) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}
