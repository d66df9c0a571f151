#pragma once
// The "--cli" mode: bank statement downloads for the logins already stored, without a window,
// through the broker or directly through the bank API. It prints and logs one line per event and
// never stores tokens or settings.

#include "broker/broker.hpp"
#include "sber/sber.hpp"
#include "settings/settings.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct CliOptions {
    bool help = false;
    std::optional<std::string> account = std::nullopt;
    std::optional<std::string> date = std::nullopt;
    std::optional<std::string> from = std::nullopt;
    std::optional<std::string> to = std::nullopt;
    std::optional<std::uint64_t> profile = std::nullopt;
    std::optional<std::filesystem::path> out = std::nullopt;
    bool redownload = false;
};

// Every argument is looked at, the program's path and "--cli" included; unknown ones are ignored.
CliOptions parse_cli_options(const std::vector<std::string>& args);
std::string cli_usage_text();

// At most this many dates per account in one run.
inline constexpr std::int64_t kMaxCliDates = 400;
// Tasks by login, then account, then date, for the signed-in logins the options let through.
std::vector<DownloadTask> build_cli_tasks(const CliOptions& options, const Settings& settings, std::string_view today);

// What the mode takes from its surroundings; the program keeps the defaults, tests point the
// runs at fake servers and a folder of their own.
struct CliEnvironment {
    std::filesystem::path app = app_dir(); // settings and logs/cli.log
    std::ostream* out = nullptr;           // standard output when not set
    std::function<std::string()> today = today_ymd;
    SberEnvironment sber;                  // the direct run's clients
    BrokerPacing broker;
};

// Takes the whole command line (program path first); returns the process exit code: 0 all went
// well, 1 a task failed or nothing was fetched, 2 nothing to do or no broker client.
int cli_main(const std::vector<std::string>& args);
// cli_main in given surroundings.
int run_cli(const std::vector<std::string>& args, const CliEnvironment& environment);

// The printed line of a run's event and the exit code it sets, if any.
struct CliEventLine {
    std::string text;
    std::optional<int> exit_code = std::nullopt;
};
CliEventLine cli_event_line(const ApiEvent& event);

// Prints the line and appends "[YYYY-MM-DD] {text}" to <app>/logs/cli.log; log failures are ignored.
void cli_log(std::string_view text);
