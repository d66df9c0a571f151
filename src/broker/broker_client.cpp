// The broker client: its address rules, headers, requests and the lenient reading of answers.
#include "broker/broker_internal.hpp"

#include <nlohmann/json.hpp>

namespace broker_detail {

namespace {

// A statement or a JSON answer is far below this; a hostile server cannot make us hold more.
constexpr std::uint64_t kMaxBodyBytes = 256ull * 1024 * 1024;

bool header_can_carry(std::string_view value) {
    for (unsigned char c : value)
        if (!is_header_value_byte(c)) return false;
    return true;
}

} // namespace

HttpHeaders broker_key_headers(std::string_view api_key) {
    HttpHeaders headers;
    if (!api_key.empty() && header_can_carry(api_key)) headers.push_back({std::string(kApiKeyHeader), std::string(api_key)});
    return headers;
}

HttpHeaders broker_auth_headers(std::string_view api_key, std::string_view access_token) {
    HttpHeaders headers = broker_key_headers(api_key);
    std::string value = "Bearer " + std::string(access_token);
    if (header_can_carry(value)) headers.push_back({"Authorization", std::move(value)});
    return headers;
}

std::expected<HttpResponse, std::string> send_checked(const BrokerClient& client, const HttpRequest& request,
                                                      std::string_view context) {
    auto response = client.http.send(request);
    if (!response) return std::unexpected(std::string(context) + ": " + response.error());
    if (response->status < 200 || response->status > 299)
        return std::unexpected(broker_http_error_text(context, response->status, answer_text(*response)));
    return std::move(*response);
}

std::expected<JsonValue, std::string> send_for_json(const BrokerClient& client, const HttpRequest& request,
                                                    std::string_view context, std::string_view json_prefix) {
    auto response = send_checked(client, request, context);
    if (!response) return std::unexpected(response.error());
    auto json = parse_json_strict(answer_text(*response));
    if (!json) return std::unexpected(std::string(json_prefix) + ": " + json.error());
    return std::move(*json);
}

const JsonValue* member(const JsonValue& object, std::string_view key) {
    if (object.kind != JsonValue::Kind::Object) return nullptr;
    const JsonValue* found = nullptr;
    for (const auto& [name, value] : object.members)
        if (name == key) found = &value;
    return found;
}

std::optional<std::string> text_field(const JsonValue& object, std::string_view key) {
    const JsonValue* value = member(object, key);
    if (!value || value->kind != JsonValue::Kind::String) return std::nullopt;
    return value->string;
}

bool flag_field(const JsonValue& object, std::string_view key) {
    const JsonValue* value = member(object, key);
    return value && value->kind == JsonValue::Kind::Bool && value->boolean;
}

std::optional<std::uint64_t> number_field(const JsonValue& object, std::string_view key) {
    const JsonValue* value = member(object, key);
    if (!value || value->kind != JsonValue::Kind::Unsigned) return std::nullopt;
    return value->unsigned_value;
}

} // namespace broker_detail

using namespace broker_detail;

namespace {

// Account numbers of a login's list; an entry without a text "account_number" is passed over.
std::vector<std::string> collect_account_numbers(const JsonValue& list) {
    std::vector<std::string> numbers;
    if (list.kind != JsonValue::Kind::Array) return numbers;
    for (const auto& entry : list.items)
        if (auto number = text_field(entry, "account_number")) numbers.push_back(std::move(*number));
    return numbers;
}

std::optional<std::string> trimmed_date(const JsonValue& entry, std::string_view key) {
    auto text = text_field(entry, key);
    if (!text) return std::nullopt;
    std::string_view trimmed = trim_unicode(*text);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

// The http:// exception is for a broker on this computer only. An authority with user
// information ("http://localhost:1@elsewhere") names another host, so it is refused.
bool is_local_http(std::string_view address) {
    constexpr std::string_view kScheme = "http://";
    if (!address.starts_with(kScheme)) return false;
    std::string_view rest = address.substr(kScheme.size());
    std::string_view host = rest.substr(0, rest.find_first_of(":/"));
    std::string_view authority = rest.substr(0, rest.find('/'));
    return host == "localhost" && authority.find('@') == std::string_view::npos;
}

} // namespace

std::string broker_http_error_text(std::string_view context, std::uint16_t status, std::string_view body) {
    if (status == 401) return std::string(context) + ": брокер отклонил X-Api-Key (401)";
    return std::string(context) + ": HTTP " + http_status_text(status) + " " + std::string(body);
}

std::expected<BrokerClient, std::string> BrokerClient::create(std::string_view base_url, std::string_view api_key,
                                                              BrokerPacing pacing) {
    std::string_view address = trim_unicode(base_url);
    while (address.ends_with('/')) address.remove_suffix(1);
    if (address.empty()) return std::unexpected(std::string("не задан адрес сервиса"));
    if (!address.starts_with("https://") && !is_local_http(address))
        return std::unexpected(std::string("адрес должен начинаться с https:// (или http:// для localhost)"));
    HttpClientOptions options;
    options.timeout = pacing.timeout;
    options.max_body_bytes = kMaxBodyBytes;
    auto http = HttpClient::create(std::move(options));
    if (!http) return std::unexpected("HTTP-клиент: " + http.error());
    return BrokerClient{std::string(address), std::string(trim_unicode(api_key)), std::move(*http), pacing.poll_pause};
}

std::expected<BrokerStatus, std::string> BrokerClient::status() const {
    auto answer = send_for_json(*this, http_get(base_url + "/api/v1/status", {}, broker_key_headers(api_key)),
                                "статус сервиса", "статус");
    if (!answer) return std::unexpected(answer.error());
    return BrokerStatus{
        .service = text_field(*answer, "service").value_or(""),
        .version = text_field(*answer, "version").value_or(""),
        .redirect_uri = text_field(*answer, "redirect_uri").value_or(""),
        .client_id = text_field(*answer, "client_id").value_or(""),
        .sandbox = flag_field(*answer, "sandbox"),
        .api_base = text_field(*answer, "api_base").value_or(""),
        .cert_loaded = flag_field(*answer, "cert_loaded"),
        .cert_password_set = flag_field(*answer, "cert_password_set"),
        .cert_error = text_field(*answer, "cert_error"),
    };
}

std::expected<DeviceStart, std::string> BrokerClient::device_start() const {
    auto answer =
        send_for_json(*this, http_post_empty(base_url + "/api/v1/device/start", broker_key_headers(api_key)), "вход", "вход");
    if (!answer) return std::unexpected(answer.error());
    return DeviceStart{
        .device_code = text_field(*answer, "device_code").value_or(""),
        .verification_uri = text_field(*answer, "verification_uri").value_or(""),
        .expires_in = number_field(*answer, "expires_in").value_or(600),
    };
}

std::expected<DevicePoll, std::string> BrokerClient::device_poll(std::string_view device_code) const {
    std::string body = nlohmann::json{{"device_code", device_code}}.dump(-1, ' ', false,
                                                                          nlohmann::json::error_handler_t::replace);
    auto answer = send_for_json(
        *this, http_post_json(base_url + "/api/v1/device/poll", std::move(body), broker_key_headers(api_key)),
        "опрос входа", "опрос");
    if (!answer) return std::unexpected(answer.error());
    if (text_field(*answer, "status") != "done") return DevicePoll{DevicePoll::Pending{}};
    BrokerLogin login{
        .expires_in = number_field(*answer, "expires_in"),
        .access_token = text_field(*answer, "access_token").value_or(""),
        .refresh_token = text_field(*answer, "refresh_token"),
        .title = {},
        .accounts = {},
    };
    if (const JsonValue* profile = member(*answer, "profile")) {
        login.title = text_field(*profile, "title").value_or("");
        if (const JsonValue* accounts = member(*profile, "accounts")) login.accounts = collect_account_numbers(*accounts);
    }
    return DevicePoll{DevicePoll::Done{std::move(login)}};
}

std::expected<std::vector<BankAccount>, std::string> BrokerClient::list_accounts(std::string_view access_token) const {
    auto answer = send_for_json(
        *this, http_get(base_url + "/api/v1/accounts", {}, broker_auth_headers(api_key, access_token)), "счета", "счета");
    if (!answer) return std::unexpected(answer.error());
    std::vector<BankAccount> accounts;
    const JsonValue* list = member(*answer, "accounts");
    if (!list || list->kind != JsonValue::Kind::Array) return accounts;
    for (const auto& entry : list->items) {
        auto number = text_field(entry, "account_number");
        if (!number || number->empty()) continue;
        std::string name = text_field(entry, "name").value_or(*number);
        accounts.push_back({std::move(*number), std::move(name), trimmed_date(entry, "open_date"),
                            trimmed_date(entry, "close_date")});
    }
    return accounts;
}
