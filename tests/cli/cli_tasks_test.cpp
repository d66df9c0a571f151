#include "cli/cli.hpp"
#include "platform/platform.hpp"

#include <gtest/gtest.h>

namespace {

const std::string kAccount = "40702810000000000001";
const std::string kOther = "40702810000000000002";

std::vector<std::string> args(std::initializer_list<std::string> rest) {
    std::vector<std::string> all = {"/opt/quarrow/quarrow", "--cli"};
    all.insert(all.end(), rest);
    return all;
}

Profile login(std::string title, std::string token, std::vector<std::string> accounts) {
    Profile profile;
    profile.title = std::move(title);
    profile.access_token = std::move(token);
    profile.accounts = std::move(accounts);
    return profile;
}

// "{account} {date} {profile}" per task.
std::vector<std::string> describe(const std::vector<DownloadTask>& tasks) {
    std::vector<std::string> lines;
    for (const auto& task : tasks)
        lines.push_back(task.account + " " + task.date + " " + std::to_string(task.profile_index));
    return lines;
}

} // namespace

TEST(CliOptions, ValueOptionsTakeTheNextArgumentWhateverItIs) {
    struct Case {
        std::string name;
        std::vector<std::string> args;
        CliOptions expected;
    };
    const Case cases[] = {
        {"nothing", args({}), {}},
        {"--profile last", args({"--profile", "1", "--profile"}), {}},
        {"--profile not a number", args({"--profile", "x1"}), {}},
        {"--profile negative", args({"--profile", "-1"}), {}},
        {"--profile with a plus sign", args({"--profile", "+1"}), {}},
        {"--date takes --to as its value", args({"--date", "--to", "2024-01-05"}),
         {.date = "--to"}},
        {"later wins", args({"--account", "1", "--account", "2", "--out", "a b/в"}),
         {.account = "2", .out = utf8_to_path("a b/в")}},
        {"case matters, unknown ignored", args({"--Redownload", "-H", "--help=1", "--redownload"}),
         {.redownload = true}},
        {"help anywhere", args({"--from", "2024-01-01", "-h", "--to", "2024-01-02", "--profile", "3"}),
         {.help = true, .from = "2024-01-01", .to = "2024-01-02", .profile = 3}},
        {"--help", args({"--help"}), {.help = true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto options = parse_cli_options(c.args);
        EXPECT_EQ(options.help, c.expected.help);
        EXPECT_EQ(options.account, c.expected.account);
        EXPECT_EQ(options.date, c.expected.date);
        EXPECT_EQ(options.from, c.expected.from);
        EXPECT_EQ(options.to, c.expected.to);
        EXPECT_EQ(options.profile, c.expected.profile);
        EXPECT_EQ(options.out, c.expected.out);
        EXPECT_EQ(options.redownload, c.expected.redownload);
    }
}

TEST(CliUsage, DescriptionsStartInColumn23) {
    const std::string expected = "quarrow --cli [опции]\n"
                                 "\n"
                                 "--account <20 цифр>   качать только этот счёт\n"
                                 "--date <ГГГГ-ММ-ДД>   одна дата (по умолчанию «с последней выгрузки»)\n"
                                 "--from <дата>         начало периода\n"
                                 "--to <дата>           конец периода (включительно)\n"
                                 "--profile <N>         только аккаунт с индексом N\n"
                                 "--out <папка>         куда сохранять (по умолчанию из конфига/папка программы)\n"
                                 "--redownload          качать заново, даже если файл уже есть\n"
                                 "\n";
    EXPECT_EQ(cli_usage_text(), expected);
}

TEST(CliTasks, DatesPerAccount) {
    Settings settings;
    settings.profiles = {login("A", "tok", {kAccount, kOther})};
    settings.profiles[0].last_downloaded = {{kAccount, "2024-06-28"}, {kOther, "not a date"}};
    struct Case {
        std::string name;
        std::vector<std::string> args;
        std::vector<std::string> tasks;
    };
    const Case cases[] = {
        {"since the last download, else today", args({}),
         {kAccount + " 2024-06-29 0", kAccount + " 2024-06-30 0", kOther + " 2024-06-30 0"}},
        {"one date, written back in full", args({"--date", " 2024-1-5 "}),
         {kAccount + " 2024-01-05 0", kOther + " 2024-01-05 0"}},
        {"a date that does not parse", args({"--date", "2024-13-01", "--from", "2024-01-01"}), {}},
        {"--date wins over a period", args({"--account", kAccount, "--from", "2024-01-01", "--date", "2024-02-02"}),
         {kAccount + " 2024-02-02 0"}},
        {"--to alone before today", args({"--to", "2024-06-01"}), {}},
        {"--to alone after today", args({"--account", kAccount, "--to", "2024-07-01"}),
         {kAccount + " 2024-06-30 0", kAccount + " 2024-07-01 0"}},
        {"--from alone up to today", args({"--account", kAccount, "--from", "2024-06-29"}),
         {kAccount + " 2024-06-29 0", kAccount + " 2024-06-30 0"}},
        {"end before start", args({"--from", "2024-03-02", "--to", "2024-03-01"}), {}},
        {"--from that does not parse", args({"--from", "вчера", "--to", "2024-03-01"}), {}},
        {"--account replaces the list", args({"--account", "42", "--date", "2024-03-01"}), {"42 2024-03-01 0"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(describe(build_cli_tasks(parse_cli_options(c.args), settings, "2024-06-30")), c.tasks);
    }
}

TEST(CliTasks, AtMost400DatesPerAccount) {
    Settings settings;
    settings.profiles = {login("A", "tok", {kAccount, kOther})};
    auto tasks = build_cli_tasks(parse_cli_options(args({"--from", "2023-01-01"})), settings, "2024-06-30");
    ASSERT_EQ(tasks.size(), 800u);
    EXPECT_EQ(tasks[0].date, "2023-01-01");
    EXPECT_EQ(tasks[399].date, "2024-02-04");
    EXPECT_EQ(tasks[400].account, kOther);
    EXPECT_EQ(tasks[400].date, "2023-01-01");

    // Exactly 400 days fit; the 401st is left out.
    auto exact = build_cli_tasks(parse_cli_options(args({"--account", kAccount, "--from", "2023-01-01", "--to",
                                                        "2024-02-04"})),
                                 settings, "2024-06-30");
    ASSERT_EQ(exact.size(), 400u);
    EXPECT_EQ(exact.back().date, "2024-02-04");
    auto one_over = build_cli_tasks(parse_cli_options(args({"--account", kAccount, "--from", "2023-01-01", "--to",
                                                           "2024-02-05"})),
                                    settings, "2024-06-30");
    ASSERT_EQ(one_over.size(), 400u);
    EXPECT_EQ(one_over.back().date, "2024-02-04");
}

TEST(CliTasks, LoginsThatTakePart) {
    Settings settings;
    settings.profiles = {login("A", "tok", {kAccount}), login("B", " \t", {kOther}), login("C", "tok3", {}),
                         login("D", "tok4", {kOther})};
    struct Case {
        std::string name;
        std::vector<std::string> args;
        std::vector<std::string> tasks;
    };
    const Case cases[] = {
        {"signed-in logins in order", args({"--date", "2024-03-01"}),
         {kAccount + " 2024-03-01 0", kOther + " 2024-03-01 3"}},
        {"--account goes to every signed-in login", args({"--date", "2024-03-01", "--account", "9"}),
         {"9 2024-03-01 0", "9 2024-03-01 2", "9 2024-03-01 3"}},
        {"--profile picks one", args({"--date", "2024-03-01", "--profile", "3"}), {kOther + " 2024-03-01 3"}},
        {"--profile of a login without token", args({"--date", "2024-03-01", "--profile", "1"}), {}},
        {"--profile past the list", args({"--date", "2024-03-01", "--profile", "9"}), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(describe(build_cli_tasks(parse_cli_options(c.args), settings, "2024-06-30")), c.tasks);
    }
}
