#include "ui/download_plan.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace {

constexpr std::string_view kToday = "2024-03-12";
const std::string kAccount = "40702810000000000001";

std::string describe(const DownloadTask& task) {
    return task.account + " " + task.date + " " + std::to_string(task.profile_index);
}

// One signed-in login with one account; each case changes what it needs.
Settings one_login() {
    Settings settings;
    settings.profiles[0].access_token = "token";
    settings.profiles[0].accounts = {kAccount};
    return settings;
}

DownloadChoices choose(std::uint8_t mode) {
    DownloadChoices choices;
    choices.mode = mode;
    choices.one_date = kToday;
    choices.period_from = kToday;
    choices.period_to = kToday;
    choices.start_date = kToday;
    return choices;
}

TEST(BuildDownloadPlan, DatesOfEachModeAndTheirLimits) {
    struct Case {
        const char* name;
        std::function<void(Settings&, DownloadChoices&)> arrange;
        std::size_t count;
        std::string first; // date of the first task; empty when there is none
        std::string last;
    };
    auto login = [](Settings& settings) -> Profile& { return settings.profiles[0]; };
    const Case cases[] = {
        {"one date written short", [](Settings&, DownloadChoices& c) { c.mode = kPlanOneDate; c.one_date = "2024-1-5"; },
         1, "2024-01-05", "2024-01-05"},
        {"one date empty", [](Settings&, DownloadChoices& c) { c.mode = kPlanOneDate; c.one_date = ""; }, 0, "", ""},
        {"one date month 13", [](Settings&, DownloadChoices& c) { c.mode = kPlanOneDate; c.one_date = "2024-13-01"; },
         0, "", ""},
        {"one date letters", [](Settings&, DownloadChoices& c) { c.mode = kPlanOneDate; c.one_date = "вчера"; }, 0, "", ""},
        {"period of three days",
         [](Settings&, DownloadChoices& c) { c.mode = kPlanPeriod; c.period_from = "2024-02-28"; c.period_to = "2024-03-01"; },
         3, "2024-02-28", "2024-03-01"},
        {"period ending before it starts",
         [](Settings&, DownloadChoices& c) { c.mode = kPlanPeriod; c.period_from = "2024-03-02"; c.period_to = "2024-03-01"; },
         0, "", ""},
        {"period with an unparsable end",
         [](Settings&, DownloadChoices& c) { c.mode = kPlanPeriod; c.period_to = "2024-03-"; }, 0, "", ""},
        {"period of exactly 400 days",
         [](Settings&, DownloadChoices& c) { c.mode = kPlanPeriod; c.period_from = "2023-01-01"; c.period_to = "2024-02-04"; },
         400, "2023-01-01", "2024-02-04"},
        {"period of 401 days keeps the first 400",
         [](Settings&, DownloadChoices& c) { c.mode = kPlanPeriod; c.period_from = "2023-01-01"; c.period_to = "2024-02-05"; },
         400, "2023-01-01", "2024-02-04"},
        {"since a last download two days ago",
         [&](Settings& s, DownloadChoices&) { login(s).last_downloaded[kAccount] = "2024-03-10"; }, 2, "2024-03-11",
         "2024-03-12"},
        {"since a last download of today", [&](Settings& s, DownloadChoices&) { login(s).last_downloaded[kAccount] = "2024-03-12"; },
         0, "", ""},
        {"since an unparsable last download: today alone",
         [&](Settings& s, DownloadChoices&) { login(s).last_downloaded[kAccount] = "никогда"; }, 1, "2024-03-12",
         "2024-03-12"},
        {"since a last download long ago: 400 days",
         [&](Settings& s, DownloadChoices&) { login(s).last_downloaded[kAccount] = "2020-01-01"; }, 400, "2020-01-02",
         "2021-02-04"},
        {"never downloaded: the start field, today", [](Settings&, DownloadChoices&) {}, 1, "2024-03-12", "2024-03-12"},
        {"never downloaded: a start field with blanks", [](Settings&, DownloadChoices& c) { c.start_date = " 2024-03-11 "; },
         2, "2024-03-11", "2024-03-12"},
        {"never downloaded: an emptied start field", [](Settings&, DownloadChoices& c) { c.start_date = ""; }, 0, "", ""},
        {"opening date after the start moves the start",
         [&](Settings& s, DownloadChoices& c) { c.start_date = "2024-03-01"; login(s).open_dates[kAccount] = "2024-03-11"; },
         2, "2024-03-11", "2024-03-12"},
        {"opening date after today",
         [&](Settings& s, DownloadChoices&) { login(s).open_dates[kAccount] = "2024-03-13"; }, 0, "", ""},
        {"start without leading zeros stays before the opening date, the filter drops those days",
         [&](Settings& s, DownloadChoices& c) { c.start_date = "2024-3-1"; login(s).open_dates[kAccount] = "2024-03-05"; },
         8, "2024-03-05", "2024-03-12"},
        {"closing date cuts a period",
         [&](Settings& s, DownloadChoices& c) {
             c.mode = kPlanPeriod; c.period_from = "2024-03-01"; c.period_to = "2024-03-10";
             login(s).close_dates[kAccount] = "2024-03-05";
         },
         5, "2024-03-01", "2024-03-05"},
        {"closing date before the one date",
         [&](Settings& s, DownloadChoices& c) { c.mode = kPlanOneDate; login(s).close_dates[kAccount] = "2024-03-11"; }, 0,
         "", ""},
        {"dates of another account do not apply",
         [&](Settings& s, DownloadChoices&) { login(s).open_dates["40702810000000000002"] = "2030-01-01"; }, 1,
         "2024-03-12", "2024-03-12"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Settings settings = one_login();
        DownloadChoices choices = choose(kPlanSinceLastDownload);
        c.arrange(settings, choices);
        DownloadPlan plan = build_download_plan(settings, choices, kToday);
        ASSERT_EQ(plan.tasks.size(), c.count);
        EXPECT_EQ(plan.account_count, 1u) << "counted whether or not dates are left";
        EXPECT_EQ(plan.profile_count, 1u);
        if (c.count == 0) continue;
        EXPECT_EQ(plan.tasks.front().date, c.first);
        EXPECT_EQ(plan.tasks.back().date, c.last);
        for (std::size_t n = 1; n < plan.tasks.size(); ++n)
            ASSERT_LT(plan.tasks[n - 1].date, plan.tasks[n].date) << "ascending, one per day";
    }
}

TEST(BuildDownloadPlan, ChoosesLoginsAndKeepsTheirOrder) {
    Settings settings;
    settings.profiles.resize(4);
    settings.profiles[0].access_token = "t0";
    settings.profiles[0].accounts = {"B", "A", "B"}; // listed twice: planned twice
    settings.profiles[1].access_token = "   ";      // no login
    settings.profiles[1].accounts = {"C"};
    settings.profiles[2].access_token = "t2";      // no accounts
    settings.profiles[3].access_token = "t3";
    settings.profiles[3].accounts = {"D"};
    settings.active_profile = 1;
    DownloadChoices choices = choose(kPlanOneDate);

    struct Case {
        const char* name;
        bool all_profiles;
        std::uint64_t active;
        std::vector<std::string> tasks;
        std::size_t accounts;
        std::size_t logins;
    };
    const Case cases[] = {
        {"every signed-in login with accounts", true, 1,
         {"B 2024-03-12 0", "A 2024-03-12 0", "B 2024-03-12 0", "D 2024-03-12 3"}, 4, 2},
        {"the active login alone, even without a token", false, 1, {"C 2024-03-12 1"}, 1, 1},
        {"the active login without accounts", false, 2, {}, 0, 1},
        {"an active index past the list", false, 7, {}, 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        choices.all_profiles = c.all_profiles;
        settings.active_profile = c.active;
        DownloadPlan plan = build_download_plan(settings, choices, kToday);
        std::vector<std::string> tasks;
        for (const auto& task : plan.tasks) tasks.push_back(describe(task));
        EXPECT_EQ(tasks, c.tasks);
        EXPECT_EQ(plan.account_count, c.accounts);
        EXPECT_EQ(plan.profile_count, c.logins);
    }
}

TEST(BuildDownloadPlan, EachAccountStartsFromItsOwnLastDownload) {
    Settings settings = one_login();
    Profile& login = settings.profiles[0];
    login.accounts = {"A", "B"};
    login.last_downloaded["A"] = "2024-03-10";
    DownloadChoices choices = choose(kPlanSinceLastDownload);
    choices.start_date = "2024-03-12";
    std::vector<std::string> tasks;
    for (const auto& task : build_download_plan(settings, choices, kToday).tasks) tasks.push_back(describe(task));
    EXPECT_EQ(tasks, (std::vector<std::string>{"A 2024-03-11 0", "A 2024-03-12 0", "B 2024-03-12 0"}));
}

} // namespace
