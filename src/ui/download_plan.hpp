#pragma once
// The list of statement requests that the bank statements tab would start: a pure function of the
// bank settings, the tab's choices and today's date, evaluated again on every frame.

#include "sber/sber.hpp"
#include "settings/settings.hpp"

#include <cstdint>
#include <string_view>
#include <vector>

// The tab's "Что качать:" choice.
enum : std::uint8_t {
    kPlanSinceLastDownload = 0,
    kPlanOneDate = 1,
    kPlanPeriod = 2,
};

// More than this many dates of one account are not requested in one run.
inline constexpr std::int64_t kMaxPlanDates = 400;

struct DownloadChoices {
    bool all_profiles = true;
    std::uint8_t mode = kPlanSinceLastDownload;
    std::string_view one_date;
    std::string_view period_from;
    std::string_view period_to;
    std::string_view start_date; // where an account never downloaded starts
};

struct DownloadPlan {
    std::vector<DownloadTask> tasks; // by login, then the login's account order, then date
    std::size_t account_count = 0;   // chosen accounts, whether or not any date is left for them
    std::size_t profile_count = 0;   // chosen logins
};

// Opening and closing dates are compared as texts, so only dates written in full keep date order;
// the dates generated here always are.
DownloadPlan build_download_plan(const Settings& settings, const DownloadChoices& choices, std::string_view today);
