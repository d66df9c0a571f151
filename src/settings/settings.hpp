#pragma once
// Settings and start-up: the application folder, the start-up log, file migration, calendar
// dates, the mail and bank settings files with their strict readers and exact writers, the
// mode dispatch of the entry and the crash hook. Networking and filing live in other modules.

#include "platform/platform.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// ---------------------------------------------------------------- text and dates

// Removes Unicode White_Space (not just ASCII blanks) from both ends of a UTF-8 text.
std::string_view trim_unicode(std::string_view text);
// Strict UTF-8: no overlong forms, surrogates or code points past U+10FFFF.
bool is_valid_utf8(std::string_view text);
// Byte length of the White_Space character that starts at text[pos]; 0 when none starts there.
std::size_t white_space_length_at(std::string_view text, std::size_t pos);
// Only A-Z change: host names, header values, charsets and file name endings are compared in ASCII.
std::string ascii_lower(std::string_view text);
// An unsigned decimal number: one or more ASCII digits and nothing else (no sign, no blanks),
// at most `max`. Every such field of the program (ports, task numbers, indexes) reads this way.
std::optional<std::uint64_t>
parse_unsigned_decimal(std::string_view text, std::uint64_t max = std::numeric_limits<std::uint64_t>::max());

// YYYY-MM-DD (trimmed, pieces split at '-', optional '+', months 1..12, days 1..31 counting on
// past the month's end) to a day number from 1970-01-01; nullopt when the text is not a date.
std::optional<std::int64_t> parse_ymd(std::string_view text);
// A day number to YYYY-MM-DD, the year zero-padded to four characters.
std::string format_ymd(std::int64_t day);
// Today in UTC; a clock before 1970 counts as 1970-01-01.
std::string today_ymd();
// Whole seconds since 1970-01-01 UTC by the wall clock, never below 0.
std::int64_t unix_seconds_now();
// "YYYY-MM-DD HH:MM:SS" of a UTC instant.
std::string format_utc_timestamp(std::int64_t unix_seconds);

// ---------------------------------------------------------------- application folder and logs

// The running executable's folder, else the current folder, else ".". Computed on every call.
std::filesystem::path app_dir();
// <app_dir>/logs/startup.log as display text.
std::string startup_log_path_text();
// Appends "[YYYY-MM-DD HH:MM:SS] message\n" to the start-up log; failures are ignored.
void startup_log(std::string_view message);
// The same entry format into any log file, at a given instant; used by the start-up log and tests.
void append_log_entry(const std::filesystem::path& log_dir, std::string_view file_name, std::string_view stamp,
                      std::string_view message);

// The start-up's step for the settings files: notes once in the start-up log when the
// application folder cannot protect them, then copies them from the current folder where missing.
void migrate_config_files();
// Copies the settings files from `from` into `app` where missing, each created with `access`, and
// reports each copy on its own line.
void migrate_config_files(const std::filesystem::path& from, const std::filesystem::path& app,
                          std::ostream& report, FileAccess access = FileAccess::OwnerOnly);
// How the settings files in app can be written: readable by their owner alone, or, when `probe`
// (the platform's owner_only_protection_in) finds that the folder keeps no access rights, as the
// folder gives them; `log` is then told "не удалось защитить файлы настроек в {app}: {cause}".
using ProtectionProbe = std::function<std::expected<void, std::string>(const std::filesystem::path& folder)>;
FileAccess settings_file_access(const std::filesystem::path& app, const ProtectionProbe& probe,
                                const std::function<void(std::string_view)>& log);

// ---------------------------------------------------------------- strict JSON reading

// A parsed JSON value that keeps object members in order, repeated keys included, so each
// reader can decide whether a repeat is an error (records) or the later value wins (maps).
struct JsonValue {
    enum class Kind { Null, Bool, Negative, Unsigned, Float, String, Array, Object };
    // Declared here, defined with the reader: clang cannot complete the members' pair type
    // while the implicit ones are being formed.
    JsonValue();
    JsonValue(const JsonValue&);
    JsonValue(JsonValue&&) noexcept;
    JsonValue& operator=(const JsonValue&);
    JsonValue& operator=(JsonValue&&) noexcept;
    ~JsonValue();

    Kind kind = Kind::Null;
    bool boolean = false;
    std::int64_t negative = 0;  // Kind::Negative: integers below zero
    std::uint64_t unsigned_value = 0;
    double floating = 0;        // Kind::Float: fractions, exponents, integers beyond 64 bits
    std::string string;
    std::vector<JsonValue> items;
    std::vector<std::pair<std::string, JsonValue>> members;
};
// Exactly one JSON value followed only by white space; valid UTF-8; no byte-order mark;
// nesting deeper than 64 levels is refused. The error text is the parser's own.
[[nodiscard]] std::expected<JsonValue, std::string> parse_json_strict(std::string_view bytes);

// ---------------------------------------------------------------- mail settings and checkpoint

inline constexpr std::string_view kDefaultMailHost = "imap.yandex.ru";

struct MailSettings {
    std::string host{kDefaultMailHost};
    std::uint16_t port = 993;
    std::string user;
    std::string password;
    std::string mailbox = "INBOX";
    std::uint64_t limit = 20;
    std::string output_dir;
    bool auto_enabled = true;
    std::uint32_t auto_minutes = 60;

    bool operator==(const MailSettings&) const = default;
};

[[nodiscard]] std::expected<MailSettings, std::string> parse_mail_settings(std::string_view bytes);
std::string serialize_mail_settings(const MailSettings& settings);
// Never fails: a missing or unreadable file gives the defaults; then the load fixes apply.
MailSettings load_mail_settings(const std::filesystem::path& app);
[[nodiscard]] std::expected<void, std::string> save_mail_settings(const MailSettings& settings,
                                                                  const std::filesystem::path& app);

// The single output folder rule: trimmed; blank gives <app>/выписки; absolute stays; else joined.
std::filesystem::path output_dir_from_setting(std::string_view setting, const std::filesystem::path& app);
// The mail settings' folder as last saved in mail_config.json of app_dir().
std::filesystem::path mail_output_dir();

struct Checkpoint {
    std::map<std::string, std::uint32_t> last_uid;
};
[[nodiscard]] std::expected<Checkpoint, std::string> parse_checkpoint(std::string_view bytes);
std::string serialize_checkpoint(const Checkpoint& checkpoint);
// Reads <app>/mail_state.json; any failure gives nullopt.
std::optional<Checkpoint> load_checkpoint(const std::filesystem::path& app);
// Replaces <app>/mail_state.json; the error is "не удалось сохранить mail_state.json: {e}".
[[nodiscard]] std::expected<void, std::string> save_checkpoint(const Checkpoint& checkpoint,
                                                               const std::filesystem::path& app);

// ---------------------------------------------------------------- bank settings

// The bank's public hosts, all served on port 9443.
inline constexpr std::string_view kSberSsoHost = "sbi.sberbank.ru";
inline constexpr std::string_view kSberApiHost = "fintech.sberbank.ru";
inline constexpr std::string_view kSberTestApiHost = "iftfintech.testsbi.sberbank.ru";
inline constexpr std::string_view kSberPort = "9443";
inline constexpr std::string_view kSberSsoUrl = "https://sbi.sberbank.ru:9443";
inline constexpr std::string_view kDefaultAuthorizePath = "/ic/sso/api/v2/oauth/authorize";
inline constexpr std::string_view kDefaultTokenPath = "/ic/sbbid/api/v1/oauth/token";
inline constexpr std::string_view kDefaultScope = "openid GET_CLIENT_ACCOUNTS GET_STATEMENT_ACCOUNT FILES accounts";
inline constexpr std::string_view kDefaultRedirectUri = "https://localhost:28016";
inline constexpr std::string_view kDefaultClientId = "15648";

// One login to the bank API. Profile{} is the default login the system creates.
struct Profile {
    std::string title;
    std::string client_id{kDefaultClientId};
    std::string client_secret;
    std::string access_token;
    std::string refresh_token;
    std::vector<std::string> accounts;
    std::map<std::string, std::string> last_downloaded;
    std::map<std::string, std::string> open_dates;
    std::map<std::string, std::string> close_dates;

    // Trimmed title, else "client_id {id}", else "без названия".
    std::string display_title() const;
    bool operator==(const Profile&) const = default;
};

// Settings{} holds the built-in defaults used when sber_config.json is missing or unreadable.
struct Settings {
    std::string client_id;      // older single-login key, read only
    std::string client_secret;  // older single-login key, read only
    std::string redirect_uri{kDefaultRedirectUri};
    std::string scope{kDefaultScope};
    bool sandbox = true;
    std::string auth_url{kSberSsoUrl};
    std::string authorize_path{kDefaultAuthorizePath};
    std::string token_path{kDefaultTokenPath};
    std::vector<Profile> profiles{Profile{}};
    std::uint64_t active_profile = 0;
    std::string output_dir;
    bool skip_existing = true;
    bool use_broker = true;
    std::string broker_url;
    std::string broker_api_key;
    std::vector<std::string> selected_accounts;           // older key, read only
    std::map<std::string, std::string> last_downloaded;   // older key, read only
    std::string access_token;                             // older key, read only
    std::string refresh_token;                            // older key, read only

    // The strict reader of sber_config.json; the error says what made the file unreadable.
    [[nodiscard]] static std::expected<Settings, std::string> deserialize(std::string_view bytes);
    // The active login for change; appends the default login to an empty list and moves an
    // index past the end to the last login.
    Profile& active_profile_mut();
    bool operator==(const Settings&) const = default;
};

std::string serialize_sber_settings(const Settings& settings);
// Error text: "не удалось сохранить настройки: {e}".
[[nodiscard]] std::expected<void, std::string> save_sber_settings(const Settings& settings,
                                                                  const std::filesystem::path& app);
// Never fails: defaults, environment overrides, fix-ups, a valid active login, folding of older keys.
Settings load_sber_settings(const std::filesystem::path& app);
// True when sber_config.json exists and its bytes lack "profiles" (quotes included).
bool config_lacks_profiles(const std::filesystem::path& app);
// The bank side's statements folder; a blank setting falls back to mail_output_dir().
std::filesystem::path resolve_output_dir(const Settings& settings, const std::filesystem::path& app);

// ---------------------------------------------------------------- entry, dispatch and crash hook

inline constexpr std::string_view kProgramVersion = "0.1.0";
inline constexpr std::string_view kProgramName = "quarrow";

// The three modes' entries and the services the entry uses, injectable for tests.
struct ModeEntries {
    std::function<int(const std::vector<std::string>& args)> cli_main;
    std::function<std::expected<void, std::string>(std::string_view option)> run_mail_cli;
    // Opens the window and blocks for its life; hardware_acceleration false is the software retry.
    std::function<std::expected<void, std::string>(bool hardware_acceleration)> run_window;
    std::string window_run_call = "run_window";              // named in the closing log line
    std::string software_setting = "LIBGL_ALWAYS_SOFTWARE=1"; // named in the retry log line
    std::function<void(std::string_view)> log = [](std::string_view m) { startup_log(m); };
    std::function<void(std::string_view title, std::string_view text)> error_box;
    std::string log_path_text = startup_log_path_text();
    // The libraries' process-wide clean-up, called once the mode has returned and every job
    // thread has ended.
    std::function<void()> clean_up;
};

// Steps 7 to 13 of the start-up: picks the mode and returns the process exit code. Whatever the
// mode, it then waits for the job threads still running (after the window, the start-up log says
// how many) and calls the clean-up.
int dispatch_mode(const std::vector<std::string>& args, const ModeEntries& entries,
                  std::chrono::steady_clock::time_point start, std::ostream& error_stream);

// Window mode with its software-rendering retry; returns the final result of the window start.
std::expected<void, std::string> run_window_with_retry(const ModeEntries& entries);
void report_gui_start_error(const std::expected<void, std::string>& result, const ModeEntries& entries);

// Installs the process-wide hook (terminate handler) in front of the previous one.
void install_crash_hook();
// Logs "ПАНИКА: {info}", shows the box unless QUARROW_NO_DIALOG is present, then calls the
// previous hook when one is kept (the terminate road ends the process there).
void crash_hook(std::string_view info);
// The box text of a crash, and whether a box is shown at all.
std::string crash_box_text(std::string_view info);
bool crash_dialog_suppressed();

// "исключение {type}: {what}", the type named as in the source (std::runtime_error).
std::string describe_exception(const std::exception& error);

// Worker threads run their body inside this guard: whatever escapes is reported as a crash
// of that thread alone; the thread ends, its channel closes, and the window stays open.
void report_worker_panic(std::string_view where, std::string_view what);
template <class Body> void run_guarded(std::string_view where, Body&& body) noexcept {
    try {
        std::forward<Body>(body)();
    } catch (const std::exception& error) {
        report_worker_panic(where, describe_exception(error));
    } catch (...) {
        report_worker_panic(where, "неизвестное исключение");
    }
}

// ---------------------------------------------------------------- job threads

// Every background job runs on a thread started here, its body inside run_guarded. The process
// joins them all (wait_for_job_threads) before it cleans up the libraries they use, so no job is
// cut off mid-filing and none races the clean-up. Throws std::system_error when the system
// refuses a thread; the body (and any channel end in it) is destroyed then.
void start_job_thread(std::string_view where, std::move_only_function<void()> body);
// Joins every job thread started so far. Before it blocks on jobs still running, it hands their
// number to `waiting` (not called when none runs). Returns that number.
std::size_t wait_for_job_threads(const std::function<void(std::size_t running)>& waiting = {});
