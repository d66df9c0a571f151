// The command line's options, usage text and task list.
#include "cli/cli.hpp"

#include <algorithm>

namespace {

std::size_t code_points(std::string_view text) {
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// The option and its argument padded to 22 characters, so every description starts in column 23.
std::string usage_line(std::string_view option, std::string_view description) {
    std::string line(option);
    line.append(22 - std::min<std::size_t>(22, code_points(option)), ' ');
    return line + std::string(description) + "\n";
}

// Ascending dates of one account, at most kMaxCliDates of them.
std::vector<std::string> account_dates(const CliOptions& options, const Profile& login, const std::string& account,
                                       std::int64_t today) {
    std::vector<std::string> dates;
    if (options.date) {
        if (auto day = parse_ymd(*options.date)) dates.push_back(format_ymd(*day));
        return dates;
    }
    std::optional<std::int64_t> start, end;
    if (!options.from && !options.to) {
        auto last = login.last_downloaded.find(account);
        auto last_day = last != login.last_downloaded.end() ? parse_ymd(last->second) : std::nullopt;
        start = last_day ? *last_day + 1 : today;
        end = today;
    } else {
        start = options.from ? parse_ymd(*options.from) : today;
        end = options.to ? parse_ymd(*options.to) : today;
    }
    if (!start || !end || *end < *start) return dates;
    const std::int64_t count = std::min(*end - *start + 1, kMaxCliDates);
    for (std::int64_t day = *start; day < *start + count; ++day) dates.push_back(format_ymd(day));
    return dates;
}

} // namespace

CliOptions parse_cli_options(const std::vector<std::string>& args) {
    CliOptions options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // A value option takes the next argument whatever it is; without one it is reset.
        auto value = [&]() -> std::optional<std::string> {
            if (i + 1 >= args.size()) return std::nullopt;
            return args[++i];
        };
        if (arg == "-h" || arg == "--help") {
            options.help = true;
        } else if (arg == "--account") {
            options.account = value();
        } else if (arg == "--date") {
            options.date = value();
        } else if (arg == "--from") {
            options.from = value();
        } else if (arg == "--to") {
            options.to = value();
        } else if (arg == "--profile") {
            auto text = value();
            options.profile = text ? parse_unsigned_decimal(*text) : std::nullopt;
        } else if (arg == "--out") {
            auto text = value();
            options.out = text ? std::optional(utf8_to_path(*text)) : std::nullopt;
        } else if (arg == "--redownload") {
            options.redownload = true;
        }
    }
    return options;
}

std::string cli_usage_text() {
    return "quarrow --cli [опции]\n\n" + usage_line("--account <20 цифр>", "качать только этот счёт") +
           usage_line("--date <ГГГГ-ММ-ДД>", "одна дата (по умолчанию «с последней выгрузки»)") +
           usage_line("--from <дата>", "начало периода") + usage_line("--to <дата>", "конец периода (включительно)") +
           usage_line("--profile <N>", "только аккаунт с индексом N") +
           usage_line("--out <папка>", "куда сохранять (по умолчанию из конфига/папка программы)") +
           usage_line("--redownload", "качать заново, даже если файл уже есть") + "\n";
}

std::vector<DownloadTask> build_cli_tasks(const CliOptions& options, const Settings& settings, std::string_view today) {
    std::vector<DownloadTask> tasks;
    const std::int64_t today_day = parse_ymd(today).value_or(0);
    for (std::size_t i = 0; i < settings.profiles.size(); ++i) {
        const Profile& login = settings.profiles[i];
        if (options.profile && *options.profile != i) continue;
        if (trim_unicode(login.access_token).empty()) continue;
        const std::vector<std::string> accounts = options.account ? std::vector{*options.account} : login.accounts;
        for (const auto& account : accounts)
            for (auto& date : account_dates(options, login, account, today_day))
                tasks.push_back({account, std::move(date), i});
    }
    return tasks;
}
