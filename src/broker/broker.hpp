#pragma once
// The broker server's client (a server that holds the bank certificate for us and speaks a small
// JSON API guarded by an API key), its device-style login job and its statement download run.
// Filing belongs to the statements module, the event and task types to the bank module.

#include "platform/channel.hpp"
#include "platform/http_client.hpp"
#include "sber/sber.hpp"
#include "settings/settings.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

struct BrokerStatus {
    std::string service;
    std::string version;
    std::string redirect_uri;
    std::string client_id;
    bool sandbox = false;
    std::string api_base;
    bool cert_loaded = false; // the server can call the bank
    bool cert_password_set = false;
    std::optional<std::string> cert_error;
    bool operator==(const BrokerStatus&) const = default;
};

struct DeviceStart {
    std::string device_code;
    std::string verification_uri; // the page the user opens
    std::uint64_t expires_in = 600;
    bool operator==(const DeviceStart&) const = default;
};

// Read as DevicePoll::Pending, DevicePoll::Done.
struct DevicePoll {
    struct Pending {};
    struct Done {
        BrokerLogin login;
    };
    std::variant<Pending, Done> value;
};

// The broker's pacing: the pause between polls of a statement or a login, and the time-out of
// one request. The program keeps the defaults; tests shorten them.
struct BrokerPacing {
    std::chrono::milliseconds poll_pause = std::chrono::seconds(2);
    std::chrono::milliseconds timeout = std::chrono::seconds(120);
};

// A plain value; each thread builds or receives its own.
struct BrokerClient {
    std::string base_url; // trimmed, no trailing "/", https:// or http://localhost
    std::string api_key;  // trimmed, may be empty
    HttpClient http;
    std::chrono::milliseconds poll_pause = std::chrono::seconds(2);

    // "не задан адрес сервиса", "адрес должен начинаться с https:// (или http:// для localhost)"
    // or "HTTP-клиент: {e}".
    [[nodiscard]] static std::expected<BrokerClient, std::string> create(std::string_view base_url,
                                                                         std::string_view api_key,
                                                                         BrokerPacing pacing = {});

    [[nodiscard]] std::expected<BrokerStatus, std::string> status() const;
    [[nodiscard]] std::expected<DeviceStart, std::string> device_start() const;
    [[nodiscard]] std::expected<DevicePoll, std::string> device_poll(std::string_view device_code) const;
    [[nodiscard]] std::expected<std::vector<BankAccount>, std::string> list_accounts(std::string_view access_token) const;
    // Orders, polls (at most 90 times), downloads and files one statement; a download without a
    // 1C statement is stored unchanged as <date>/Сбербанк_<account>.<zip|txt>. Sends BankTask and
    // Status events (a failed send is ignored) and returns the filed paths.
    [[nodiscard]] std::expected<std::vector<std::filesystem::path>, std::string>
    order_statement(const Sender<ApiEvent>& events, std::string_view access_token, std::string_view account,
                    std::string_view date, const std::filesystem::path& out_dir) const;
};

// "{context}: брокер отклонил X-Api-Key (401)" or "{context}: HTTP {status text} {body}".
std::string broker_http_error_text(std::string_view context, std::uint16_t status, std::string_view body);

// ---------------------------------------------------------------- jobs

// The device login's waiting: the pause between polls and the shortest wait for the user
// whatever the broker's offer says.
struct BrokerLoginPacing {
    std::chrono::milliseconds poll_pause = std::chrono::seconds(2);
    std::chrono::milliseconds shortest_wait = std::chrono::seconds(60);
};

// How long the login waits for an offer of that many seconds: at least the shortest wait, and
// bounded so that no offer can overflow the clock.
std::chrono::milliseconds broker_login_wait(std::uint64_t expires_in, std::chrono::milliseconds shortest_wait);

// Thread body of the device login: OpenUrl and Status, then BrokerLoginDone or Error.
void broker_login_job(const BrokerClient& client, const Sender<ApiEvent>& events, BrokerLoginPacing pacing = {});

// What a broker download run says: the window's run and the command line's differ in wording.
struct BrokerRunWording {
    std::string label_separator;  // between "{n}/{total}" and " [{title}]"
    std::string no_token;         // the failure of a task whose login has no token
    bool skipped_by_name = false; // "уже есть ({file name})" rather than "уже есть {path}"
};
// The window's wording: "1/3: [title] …", "нет токена — войдите в этот аккаунт", "(file name)".
BrokerRunWording window_broker_wording();

// One statement per task, in order, through the broker; always ends with ApiEvent::Done.
void run_broker_statements(const BrokerClient& client, const std::vector<Profile>& profiles,
                           const std::vector<DownloadTask>& tasks, bool skip_existing,
                           const std::filesystem::path& out_dir, const Sender<ApiEvent>& events,
                           const BrokerRunWording& wording);

// The window's broker download run in a thread of its own; only the settings' logins go along.
Receiver<ApiEvent> spawn_broker_statement_job(BrokerClient client, const Settings& settings,
                                              std::vector<DownloadTask> tasks, bool skip_existing,
                                              std::filesystem::path out_dir);
void broker_statement_job(const BrokerClient& client, const std::vector<Profile>& profiles,
                          const std::vector<DownloadTask>& tasks, bool skip_existing,
                          const std::filesystem::path& out_dir, const Sender<ApiEvent>& events);
