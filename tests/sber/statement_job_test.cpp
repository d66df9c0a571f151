#include "sber_test_env.hpp"

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

const std::string kAccount = "40702810000000000001";

struct JobFixture {
    FakeSberBank bank;
    TestEnvironment environment;
    fs::path out;
    Settings settings;

    JobFixture() {
        environment.api_base = bank.base_url();
        environment.trust_test_bank();
        out = environment.app.path() / "out";
        settings = settings_with_token("tok");
        Profile second;
        second.title = "Лютик";
        second.access_token = "tok2";
        settings.profiles.push_back(second);
    }

    std::vector<ApiEvent> run(std::vector<DownloadTask> tasks, bool skip_existing = false) {
        auto receiver = spawn_statement_job(settings, "", std::move(tasks), skip_existing, out, environment.seam());
        return drain(receiver);
    }
};

// The run's summary, or null when the last event is not one (the test then fails on the pointer).
const ApiEvent::Done* summary_of(const std::vector<ApiEvent>& events) {
    return events.empty() ? nullptr : std::get_if<ApiEvent::Done>(&events.back().value);
}

std::vector<std::string> lines_of_kind(const std::vector<ApiEvent>& events, std::string_view start) {
    std::vector<std::string> lines;
    for (const auto& line : describe_all(events))
        if (line.starts_with(start)) lines.push_back(line);
    return lines;
}

} // namespace

TEST(StatementJob, EmptyRunSendsOnlyTheSummary) {
    JobFixture f;
    auto events = f.run({});
    EXPECT_EQ(describe_all(events), std::vector<std::string>{"done 0 files, 0/0/0"});
}

TEST(StatementJob, TasksOfOneLoginShareOneClientAndOneHandshake) {
    JobFixture f;
    auto events = f.run({{kAccount, "2024-01-05", 0}, {kAccount, "2024-01-06", 0}, {kAccount, "2024-01-07", 0}});
    EXPECT_EQ(*f.environment.cert_searches, 1);
    EXPECT_EQ(f.bank.server().tls_handshakes(), 1u);
    EXPECT_EQ(lines_of_kind(events, "1/3"), std::vector<std::string>{"1/3: [Ромашка] " + kAccount + " за 2024-01-05 — запрос..."});
    EXPECT_EQ(lines_of_kind(events, "3/3").size(), 1u);
    const auto* done = summary_of(events);
    ASSERT_NE(done, nullptr) << "no summary after " << testing::PrintToString(describe_all(events));
    EXPECT_EQ(done->downloaded, 3u);
    EXPECT_EQ(done->errors, 0u);
    EXPECT_EQ(done->files, (std::vector<fs::path>{f.out / "2024-01-05" / utf8_to_path("Сбербанк_" + kAccount + ".txt"),
                                                 f.out / "2024-01-06" / utf8_to_path("Сбербанк_" + kAccount + ".txt"),
                                                 f.out / "2024-01-07" / utf8_to_path("Сбербанк_" + kAccount + ".txt")}));
}

TEST(StatementJob, EventsOfOneTaskInOrder) {
    JobFixture f;
    auto events = describe_all(f.run({{kAccount, "2024-01-05", 1}}));
    const std::string label = "1/1: [Лютик] " + kAccount + " за 2024-01-05";
    EXPECT_EQ(events, (std::vector<std::string>{label + " — запрос...", "запрос выписки в банке...", "task 12345",
                                                "банк формирует выписку...", "скачивание файла...",
                                                "сохранено: Сбербанк_" + kAccount + ".txt",
                                                "saved Сбербанк_" + kAccount + ".txt", "done 1 files, 1/0/0"}));
    auto requests = f.bank.server().requests();
    ASSERT_FALSE(requests.empty()) << "the bank saw no request";
    EXPECT_EQ(requests.front().header("Authorization"), "Bearer tok2");
}

TEST(StatementJob, FailedClientBuildIsTriedAgainByEachTask) {
    JobFixture f;
    f.environment.set("SBER_CA_CERT", path_to_utf8(f.environment.app.path() / "missing.pem"));
    std::vector<DownloadTask> tasks(5, {kAccount, "2024-01-05", 0});
    auto events = f.run(tasks);
    EXPECT_EQ(*f.environment.cert_searches, 5);
    auto failures = lines_of_kind(events, "failed");
    ASSERT_EQ(failures.size(), 5u);
    EXPECT_TRUE(failures[4].starts_with("failed 5/5: [Ромашка] " + kAccount + " за 2024-01-05 | не удалось прочитать CA-сертификат "))
        << failures[4];
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(describe(events.back()), "done 0 files, 0/0/5");
    EXPECT_TRUE(f.bank.paths().empty());
}

TEST(StatementJob, LoginOutsideTheListFailsWithTheTokenError) {
    JobFixture f;
    auto events = f.run({{kAccount, "2024-01-05", 7}, {kAccount, "2024-01-05", 0}});
    auto failures = lines_of_kind(events, "failed");
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0], "failed 1/2: [] " + kAccount +
                               " за 2024-01-05 | токены не заданы — вставьте access_token из ЛК Sber API или "
                               "пройдите авторизацию.");
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(describe(events.back()), "done 1 files, 1/0/1");
}

TEST(StatementJob, SkipsStatementsAlreadyPresent) {
    JobFixture f;
    write_bytes(f.out / "2024-01-05" / utf8_to_path("Сбербанк_" + kAccount + ".1c"), "x");
    auto events = describe_all(f.run({{kAccount, "2024-01-05", 0}, {kAccount, "2024-01-06", 0}}, true));
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front(), "skipped 1/2: [Ромашка] " + kAccount + " за 2024-01-05 — уже есть (Сбербанк_" + kAccount + ".1c)");
    EXPECT_EQ(events.back(), "done 1 files, 1/1/0");
    auto requests = f.bank.server().requests();
    ASSERT_FALSE(requests.empty()) << "the bank saw no request";
    EXPECT_EQ(requests.front().path, "/fintech/api/v1/statement/files");
    EXPECT_EQ(requests.front().param("statementDate"), "2024-01-06");

    JobFixture again;
    write_bytes(again.out / "2024-01-05" / utf8_to_path("Сбербанк_" + kAccount + ".1c"), "x");
    auto unskipped = describe_all(again.run({{kAccount, "2024-01-05", 0}}, false));
    ASSERT_FALSE(unskipped.empty());
    EXPECT_EQ(unskipped.back(), "done 1 files, 1/0/0");
}

TEST(StatementJob, ArchiveOfThreeStatementsCountsOnce) {
    JobFixture f;
    f.bank.file = [](const std::string&, const std::string& date) { return zip_of_three_statements(date); };
    auto events = f.run({{kAccount, "2024-01-05", 0}});
    EXPECT_EQ(lines_of_kind(events, "saved").size(), 3u);
    const auto* done = summary_of(events);
    ASSERT_NE(done, nullptr) << "no summary after " << testing::PrintToString(describe_all(events));
    EXPECT_EQ(done->downloaded, 1u);
    ASSERT_EQ(done->files.size(), 3u);
    EXPECT_EQ(done->files[2], f.out / "2024-01-05" / utf8_to_path("Сбербанк_40702810000000000003.1c"));
}

TEST(StatementJob, FailedTaskDoesNotStopTheRun) {
    JobFixture f;
    f.bank.polls = {TestResponse::text(500, "boom")};
    auto events = f.run({{kAccount, "2024-01-05", 0}, {kAccount, "2024-01-06", 0}});
    auto failures = lines_of_kind(events, "failed");
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0], "failed 1/2: [Ромашка] " + kAccount +
                               " за 2024-01-05 | tasks-for-download: HTTP 500 Internal Server Error boom");
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(describe(events.back()), "done 1 files, 1/0/1");
}
