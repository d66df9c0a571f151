// Turns the statements tab's choices into the run's requests. Rebuilt every frame: it reads no
// file and allocates only the result and one account's dates.
#include "ui/download_plan.hpp"

#include <algorithm>
#include <string>

namespace {

const std::string* entry_of(const std::map<std::string, std::string>& map, const std::string& key) {
    auto found = map.find(key);
    return found == map.end() ? nullptr : &found->second;
}

// n days from day `first`, at most the cap; nothing for a run that ends before it starts.
void append_run(std::vector<std::string>& dates, std::int64_t first, std::int64_t last) {
    if (last < first) return;
    std::int64_t count = std::min(last - first + 1, kMaxPlanDates);
    for (std::int64_t day = first; day < first + count; ++day) dates.push_back(format_ymd(day));
}

void dates_since_last_download(std::vector<std::string>& dates, const Profile& login, const std::string& account,
                               const std::string* open_date, std::string_view start_field,
                               std::string_view today) {
    std::string start;
    if (auto last = entry_of(login.last_downloaded, account)) {
        auto day = parse_ymd(*last);
        start = day ? format_ymd(*day + 1) : std::string(today);
    } else {
        start = std::string(trim_unicode(start_field));
    }
    // A text comparison: a start typed without leading zeros may stay before the opening date;
    // the filter on the generated dates drops those days all the same.
    if (open_date && start < *open_date) start = *open_date;
    auto first = parse_ymd(start);
    auto last = parse_ymd(today);
    if (first && last) append_run(dates, *first, *last);
}

void dates_of_mode(std::vector<std::string>& dates, const DownloadChoices& choices, const Profile& login,
                   const std::string& account, const std::string* open_date, std::string_view today) {
    switch (choices.mode) {
    case kPlanPeriod: {
        auto first = parse_ymd(choices.period_from);
        auto last = parse_ymd(choices.period_to);
        if (first && last) append_run(dates, *first, *last);
        break;
    }
    case kPlanOneDate:
        if (auto day = parse_ymd(choices.one_date)) append_run(dates, *day, *day);
        break;
    case kPlanSinceLastDownload:
        dates_since_last_download(dates, login, account, open_date, choices.start_date, today);
        break;
    default:
        break;
    }
}

std::vector<std::size_t> chosen_logins(const Settings& settings, bool all_profiles) {
    if (!all_profiles) return {static_cast<std::size_t>(settings.active_profile)};
    std::vector<std::size_t> chosen;
    for (std::size_t index = 0; index < settings.profiles.size(); ++index) {
        const Profile& login = settings.profiles[index];
        if (!trim_unicode(login.access_token).empty() && !login.accounts.empty()) chosen.push_back(index);
    }
    return chosen;
}

} // namespace

DownloadPlan build_download_plan(const Settings& settings, const DownloadChoices& choices, std::string_view today) {
    DownloadPlan plan;
    auto chosen = chosen_logins(settings, choices.all_profiles);
    plan.profile_count = chosen.size();
    std::vector<std::string> dates;
    for (std::size_t index : chosen) {
        if (index >= settings.profiles.size()) continue;
        const Profile& login = settings.profiles[index];
        plan.account_count += login.accounts.size();
        for (const std::string& account : login.accounts) {
            auto open_date = entry_of(login.open_dates, account);
            auto close_date = entry_of(login.close_dates, account);
            dates.clear();
            dates_of_mode(dates, choices, login, account, open_date, today);
            for (auto& date : dates) {
                if (open_date && date < *open_date) continue;
                if (close_date && date > *close_date) continue;
                plan.tasks.push_back({account, std::move(date), index});
            }
        }
    }
    return plan;
}
