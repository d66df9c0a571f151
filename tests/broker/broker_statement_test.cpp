#include "broker_order.hpp"

#include "support/expect_text.hpp"

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

TestResponse not_ready(int status) { return TestResponse::json(status, R"({"detail":"not ready"})"); }
TestResponse pending(std::string state_json) {
    return TestResponse::json(200, R"({"state":)" + state_json + "}");
}

} // namespace

TEST(BrokerOrderStatement, OrdersPollsDownloadsAndFiles) {
    OrderFixture f;
    f.broker.task_polls = {not_ready(404), pending(R"("CREATED")"), not_ready(425), pending(R"("")"),
                           TestResponse::json(200, R"({"url":"   "})")};
    auto order = f.order();
    ASSERT_TRUE(order.result) << order.result.error();
    const fs::path filed = f.out.path() / kDate / utf8_to_path("Сбербанк_" + kAccount + ".txt");
    EXPECT_EQ(*order.result, std::vector{filed});
    EXPECT_TRUE(fs::exists(filed));
    const std::vector<std::string> expected = {
        "task 777",
        "банк формирует выписку (CREATED)…",
        "банк формирует выписку…",
        "банк формирует выписку…",
        "сохранено: Сбербанк_" + kAccount + ".txt",
    };
    EXPECT_EQ(order.events, expected);

    auto requests = f.broker.server().requests();
    ASSERT_EQ(requests.size(), 8u);
    EXPECT_EQ(requests[0].body, R"({"accountNumber":")" + kAccount +
                                    R"(","encoding":"WINDOWS","format":"1C","statementDate":"2024-03-05"})");
    EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
    EXPECT_EQ(requests[1].target, "/api/v1/statement/777?tasksPath=%2Ftasks%2Fv9");
    EXPECT_EQ(requests[7].path, "/api/v1/statement/file");
    EXPECT_EQ(requests[7].param("url"), "https://bank.example/files/777");
    for (const auto& request : requests) EXPECT_EQ(request.header("Authorization"), "Bearer " + token());
}

TEST(BrokerOrderStatement, TasksPathDefaultsWhenNotAText) {
    for (const std::string tasks_path : {R"(,"tasksPath":5)", ""}) {
        SCOPED_TRACE(tasks_path);
        OrderFixture f;
        f.broker.order_answer = [&](std::uint64_t task) {
            return TestResponse::json(200, R"({"taskId":)" + std::to_string(task) + tasks_path + "}");
        };
        ASSERT_TRUE(f.order().result);
        auto requests = f.broker.server().requests();
        ASSERT_GE(requests.size(), 2u);
        EXPECT_EQ(requests[1].param("tasksPath"), "/fintech/api/v1/statement/tasks-for-download");
    }
}

TEST(BrokerOrderStatement, RefusedOrders) {
    struct Case {
        std::string name;
        TestResponse answer;
        std::string error; // exact, or the beginning when it ends with "…"
    };
    const Case cases[] = {
        {"task id as a numeric text", TestResponse::json(200, R"({"taskId":"777"})"),
         R"(заказ выписки: нет taskId в ответе: {"taskId":"777"})"},
        {"negative task id", TestResponse::json(200, R"({"taskId":-1})"),
         R"(заказ выписки: нет taskId в ответе: {"taskId":-1})"},
        {"not JSON", TestResponse::text(200, "ok"), "заказ: …"},
        {"401", TestResponse::json(401, "{}"), "заказ выписки: брокер отклонил X-Api-Key (401)"},
        {"400", TestResponse::json(400, R"({"detail":"bad date"})"),
         R"(заказ выписки: HTTP 400 Bad Request {"detail":"bad date"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OrderFixture f;
        f.broker.fixed["POST /api/v1/statement"] = c.answer;
        auto order = f.order();
        ASSERT_FALSE(order.result);
        expect_text(order.result.error(), c.error);
        EXPECT_TRUE(order.events.empty());
        EXPECT_EQ(f.broker.calls().size(), 1u);
    }
}

TEST(BrokerOrderStatement, PollingEnds) {
    struct Case {
        std::string name;
        std::deque<TestResponse> polls;
        std::string error;
        std::size_t requests; // order included
    };
    std::deque<TestResponse> ninety_not_found(90, not_ready(404));
    std::deque<TestResponse> states(89, pending(R"("IN_PROGRESS")"));
    states.push_back(pending("7"));
    const std::string timeout = "банк не отдал файл за 3 минуты (последнее состояние: ";
    const std::string advice = "). На тестовой песочнице экспорт файлов часто не формируется — проверьте на "
                               "промышленном контуре";
    const Case cases[] = {
        {"90 answers 404", ninety_not_found, timeout + "нет ответа" + advice, 91},
        {"the last state with a text stays", states, timeout + "IN_PROGRESS" + advice, 91},
        {"a refused poll", {not_ready(404), TestResponse::text(500, "упал")},
         "ссылка на файл: HTTP 500 Internal Server Error упал", 3},
        {"a poll that is not JSON", {TestResponse::text(200, "<html>")}, "ссылка: …", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OrderFixture f;
        f.broker.task_polls = c.polls;
        auto order = f.order();
        ASSERT_FALSE(order.result);
        expect_text(order.result.error(), c.error);
        EXPECT_EQ(f.broker.calls().size(), c.requests);
    }
}

TEST(BrokerOrderStatement, NinetiethPollMayStillBringTheLink) {
    OrderFixture f;
    f.broker.task_polls = std::deque<TestResponse>(89, not_ready(425));
    auto order = f.order();
    ASSERT_TRUE(order.result) << order.result.error();
    EXPECT_EQ(f.broker.calls().size(), 1u + 90u + 1u);
}

TEST(BrokerOrderStatement, DownloadRefused) {
    OrderFixture f;
    f.broker.file = [](const std::string&, const std::string&) { return TestResponse::text(410, "устарела"); };
    auto order = f.order();
    ASSERT_FALSE(order.result);
    EXPECT_EQ(order.result.error(), "скачивание: HTTP 410 Gone устарела");
}

TEST(BrokerOrderStatement, FilesEveryStatementOfAnArchive) {
    OrderFixture f;
    f.broker.file = [](const std::string&, const std::string& date) { return zip_of_three_statements(date); };
    auto order = f.order();
    ASSERT_TRUE(order.result) << order.result.error();
    ASSERT_EQ(order.result->size(), 3u);
    for (const auto& path : *order.result) EXPECT_TRUE(fs::exists(path)) << path;
    EXPECT_EQ(std::count_if(order.events.begin(), order.events.end(),
                            [](const std::string& e) { return e.starts_with("сохранено: "); }),
              3);
}

TEST(BrokerOrderStatement, StoresADownloadWithoutStatementUnchanged) {
    struct Case {
        std::string name;
        std::string bytes;
        std::string file_name;
    };
    const Case cases[] = {
        {"text", "<html>ошибка банка</html>", "Сбербанк_" + kAccount + ".txt"},
        {"archive without statements", write_zip({{"readme.txt", "hello"}}), "Сбербанк_" + kAccount + ".zip"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OrderFixture f;
        const fs::path target = f.out.path() / kDate / utf8_to_path(c.file_name);
        write_bytes(target, "старое содержимое");
        f.broker.file = [&](const std::string&, const std::string&) {
            return TestResponse{200, c.bytes, "application/octet-stream", {}};
        };
        auto order = f.order();
        ASSERT_TRUE(order.result) << order.result.error();
        EXPECT_EQ(*order.result, std::vector{target});
        EXPECT_EQ(read_file_whole(target), c.bytes);
        ASSERT_FALSE(order.events.empty());
        EXPECT_EQ(order.events.back(), "сохранено: " + c.file_name);
    }
}

TEST(BrokerOrderStatement, AccountFromTheServerCannotLeaveTheOutputFolder) {
    OrderFixture f;
    f.broker.file = [](const std::string&, const std::string&) { return TestResponse::text(200, "не выписка"); };
    auto order = f.order("../../escaped");
    ASSERT_TRUE(order.result) << order.result.error();
    ASSERT_EQ(order.result->size(), 1u);
    const fs::path stored = order.result->front();
    EXPECT_EQ(stored.parent_path(), f.out.path() / kDate);
    EXPECT_TRUE(fs::exists(stored));
    EXPECT_FALSE(fs::exists(f.out.path().parent_path() / "escaped.txt"));
}
