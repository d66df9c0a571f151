// The built program in broker mode: copied into an application folder of its own with its
// sber_config.json, run with "--cli", talking to the fake broker inside this test process.
#include "support/test_env.hpp"
#include "platform/platform.hpp"
#include "settings/settings.hpp"
#include "support/fake_broker.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <stdlib.h>

namespace fs = std::filesystem;

namespace {

const std::string kAccount = "40702810000000000001";
const std::string kOther = "40702810000000000002";

struct ProgramRun {
    int code = -1;
    std::vector<std::string> lines;
};

std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

struct ProgramFixture {
    TempDir app;
    FakeBroker broker;
    Settings settings;

    ProgramFixture() {
        set_test_env("QUARROW_NO_DIALOG", "1");
        fs::copy_file(QUARROW_BINARY, binary());
        settings.use_broker = true;
        settings.broker_url = broker.base_url() + "/";
        settings.broker_api_key = std::string(FakeBroker::kApiKey);
        settings.profiles[0].title = "Ромашка";
        settings.profiles[0].access_token = std::string(FakeBroker::kToken);
        settings.profiles[0].accounts = {kAccount, kOther};
    }

    // Named as built (quarrow.exe on Windows, where the system finds programs by that suffix).
    fs::path binary() const { return app.path() / fs::path(QUARROW_BINARY).filename(); }
    fs::path out() const { return app.path() / utf8_to_path("выписки"); }
    fs::path log_file() const { return app.path() / "logs" / "cli.log"; }

    ProgramRun run(std::vector<std::string> options) {
        EXPECT_TRUE(save_sber_settings(settings, app.path()));
        // The broker's script was written on this thread, and its server's threads read it under
        // the server's lock; taking that lock once here orders the two. Otherwise only the program's
        // requests, from another process, order them, which ThreadSanitizer cannot see.
        (void)broker.server().requests();
        std::vector<std::string> command = {path_to_utf8(binary()), "--cli"};
        command.insert(command.end(), options.begin(), options.end());
        auto result = run_and_capture(command);
        EXPECT_TRUE(result) << result.error();
        if (!result) return {};
        return {result->exit_code, split_lines(result->output)};
    }

    // The log's lines without their "[YYYY-MM-DD] " stamps, which must all be there.
    std::vector<std::string> logged() const {
        std::vector<std::string> lines;
        const std::regex stamped(R"(\[\d{4}-\d{2}-\d{2}\] (.*))");
        for (const auto& line : split_lines(read_file_whole(log_file()).value_or(""))) {
            std::smatch parts;
            EXPECT_TRUE(std::regex_match(line, parts, stamped)) << line;
            lines.push_back(parts[1].str());
        }
        return lines;
    }

    std::size_t orders() const {
        std::size_t count = 0;
        for (const auto& call : broker.calls()) count += call == "POST /api/v1/statement";
        return count;
    }
};

} // namespace

TEST(CliProgram, BrokerRunPrintsAndLogsEveryLine) {
    ProgramFixture f; // ready at the first poll: the program keeps its two-second pause
    auto run = f.run({"--date", "2024-03-05"});
    EXPECT_EQ(run.code, 0);
    auto filed = [&](const std::string& account) {
        return f.out() / "2024-03-05" / utf8_to_path("Сбербанк_" + account + ".txt");
    };
    const std::vector<std::string> expected = {
        "конфиг: sber_config.json | аккаунтов: 1 | режим: через сервер | папка: " + path_to_utf8(f.out()),
        "заданий: 2",
        "сервер sber-broker v1.4: сертификат загружен",
        "… 1/2 [Ромашка] " + kAccount + " за 2024-03-05 — запрос...",
        "  задача банка №777",
        "… сохранено: Сбербанк_" + kAccount + ".txt",
        "  ✔ сохранено: " + path_to_utf8(filed(kAccount)),
        "… 2/2 [Ромашка] " + kOther + " за 2024-03-05 — запрос...",
        "  задача банка №778",
        "… сохранено: Сбербанк_" + kOther + ".txt",
        "  ✔ сохранено: " + path_to_utf8(filed(kOther)),
        "ИТОГО: скачано 2, пропущено 0, ошибок 0, файлов 2",
    };
    EXPECT_EQ(run.lines, expected);
    EXPECT_EQ(f.logged(), expected);
    EXPECT_TRUE(fs::exists(filed(kAccount)));
    // The settings are not written back.
    EXPECT_EQ(load_sber_settings(f.app.path()), f.settings);
}

TEST(CliProgram, SkipsPresentStatementsUnlessAskedToFetchAgain) {
    ProgramFixture f;
    const fs::path present = f.out() / "2024-03-05" / utf8_to_path("Сбербанк_" + kAccount + ".txt");
    ASSERT_TRUE(fs::create_directories(present.parent_path()));
    ASSERT_TRUE(write_file_whole(present, "уже скачано"));

    auto skipped = f.run({"--account", kAccount, "--date", "2024-03-05"});
    EXPECT_EQ(skipped.code, 0);
    ASSERT_GE(skipped.lines.size(), 2u);
    EXPECT_EQ(skipped.lines[skipped.lines.size() - 2],
              "  = 1/1 [Ромашка] " + kAccount + " за 2024-03-05 — уже есть " + path_to_utf8(present));
    EXPECT_EQ(skipped.lines.back(), "ИТОГО: скачано 0, пропущено 1, ошибок 0, файлов 0");
    EXPECT_EQ(f.orders(), 0u);

    auto again = f.run({"--account", kAccount, "--date", "2024-03-05", "--redownload"});
    EXPECT_EQ(again.code, 0);
    ASSERT_FALSE(again.lines.empty());
    EXPECT_EQ(again.lines.back(), "ИТОГО: скачано 1, пропущено 0, ошибок 0, файлов 1");
    EXPECT_EQ(f.orders(), 1u);
    // Both runs appended to the one log.
    EXPECT_EQ(f.logged().size(), skipped.lines.size() + again.lines.size());
}

TEST(CliProgram, ExitCodes) {
    struct Case {
        std::string name;
        std::vector<std::string> options;
        std::function<void(ProgramFixture&)> arrange;
        int code;
        std::vector<std::string> some_lines; // each must be printed
    };
    const Case cases[] = {
        {"a failed task", {"--date", "2024-03-05", "--account", kAccount},
         [](ProgramFixture& f) { f.broker.fixed["POST /api/v1/statement"] = TestResponse::text(500, "занят"); }, 1,
         {"  ✖ 1/1 [Ромашка] " + kAccount + " за 2024-03-05: заказ выписки: HTTP 500 Internal Server Error занят",
          "ИТОГО: скачано 0, пропущено 0, ошибок 1, файлов 0"}},
        {"one failed task among downloads", {"--date", "2024-03-05"},
         [](ProgramFixture& f) {
             f.broker.order_answer = [](std::uint64_t task) {
                 return task == 777 ? TestResponse::json(200, R"({"taskId":777})") : TestResponse::text(500, "");
             };
         },
         1, {"ИТОГО: скачано 1, пропущено 0, ошибок 1, файлов 1"}},
        {"a login without token is no task", {"--date", "2024-03-05"},
         [](ProgramFixture& f) { f.settings.profiles[0].access_token = " "; }, 2,
         {"нечего качать: нет счетов с входом или пустой период"}},
        {"--profile past the logins", {"--date", "2024-03-05", "--profile", "1"}, [](ProgramFixture&) {}, 2,
         {"нечего качать: нет счетов с входом или пустой период"}},
        {"a broker address refused", {"--date", "2024-03-05"},
         [](ProgramFixture& f) { f.settings.broker_url = "http://broker.example"; }, 2,
         {"заданий: 2", "ОШИБКА брокера: адрес должен начинаться с https:// (или http:// для localhost)"}},
        {"a wrong API key fails every task", {"--date", "2024-03-05", "--account", kAccount},
         [](ProgramFixture& f) { f.settings.broker_api_key = "old-key"; }, 1,
         {"статус сервера: статус сервиса: брокер отклонил X-Api-Key (401)",
          "  ✖ 1/1 [Ромашка] " + kAccount + " за 2024-03-05: заказ выписки: брокер отклонил X-Api-Key (401)"}},
        {"a login whose token the broker refuses", {"--date", "2024-03-05", "--account", kAccount},
         [](ProgramFixture& f) { f.settings.profiles[0].access_token = "stale"; }, 1,
         {"сервер sber-broker v1.4: сертификат загружен",
          "  ✖ 1/1 [Ромашка] " + kAccount + R"( за 2024-03-05: заказ выписки: HTTP 403 Forbidden {"detail":"token"})"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProgramFixture f;
        c.arrange(f);
        auto run = f.run(c.options);
        EXPECT_EQ(run.code, c.code);
        for (const auto& line : c.some_lines)
            EXPECT_NE(std::find(run.lines.begin(), run.lines.end(), line), run.lines.end()) << line;
        EXPECT_EQ(f.logged(), run.lines);
    }
}

TEST(CliProgram, ChoosesLoginsAccountsAndDates) {
    ProgramFixture f;
    Profile second;
    second.title = "Лютик";
    second.access_token = std::string(FakeBroker::kToken);
    second.accounts = {kOther};
    f.settings.profiles.push_back(second);
    f.broker.fixed["POST /api/v1/statement"] = TestResponse::json(503, "{}"); // each task fails at once

    auto one_login = f.run({"--profile", "1", "--from", "2024-02-27", "--to", "2024-03-01"});
    EXPECT_EQ(one_login.code, 1);
    EXPECT_NE(std::find(one_login.lines.begin(), one_login.lines.end(), "заданий: 4"), one_login.lines.end());
    EXPECT_NE(std::find(one_login.lines.begin(), one_login.lines.end(),
                        "… 4/4 [Лютик] " + kOther + " за 2024-03-01 — запрос..."),
              one_login.lines.end());

    auto capped = f.run({"--account", "42", "--from", "2023-01-01", "--to", "2024-06-30"});
    EXPECT_EQ(capped.code, 1);
    EXPECT_NE(std::find(capped.lines.begin(), capped.lines.end(), "заданий: 800"), capped.lines.end());
    EXPECT_NE(std::find(capped.lines.begin(), capped.lines.end(), "… 400/800 [Ромашка] 42 за 2024-02-04 — запрос..."),
              capped.lines.end());
    EXPECT_NE(std::find(capped.lines.begin(), capped.lines.end(), "… 800/800 [Лютик] 42 за 2024-02-04 — запрос..."),
              capped.lines.end());
    ASSERT_FALSE(capped.lines.empty());
    EXPECT_EQ(capped.lines.back(), "ИТОГО: скачано 0, пропущено 0, ошибок 800, файлов 0");
}

TEST(CliProgram, HelpPrintsTheUsageOnly) {
    ProgramFixture f;
    auto run = f.run({"--date", "2024-03-05", "-h"});
    EXPECT_EQ(run.code, 0);
    ASSERT_EQ(run.lines.size(), 10u);
    EXPECT_EQ(run.lines[0], "quarrow --cli [опции]");
    EXPECT_EQ(run.lines[2], "--account <20 цифр>   качать только этот счёт");
    EXPECT_EQ(run.lines[9], "");
    EXPECT_FALSE(fs::exists(f.log_file()));
    EXPECT_TRUE(f.broker.calls().empty());
}
