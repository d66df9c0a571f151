// The direct mode of the command line in-process, its bank client pointed at the fake bank.
#include "cli/cli.hpp"
#include "sber/sber_test_env.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace fs = std::filesystem;

namespace {

const std::string kAccount = "40702810000000000001";
const std::string kToday = "2024-03-06";

struct DirectFixture {
    FakeSberBank bank;
    TestEnvironment environment;
    fs::path out;
    Settings settings = settings_with_token("tok");
    std::ostringstream printed;

    DirectFixture() {
        environment.api_base = bank.base_url();
        environment.trust_test_bank();
        out = environment.app.path() / utf8_to_path("выписки банка");
        settings.use_broker = false;
        settings.output_dir = path_to_utf8(out);
        settings.profiles[0].accounts = {kAccount};
        settings.profiles[0].last_downloaded = {{kAccount, "2024-03-04"}};
    }

    // "{elsewhere}" among the options stands for a folder other than the configured one.
    fs::path elsewhere() const { return environment.app.path() / utf8_to_path("другая папка"); }
    int run(const std::vector<std::string>& options) {
        EXPECT_TRUE(save_sber_settings(settings, environment.app.path()));
        std::vector<std::string> args = {"quarrow", "--cli"};
        for (const auto& option : options) args.push_back(option == "{elsewhere}" ? path_to_utf8(elsewhere()) : option);
        CliEnvironment cli;
        cli.app = environment.app.path();
        cli.out = &printed;
        cli.today = [] { return kToday; };
        cli.sber = environment.seam();
        return run_cli(args, cli);
    }

    std::vector<std::string> lines() const {
        std::vector<std::string> all;
        std::istringstream in(printed.str());
        for (std::string line; std::getline(in, line);) all.push_back(line);
        return all;
    }
};

} // namespace

TEST(CliDirect, DownloadsSinceTheLastDateAndLogsEveryLine) {
    DirectFixture f;
    EXPECT_EQ(f.run({}), 0);
    const std::string filed = path_to_utf8(f.out / "2024-03-05" / utf8_to_path("Сбербанк_" + kAccount + ".txt"));
    const std::vector<std::string> expected = {
        "конфиг: sber_config.json | аккаунтов: 1 | режим: локально | папка: " + path_to_utf8(f.out),
        "заданий: 2",
        "… 1/2: [Ромашка] " + kAccount + " за 2024-03-05 — запрос...",
        "… запрос выписки в банке...",
        "  задача банка №12345",
        "… банк формирует выписку...",
        "… скачивание файла...",
        "… сохранено: Сбербанк_" + kAccount + ".txt",
        "  ✔ сохранено: " + filed,
        "… 2/2: [Ромашка] " + kAccount + " за 2024-03-06 — запрос...",
        "… запрос выписки в банке...",
        "  задача банка №12346",
        "… банк формирует выписку...",
        "… скачивание файла...",
        "… сохранено: Сбербанк_" + kAccount + ".txt",
        "  ✔ сохранено: " + path_to_utf8(f.out / "2024-03-06" / utf8_to_path("Сбербанк_" + kAccount + ".txt")),
        "ИТОГО: скачано 2, пропущено 0, ошибок 0, файлов 2",
    };
    EXPECT_EQ(f.lines(), expected);
    EXPECT_TRUE(fs::exists(utf8_to_path(filed)));

    std::string log;
    for (const auto& line : expected) log += "[" + kToday + "] " + line + "\n";
    EXPECT_EQ(read_file_whole(f.environment.app.path() / "logs" / "cli.log"), log);
    // The settings stay as they were: the last downloaded date does not advance.
    EXPECT_EQ(load_sber_settings(f.environment.app.path()).profiles[0].last_downloaded.at(kAccount), "2024-03-04");
}

TEST(CliDirect, ExitCodes) {
    struct Case {
        std::string name;
        std::vector<std::string> options;
        std::function<void(DirectFixture&)> arrange;
        int code;
        std::string last_line;
    };
    const Case cases[] = {
        {"skipped in the --out folder counts as fetched", {"--date", "2024-03-05", "--out", "{elsewhere}"},
         [](DirectFixture& f) { write_bytes(f.elsewhere() / "2024-03-05" / utf8_to_path("Сбербанк_" + kAccount + ".zip"), "PK"); },
         0,
         "ИТОГО: скачано 0, пропущено 1, ошибок 0, файлов 0"},
        {"--redownload fetches it again", {"--date", "2024-03-05", "--redownload"},
         [](DirectFixture& f) { write_bytes(f.out / "2024-03-05" / utf8_to_path("Сбербанк_" + kAccount + ".zip"), "PK"); }, 0,
         "ИТОГО: скачано 1, пропущено 0, ошибок 0, файлов 1"},
        {"a refused order", {"--date", "2024-03-05"},
         [](DirectFixture& f) { f.bank.fixed["/fintech/api/v1/statement/files"] = TestResponse::text(500, "x"); }, 1,
         "ИТОГО: скачано 0, пропущено 0, ошибок 1, файлов 0"},
        {"nothing to do", {"--date", "2024-03-05", "--profile", "1"}, [](DirectFixture&) {}, 2,
         "нечего качать: нет счетов с входом или пустой период"},
        {"the default login has no token", {}, [](DirectFixture& f) { f.settings = Settings{}; }, 2,
         "нечего качать: нет счетов с входом или пустой период"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DirectFixture f;
        c.arrange(f);
        EXPECT_EQ(f.run(c.options), c.code);
        ASSERT_FALSE(f.lines().empty());
        EXPECT_EQ(f.lines().back(), c.last_line);
    }
}

TEST(CliDirect, CertificateErrorIsSaidOnceBeforeTheTasks) {
    const std::string password = "неверный-пароль-42";
    struct Case {
        std::string name;
        std::function<void(DirectFixture&)> arrange;
        std::string line; // the beginning of the certificate line; empty: none expected
    };
    const Case cases[] = {
        {"wrong password", [&](DirectFixture& f) { f.environment.set("SBER_CERT_PASSWORD", password); },
         "сертификат НЕ загружен: не удалось открыть PKCS#12 "},
        {"damaged file",
         [](DirectFixture& f) { write_bytes(f.environment.app.path() / "sber_cert.p12", "not an archive"); },
         "сертификат НЕ загружен: не удалось открыть PKCS#12 "},
        {"PEM file",
         [](DirectFixture& f) {
             f.environment.set("SBER_CERT_PATH", path_to_utf8(test_cert_path("client.pem")));
         },
         "сертификат НЕ загружен: PEM-сертификаты не поддерживаются"},
        {"no certificate at all",
         [](DirectFixture& f) { fs::remove(f.environment.app.path() / "sber_cert.p12"); }, ""},
        {"broker mode needs none of its own",
         [](DirectFixture& f) {
             fs::remove(f.environment.app.path() / "sber_cert.p12");
             f.settings.use_broker = true;
             f.settings.broker_url = unreachable_base_url();
         },
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DirectFixture f;
        c.arrange(f);
        (void)f.run({"--date", "2024-03-05"});
        const auto lines = f.lines();
        ASSERT_GE(lines.size(), 3u);
        std::size_t said = 0;
        for (const auto& line : lines) said += line.starts_with("сертификат НЕ загружен");
        EXPECT_EQ(said, c.line.empty() ? 0u : 1u);
        const std::string printed = f.printed.str();
        EXPECT_EQ(printed.find(password), std::string::npos);
        if (c.line.empty()) continue;
        EXPECT_EQ(lines[1], "заданий: 1");
        EXPECT_TRUE(lines[2].starts_with(c.line)) << lines[2];
        auto log = read_file_whole(f.environment.app.path() / "logs" / "cli.log").value_or("");
        EXPECT_NE(log.find("] " + lines[2] + "\n"), std::string::npos);
        EXPECT_EQ(log.find(password), std::string::npos);
    }
}
