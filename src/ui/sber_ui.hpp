#pragma once
// The bank side of the window: the state of the accounts tab and the bank statements tab, and
// every decision they make. Nothing here calls the GUI toolkit; the tabs bind widgets to these
// fields and call these operations.

#include "broker/broker.hpp"
#include "platform/channel.hpp"
#include "platform/desktop.hpp"
#include "sber/sber.hpp"
#include "settings/settings.hpp"
#include "ui/download_plan.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What the bank side takes from its surroundings. The window keeps the defaults (the real bank,
// the broker's pacing, the default browser); tests point it at fake servers.
struct SberUiEnvironment {
    SberEnvironment sber; // every bank client of the window and the direct download run
    BrokerPacing broker;  // every broker client of the window
    BrokerLoginPacing broker_login;
    LoginPacing login;
    std::function<std::expected<void, std::string>(std::string_view url)> open_url = ::open_url;
};

struct TaskError {
    std::string label;
    std::string error;
    bool operator==(const TaskError&) const = default;
};

// One check box of the statements tab's account list.
struct AccountChoice {
    std::string number;
    std::string caption;
    bool ticked = false;
    bool operator==(const AccountChoice&) const = default;
};

struct SberUi {
    std::optional<SberClient> client;
    std::optional<Receiver<ApiEvent>> login_rx;
    std::optional<Receiver<ApiEvent>> download_rx;
    std::string status;
    std::string cert_password;
    Settings settings;
    std::string access_token_input;
    std::string refresh_token_input;
    std::string pasted_redirect;
    std::vector<BankAccount> bank_accounts;
    std::string one_date;
    std::string period_from;
    std::string period_to;
    std::string start_date;
    std::string new_account_input;
    std::vector<std::string> skipped;
    std::vector<DownloadTask> job_tasks;
    std::vector<std::filesystem::path> files;
    std::vector<TaskError> task_errors;
    std::optional<std::string> login_link;
    std::optional<std::string> error;
    std::optional<std::filesystem::path> cert_path;
    std::optional<std::string> cert_error;
    std::optional<BrokerStatus> broker_status;
    std::optional<std::filesystem::path> last_saved;
    std::uint32_t saved_count = 0;
    bool has_tokens = false;
    bool cert_ok = false;
    bool all_profiles = true;
    bool busy = false;
    std::uint8_t mode = kPlanSinceLastDownload;
    // The folder that holds sber_config.json: the application folder in the window.
    std::filesystem::path app;
    SberUiEnvironment environment;

    // The client from sber_config.json (its failure is dropped unseen), the settings loaded and
    // re-saved at once when the file still has the single-login form, the dates set to today.
    explicit SberUi(std::filesystem::path app_folder, SberUiEnvironment surroundings = {});

    void rebuild_client();
    void save_settings();
    // Writes sber_config.json only; a failure goes to error. False when it failed.
    bool store_settings();
    void start_login();
    // Asks the server's status on this thread first; starts nothing while it has no bank certificate.
    void start_broker_login();
    void fetch_user_info();
    void refresh_accounts();
    // Takes every waiting event of both jobs without blocking, the login's first.
    void poll_jobs();

    // The accounts tab.
    void add_profile();
    void add_profile_and_login();
    void select_profile(std::size_t index);
    void remove_profile(std::size_t index);
    void check_broker_server();
    // The server's page in the browser; a failure is one line on the error output only.
    void open_broker_page() const;
    void redeem_pasted_redirect();
    void sign_out();
    void save_manual_tokens();

    // The bank statements tab.
    void choose_profile(std::size_t index); // the login choice: only another login counts
    // Changes the active login's accounts in memory; the tab stores them once per frame.
    void set_account_ticked(const std::string& number, bool ticked);
    void add_typed_account();
    void clear_accounts();
    DownloadPlan plan(std::string_view today) const;
    void start_download(const DownloadPlan& plan);
    std::filesystem::path output_folder() const;
    // The output folder, created with its parents for the file manager; a failure is not shown.
    std::filesystem::path make_output_folder() const;

    // The active login, or the default login where the index names none.
    const Profile& active_profile() const;

private:
    [[nodiscard]] std::expected<BrokerClient, std::string> broker_client() const;
    [[nodiscard]] std::expected<std::vector<BankAccount>, std::string> list_accounts() const;
    void complete_login(std::string done_status);
    void raise_last_downloads();
    void apply(ApiEvent& event);
};

// The login choice's items: each display title, " (нет входа)" after a login without a token.
std::vector<std::string> profile_choice_labels(const Settings& settings);
// The bank's accounts in its order, then the ticked numbers it does not list.
std::vector<AccountChoice> account_checklist(const std::vector<BankAccount>& bank_accounts, const Profile& login);
// The texts of `texts` that `known` lacks, in their order.
std::vector<std::string> strings_missing_from(const std::vector<std::string>& texts,
                                              const std::vector<BankAccount>& known);
// 20 ASCII digits once trimmed.
bool is_typed_account_number(std::string_view text);
// The grey line under the download button.
std::string download_plan_line(const DownloadPlan& plan);
// A file name as a line of the results: invalid bytes as U+FFFD, empty without a file name.
std::string file_name_line(const std::filesystem::path& path);
// Whether a filed path is the statement of that task: its date folder and account in the name.
bool file_belongs_to(const std::filesystem::path& path, const DownloadTask& task);

// The error lines shown at most; the rest are counted.
inline constexpr std::size_t kShownTaskErrors = 10;
struct TaskErrorLines {
    std::vector<std::string> shown; // "{label}: {error}"
    std::optional<std::string> more; // "…и ещё {n} ошибок"
};
TaskErrorLines task_error_lines(const std::vector<TaskError>& errors);
