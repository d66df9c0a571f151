#pragma once
// The bank's business API: the client with its certificate and extra roots, user and account
// information, statement order, polling, download and filing, the direct download job and the
// events of every bank-side job. Filing itself belongs to the statements module.

#include "platform/channel.hpp"
#include "platform/http_client.hpp"
#include "platform/platform.hpp"
#include "settings/settings.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// ---------------------------------------------------------------- records and events

// One account of a login, as the bank API or the broker lists it.
struct BankAccount {
    std::string number; // trimmed, never empty
    std::string name;
    std::optional<std::string> open_date;  // as the bank wrote it, trimmed
    std::optional<std::string> close_date;
    bool operator==(const BankAccount&) const = default;
};

// A finished broker login (carried by ApiEvent::BrokerLoginDone).
struct BrokerLogin {
    std::optional<std::uint64_t> expires_in;
    std::string access_token;
    std::optional<std::string> refresh_token;
    std::string title;
    std::vector<std::string> accounts;
    bool operator==(const BrokerLogin&) const = default;
};

// One statement to fetch.
struct DownloadTask {
    std::string account;
    std::string date; // YYYY-MM-DD
    std::size_t profile_index = 0;
    bool operator==(const DownloadTask&) const = default;
};

// The events of every bank-side job (logins and download runs), read as ApiEvent::Saved, ...
struct ApiEvent {
    struct OpenUrl {
        std::string url;
    };
    struct LoginDone {
        std::string access_token;
        std::optional<std::string> refresh_token;
    };
    struct BankTask {
        std::uint64_t task_id = 0;
    };
    struct Saved {
        std::filesystem::path path;
    };
    struct Failed {
        std::string label;
        std::string error;
    };
    struct Skipped {
        std::string text;
    };
    struct BrokerLoginDone {
        BrokerLogin login;
    };
    // The summary of a download run, always its last event.
    struct Done {
        std::vector<std::filesystem::path> files;
        std::uint64_t downloaded = 0;
        std::uint64_t skipped = 0;
        std::uint64_t errors = 0;
    };
    struct Status {
        std::string text;
    };
    struct Error {
        std::string text;
    };
    std::variant<OpenUrl, LoginDone, BankTask, Saved, Failed, Skipped, BrokerLoginDone, Done, Status, Error> value;
};

// ---------------------------------------------------------------- the client

// What a client takes from its surroundings. The program keeps the defaults (the real bank,
// app_dir(), the process environment, the bank's pacing); tests point it at a fake bank.
struct SberEnvironment {
    std::optional<std::string> api_base;      // replaces the bank's API address
    std::optional<std::filesystem::path> app; // replaces app_dir() in the certificate search
    std::function<std::optional<std::string>(const char* name)> env = env_var;
    std::chrono::milliseconds poll_pause = std::chrono::seconds(2); // between statement polls
    std::chrono::milliseconds timeout = std::chrono::seconds(90);   // per request
    // A download link may lead to any host: no answer may make us hold more than this.
    std::uint64_t max_body_bytes = 256ull * 1024 * 1024;
};

struct SberTokens {
    std::string access_token;
    std::optional<std::string> refresh_token;
};

// The bank's token answer.
struct Resp {
    std::string access_token;
    std::optional<std::string> refresh_token;
    std::optional<std::uint64_t> expires_in;
};

// A login page address and the state value it carries.
struct AuthorizeUrl {
    std::string url;
    std::string state;
};

struct SberUserInfo {
    std::string title;
    std::vector<BankAccount> accounts;
};

// Built once from the settings and never changed; copies are cheap and share the HTTP client
// (one certificate, one connection per thread), so jobs get copies.
struct SberClient {
    std::string access_token;                 // trimmed; blank means not signed in
    std::optional<std::string> refresh_token; // trimmed; absent when blank
    std::string auth_base;                    // login service: the settings' auth_url, else the bank's SSO
    std::string api_base;                     // bank API, test or production host, no trailing slash
    std::string client_id;
    std::string client_secret;
    std::string redirect_uri;
    std::string scope;
    std::string authorize_path;
    std::string token_path;
    std::optional<std::filesystem::path> cert_path; // the certificate file chosen, loaded or not
    std::optional<std::string> cert_error;          // why the chosen certificate is not in use
    HttpClient http;
    std::chrono::milliseconds poll_pause = std::chrono::seconds(2);

    // Fails only over the extra roots and the HTTP client; certificate trouble is recorded in
    // cert_error. An empty password falls back to SBER_CERT_PASSWORD.
    [[nodiscard]] static std::expected<SberClient, std::string>
    create(const Settings& settings, std::optional<std::string> cert_password,
           const SberEnvironment& environment = {});
    // From sber_config.json of the application folder, without a password.
    [[nodiscard]] static std::expected<SberClient, std::string> from_app_dir();

    // The tokens, or "токены не заданы — …" when the access token is blank.
    [[nodiscard]] std::expected<SberTokens, std::string> tokens() const;
    bool has_tokens() const;
    bool cert_loaded() const { return cert_path && !cert_error; }

    // Asked on the login service; the title is "{org} — {person}" or its fallbacks.
    [[nodiscard]] std::expected<SberUserInfo, std::string> user_info() const;
    // Asked on the bank API.
    [[nodiscard]] std::expected<std::vector<BankAccount>, std::string> client_info() const;

    // The bank's login page with a fresh random nonce and state. It holds no secret: the client
    // secret goes only into the token request.
    AuthorizeUrl authorize_url() const;
    // Exchanges an authorization code at the API host's fixed token path.
    [[nodiscard]] std::expected<Resp, std::string> exchange_code(std::string_view code) const;

    // Orders, polls, downloads and files one statement; reports progress on events (a failed
    // send is ignored). The result is the paths where the statement now lies.
    [[nodiscard]] std::expected<std::vector<std::filesystem::path>, std::string>
    download_statement(const Sender<ApiEvent>& events, std::string_view account, std::string_view date,
                       const std::filesystem::path& out_dir) const;
};

// The single header Authorization: Bearer {token}; an error text for a token that no header
// can carry (a control character), never the token itself.
[[nodiscard]] std::expected<HttpHeaders, std::string> bearer_headers(std::string_view access_token);

// The error text of a bank answer outside 200..299: the mTLS hint for 495 or a body naming the
// missing certificate, else "{path}: HTTP {status text} {body}".
std::string http_error_text(std::string_view path, std::uint16_t status, std::string_view body);

// The answer's body as text: decoded by the charset its Content-Type names (UTF-8 when it names
// none, or one we cannot read), invalid sequences replaced. The bank's and the broker's error
// texts and text answers are all read through it.
std::string answer_text(const HttpResponse& response);

// ---------------------------------------------------------------- accounts

// The bank's account list at "accounts" (or "claims"."accounts"), leniently; never fails.
std::vector<BankAccount> parse_accounts_json(const JsonValue& answer);
std::vector<std::string> non_empty_values(std::initializer_list<std::string_view> values);

// ---------------------------------------------------------------- statements

// The first of the five names under which a statement of that date and account may already
// lie in the output folder; nothing is created or read.
std::optional<std::filesystem::path> find_existing_statement(const std::filesystem::path& out_dir,
                                                             std::string_view date, std::string_view account);

// Counts one task's download in the run's summary and reports it: ApiEvent::Failed with the
// label, or one ApiEvent::Saved per filed path. Shared by the direct and the broker runs.
void report_task_download(const Sender<ApiEvent>& events, ApiEvent::Done& summary, const std::string& label,
                          std::expected<std::vector<std::filesystem::path>, std::string> saved);

// Starts the direct download run in a thread of its own and returns its events at once. One
// client is built per login and run; a build that fails is tried again by the next task.
Receiver<ApiEvent> spawn_statement_job(Settings settings, std::string cert_password,
                                       std::vector<DownloadTask> tasks, bool skip_existing,
                                       std::filesystem::path out_dir, SberEnvironment environment = {});

// ---------------------------------------------------------------- OAuth login

// The browser login's waiting: the listener is asked this often whether the code has come, and
// the login gives up after the deadline. Browsers open spare connections to an address they are
// about to load and may send nothing on them: a connection without a request within
// request_wait is dropped and the listener takes the next one.
struct LoginPacing {
    std::chrono::milliseconds slice = std::chrono::milliseconds(250);
    std::chrono::milliseconds deadline = std::chrono::seconds(300);
    std::chrono::milliseconds request_wait = std::chrono::seconds(5);
};

// Starts the browser login in a thread of its own: OpenUrl, then Status and LoginDone, or Error.
// The receiver opens the browser and stores the tokens. Dropping the receiver ends the login.
Receiver<ApiEvent> spawn_login_job(SberClient client, LoginPacing pacing = {});
void login_job(const SberClient& client, const Sender<ApiEvent>& events, LoginPacing pacing = {});

// The port of a redirect address ("…:9000/cb" gives 9000); 28016 when it names none.
std::uint16_t redirect_port(std::string_view redirect_uri);

// Listens on 127.0.0.1:{port} in a thread of its own and waits for the bank's redirect, until
// the deadline or until `abandoned` says nobody waits any more. The listener has let the port
// go when this returns, however the wait ended.
[[nodiscard]] std::expected<std::string, std::string>
wait_for_auth_code(std::uint16_t port, std::string expected_state, LoginPacing pacing = {},
                   const std::function<bool()>& abandoned = {});
// The listener's thread body: connections until one brings a request, then one answer page and
// one text sent (the code, or an error text beginning "не удалось", "банк вернул" or
// "в redirect"). Asked to stop, it closes and sends nothing.
void redirect_listener(std::uint16_t port, const std::string& expected_state,
                       const Sender<std::string>& result, LoginPacing pacing = {}, std::stop_token stop = {});

// The code of a redirect address pasted by the user.
[[nodiscard]] std::expected<std::string, std::string>
parse_pasted_redirect(std::string_view text, std::optional<std::string_view> expected_state);

// The percent-decoded value of the first query parameter of that key; the raw value when the
// decoded bytes are not UTF-8.
std::optional<std::string> url_query_param(std::string_view url, std::string_view key);

// The token answer, read strictly: any key twice, or a known key of the wrong type, is an error.
[[nodiscard]] std::expected<Resp, std::string> parse_token_answer(std::string_view body);
