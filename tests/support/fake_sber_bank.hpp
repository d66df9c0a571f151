#pragma once
// The bank's statement endpoints over the scripted test server, for the bank module's tests,
// the command-line mode's tests and the benchmarks: an order answered with a fresh task number,
// task polls answered from a script and then with a link, and the file behind that link (by
// default a 1C statement of the ordered account and date).

#include "support/test_server.hpp"

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>

// A small 1C statement of one account and one date (YYYY-MM-DD), naming no bank.
inline std::string one_c_statement(const std::string& account, const std::string& date) {
    std::string day = date.size() == 10 ? date.substr(8, 2) + "." + date.substr(5, 2) + "." + date.substr(0, 4) : date;
    return "1CClientBankExchange\r\nВерсияФормата=1.03\r\nКодировка=Windows\r\nДатаНачала=" + day +
           "\r\nДатаКонца=" + day + "\r\nРасчСчет=" + account + "\r\nСекцияРасчСчет\r\nДатаНачала=" + day +
           "\r\nРасчСчет=" + account + "\r\nКонецРасчСчет\r\nКонецФайла\r\n";
}

class FakeSberBank {
public:
    static constexpr std::string_view kOrderV1 = "/fintech/api/v1/statement/files";
    static constexpr std::string_view kOrderV2 = "/fintech/api/v2/statement/files";

    // Set before the requests they script; the server reads them under its lock.
    std::map<std::string, TestResponse> fixed; // path → answer, checked first
    std::function<TestResponse(std::uint64_t task)> order_answer = [](std::uint64_t task) {
        return TestResponse::json(200, R"({"taskId":)" + std::to_string(task) + "}");
    };
    std::deque<TestResponse> polls; // answered in turn before the link
    std::function<TestResponse(const std::string& link)> link_answer = [](const std::string& link) {
        return TestResponse::json(200, R"({"url":")" + link + R"("})");
    };
    std::function<TestResponse(const std::string& account, const std::string& date)> file =
        [](const std::string& account, const std::string& date) {
            return TestResponse::text(200, one_c_statement(account, date));
        };

    explicit FakeSberBank(TestServer::Tls tls = TestServer::Tls::Mutual)
        : m_server([this](const TestRequest& request) { return answer(request); }, tls) {}

    TestServer& server() { return m_server; }
    std::string base_url() const { return m_server.base_url(); }
    std::vector<std::string> paths() const {
        std::vector<std::string> seen;
        for (const auto& request : m_server.requests()) seen.push_back(request.path);
        return seen;
    }

private:
    struct Order {
        std::string account;
        std::string date;
    };

    TestResponse answer(const TestRequest& request) {
        if (auto found = fixed.find(request.path); found != fixed.end()) return found->second;
        if (request.path == kOrderV1 || request.path == kOrderV2) {
            std::uint64_t task = m_next_task++;
            m_orders[task] = {request.param("accountNumber").value_or(""), request.param("statementDate").value_or("")};
            return order_answer(task);
        }
        if (request.path.find("/tasks-for-download/") != std::string::npos) {
            if (!polls.empty()) {
                TestResponse next = polls.front();
                polls.pop_front();
                return next;
            }
            return link_answer(base_url() + "/files/" + request.path.substr(request.path.rfind('/') + 1));
        }
        if (request.path.starts_with("/files/")) {
            const Order& order = m_orders[std::stoull(request.path.substr(7))];
            return file(order.account, order.date);
        }
        return TestResponse::text(404, "нет такого пути");
    }

    std::uint64_t m_next_task = 12345;
    std::map<std::uint64_t, Order> m_orders;
    TestServer m_server; // last: it stops before the script it calls is gone
};
