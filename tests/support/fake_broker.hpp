#pragma once
// The broker server over the scripted test server, plain HTTP on localhost, for the broker
// module's tests and the command-line mode's tests: it refuses a wrong API key with 401 and a
// wrong bearer token with 403, answers the device login from a script, numbers each statement
// order, answers task polls from a script and then with a link, and serves the file behind it
// (by default a 1C statement of the ordered account and date).

#include "support/fake_sber_bank.hpp" // one_c_statement
#include "support/test_server.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>

class FakeBroker {
public:
    static constexpr std::string_view kApiKey = "broker-key";
    static constexpr std::string_view kToken = "broker-token";

    // Set before the requests they script; the server reads them under its lock.
    std::map<std::string, TestResponse> fixed; // "METHOD path" → answer, checked after the key
    TestResponse status = TestResponse::json(
        200, R"({"service":"sber-broker","version":"1.4","cert_loaded":true,"sandbox":false})");
    TestResponse device_start =
        TestResponse::json(200, R"({"device_code":"dev-1","verification_uri":"https://broker.example/login/dev-1",)"
                                R"("expires_in":600})");
    std::deque<TestResponse> device_polls; // answered in turn, then done_poll
    TestResponse done_poll = TestResponse::json(
        200, R"({"status":"done","access_token":"fresh-token","refresh_token":"fresh-refresh","expires_in":3600,)"
             R"("profile":{"title":"ООО Ромашка","accounts":[{"account_number":"40702810000000000001"}]}})");
    std::function<TestResponse(std::uint64_t task)> order_answer = [](std::uint64_t task) {
        return TestResponse::json(200, R"({"taskId":)" + std::to_string(task) + R"(,"tasksPath":"/tasks/v9"})");
    };
    std::deque<TestResponse> task_polls; // answered in turn before the link
    std::function<TestResponse(const std::string& account, const std::string& date)> file =
        [](const std::string& account, const std::string& date) {
            return TestResponse::text(200, one_c_statement(account, date));
        };

    FakeBroker() : m_server([this](const TestRequest& request) { return answer(request); }, TestServer::Tls::None) {}

    // "http://localhost:{port}": plain HTTP is allowed for localhost only.
    std::string base_url() const { return "http://localhost:" + std::to_string(m_server.port()); }
    TestServer& server() { return m_server; }
    // "METHOD path" of every request, in order.
    std::vector<std::string> calls() const {
        std::vector<std::string> seen;
        for (const auto& request : m_server.requests()) seen.push_back(request.method + " " + request.path);
        return seen;
    }

private:
    struct Order {
        std::string account;
        std::string date;
    };

    static bool for_login(const std::string& path) {
        return path == "/api/v1/accounts" || path.starts_with("/api/v1/statement");
    }

    TestResponse answer(const TestRequest& request) {
        if (request.header("X-Api-Key") != std::string(kApiKey)) return TestResponse::json(401, R"({"detail":"key"})");
        if (for_login(request.path) && request.header("Authorization") != "Bearer " + std::string(kToken))
            return TestResponse::json(403, R"({"detail":"token"})");
        if (auto found = fixed.find(request.method + " " + request.path); found != fixed.end()) return found->second;
        if (request.path == "/api/v1/status") return status;
        if (request.path == "/api/v1/device/start") return device_start;
        if (request.path == "/api/v1/device/poll") {
            if (device_polls.empty()) return done_poll;
            TestResponse next = device_polls.front();
            device_polls.pop_front();
            return next;
        }
        if (request.method == "POST" && request.path == "/api/v1/statement") {
            auto order = nlohmann::json::parse(request.body, nullptr, false);
            if (!order.is_object()) return TestResponse::text(400, "не JSON");
            std::uint64_t task = m_next_task++;
            m_orders[task] = {order.value("accountNumber", ""), order.value("statementDate", "")};
            return order_answer(task);
        }
        if (request.path == "/api/v1/statement/file") {
            const std::string link = request.param("url").value_or("");
            auto found = m_orders.find(std::stoull(link.substr(link.rfind('/') + 1)));
            if (found == m_orders.end()) return TestResponse::text(404, "нет файла");
            return file(found->second.account, found->second.date);
        }
        if (request.path.starts_with("/api/v1/statement/")) {
            if (!task_polls.empty()) {
                TestResponse next = task_polls.front();
                task_polls.pop_front();
                return next;
            }
            const std::string task = request.path.substr(request.path.rfind('/') + 1);
            return TestResponse::json(200, R"({"state":"READY","url":"https://bank.example/files/)" + task + R"("})");
        }
        return TestResponse::text(404, "нет такого пути");
    }

    std::uint64_t m_next_task = 777;
    std::map<std::uint64_t, Order> m_orders;
    TestServer m_server; // last: it stops before the script it calls is gone
};
