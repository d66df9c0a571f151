#include "broker_test_env.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const std::string kAccount = "40702810000000000001";

std::vector<ApiEvent> run_login(const FakeBroker& broker, BrokerLoginPacing pacing = {.poll_pause = 0ms},
                                std::string_view key = FakeBroker::kApiKey) {
    auto [sender, receiver] = make_channel<ApiEvent>();
    broker_login_job(fake_broker_client(broker, key), sender, pacing);
    { auto closing = std::move(sender); }
    return drain(receiver);
}

Profile signed_in(std::string title, std::string access_token = token()) {
    Profile login;
    login.title = std::move(title);
    login.access_token = std::move(access_token);
    return login;
}

std::vector<std::string> run_downloads(const FakeBroker& broker, const std::vector<Profile>& profiles,
                                       const std::vector<DownloadTask>& tasks, bool skip_existing,
                                       const fs::path& out) {
    Settings settings;
    settings.profiles = profiles;
    auto receiver = spawn_broker_statement_job(fake_broker_client(broker), settings, tasks, skip_existing, out);
    return describe_all(drain(receiver));
}

} // namespace

TEST(BrokerLoginJob, WaitsForTheUserThenHandsOverTheLogin) {
    FakeBroker broker;
    broker.device_polls = {TestResponse::json(200, R"({"status":"pending"})"),
                           TestResponse::json(200, R"({"status":"expired"})")};
    auto events = run_login(broker);
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(describe(events[0]), "open https://broker.example/login/dev-1");
    EXPECT_EQ(describe(events[1]), "открыл страницу входа в браузере — подтвердите доступ");
    auto* done = std::get_if<ApiEvent::BrokerLoginDone>(&events[2].value);
    ASSERT_NE(done, nullptr);
    EXPECT_EQ(done->login, (BrokerLogin{3600, "fresh-token", "fresh-refresh", "ООО Ромашка", {kAccount}}));
    const std::vector<std::string> calls = {"POST /api/v1/device/start", "POST /api/v1/device/poll",
                                            "POST /api/v1/device/poll", "POST /api/v1/device/poll"};
    EXPECT_EQ(broker.calls(), calls);
    for (const auto& request : broker.server().requests()) EXPECT_EQ(request.body.empty(), request.path.ends_with("start"));
}

TEST(BrokerLoginJob, EndsWithOneError) {
    struct Case {
        std::string name;
        std::string key;
        std::deque<TestResponse> polls;
        std::vector<std::string> events;
    };
    const Case cases[] = {
        {"start refused", "wrong-key", {}, {"error вход: брокер отклонил X-Api-Key (401)"}},
        {"poll refused",
         std::string(FakeBroker::kApiKey),
         {TestResponse::json(200, "{}"), TestResponse::text(503, "занят")},
         {"open https://broker.example/login/dev-1", "открыл страницу входа в браузере — подтвердите доступ",
          "error опрос входа: HTTP 503 Service Unavailable занят"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeBroker broker;
        broker.device_polls = c.polls;
        EXPECT_EQ(describe_all(run_login(broker, {.poll_pause = 0ms}, c.key)), c.events);
    }
}

TEST(BrokerLoginJob, EndsWithoutPollingOnceNobodyListens) {
    FakeBroker broker; // its polls would answer "pending" for the offer's ten minutes
    broker.done_poll = TestResponse::json(200, R"({"status":"pending"})");
    auto [sender, receiver] = make_channel<ApiEvent>();
    { auto closed_window = std::move(receiver); }
    broker_login_job(fake_broker_client(broker), sender, {.poll_pause = 0ms});
    EXPECT_EQ(broker.calls(), std::vector<std::string>{"POST /api/v1/device/start"});
}

TEST(BrokerLoginJob, GivesUpAtTheDeadline) {
    FakeBroker broker;
    broker.device_start = TestResponse::json(200, R"({"device_code":"d","verification_uri":"u","expires_in":0})");
    broker.done_poll = TestResponse::json(200, R"({"status":"pending"})");
    const auto started = std::chrono::steady_clock::now();
    auto events = run_login(broker, {.poll_pause = 5ms, .shortest_wait = 100ms});
    EXPECT_GE(std::chrono::steady_clock::now() - started, 100ms);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(describe(events.back()), "error истекло время ожидания входа");
    EXPECT_GT(broker.calls().size(), 2u);
}

TEST(BrokerLoginJob, WaitIsAtLeastTheShortestAndNeverOverflows) {
    struct Case {
        std::uint64_t expires_in;
        std::chrono::milliseconds wait;
    };
    const Case cases[] = {
        {0, 60s},
        {30, 60s},
        {60, 60s},
        {600, 600s},
        {std::numeric_limits<std::uint64_t>::max(), std::chrono::hours(24 * 365)},
        {std::uint64_t(1) << 62, std::chrono::hours(24 * 365)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expires_in);
        const auto wait = broker_login_wait(c.expires_in, 60s);
        EXPECT_EQ(wait, c.wait);
        // The deadline the job computes from it must lie ahead, not wrap around.
        EXPECT_GT(std::chrono::steady_clock::now() + wait, std::chrono::steady_clock::now());
    }
}

TEST(BrokerStatementJob, EmptyRunSendsOnlyTheSummary) {
    FakeBroker broker;
    TempDir out;
    EXPECT_EQ(run_downloads(broker, {}, {}, true, out.path()), std::vector<std::string>{"done 0 files, 0/0/0"});
    EXPECT_TRUE(broker.calls().empty());
}

TEST(BrokerStatementJob, EachTaskEndsFailedSkippedOrDownloaded) {
    FakeBroker broker;
    TempDir out;
    const std::string date = "2024-03-05";
    // Present for both the signed-out login and the skipped task: only the signed-in one skips.
    write_bytes(out.path() / date / utf8_to_path("Сбербанк_" + kAccount + ".1c"), "есть");
    broker.fixed["POST /api/v1/statement"] = TestResponse::json(200, "{}");
    const std::vector<Profile> profiles = {signed_in("Ромашка"), signed_in("Лютик", "  ")};
    const std::vector<DownloadTask> tasks = {
        {kAccount, date, 1},
        {kAccount, date, 0},
        {"40702810000000000009", date, 0},
        {kAccount, date, 7},
    };
    const std::vector<std::string> expected = {
        "failed 1/4: [Лютик] " + kAccount + " за " + date + " | нет токена — войдите в этот аккаунт",
        "skipped 2/4: [Ромашка] " + kAccount + " за " + date + " — уже есть (Сбербанк_" + kAccount + ".1c)",
        "3/4: [Ромашка] 40702810000000000009 за " + date + " — запрос...",
        "failed 3/4: [Ромашка] 40702810000000000009 за " + date + " | заказ выписки: нет taskId в ответе: {}",
        "failed 4/4: [] " + kAccount + " за " + date + " | нет токена — войдите в этот аккаунт",
        "done 0 files, 0/1/3",
    };
    EXPECT_EQ(run_downloads(broker, profiles, tasks, true, out.path()), expected);
    EXPECT_EQ(broker.calls(), std::vector<std::string>{"POST /api/v1/statement"});
}

TEST(BrokerStatementJob, ArchiveCountsAsOneDownloadWithEveryFileSaved) {
    FakeBroker broker;
    TempDir out;
    broker.file = [](const std::string&, const std::string& date) { return zip_of_three_statements(date); };
    auto events = run_downloads(broker, {signed_in("Ромашка")},
                                {{kAccount, "2024-03-05", 0}, {kAccount, "2024-03-06", 0}}, false, out.path());
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events.back(), "done 6 files, 2/0/0");
    EXPECT_EQ(std::count_if(events.begin(), events.end(), [](const std::string& e) { return e.starts_with("saved "); }), 6);
    EXPECT_EQ(events[0], "1/2: [Ромашка] " + kAccount + " за 2024-03-05 — запрос...");
    EXPECT_EQ(events[1], "task 777");
}
