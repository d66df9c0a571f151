// User information and the account list of a login.
#include "sber/sber_internal.hpp"

const JsonValue* json_member(const JsonValue& object, std::string_view key) {
    if (object.kind != JsonValue::Kind::Object) return nullptr;
    for (const auto& [name, value] : object.members)
        if (name == key) return &value;
    return nullptr;
}

std::optional<std::string> json_text(const JsonValue& object, std::string_view key) {
    const JsonValue* value = json_member(object, key);
    if (!value || value->kind != JsonValue::Kind::String) return std::nullopt;
    return std::string(trim_unicode(value->string));
}

std::expected<JsonValue, std::string> get_json_trying_paths(const SberClient& client, std::string_view base,
                                                            std::initializer_list<std::string_view> paths) {
    auto tokens = client.tokens();
    if (!tokens) return std::unexpected(tokens.error());
    auto headers = bearer_headers(tokens->access_token);
    if (!headers) return std::unexpected(headers.error());
    std::string remembered;
    for (auto path : paths) {
        auto response = client.http.send(http_get(std::string(base) + std::string(path), {}, *headers));
        if (!response) {
            remembered = "GET " + std::string(path) + ": " + response.error();
            continue;
        }
        if (response->status >= 200 && response->status <= 299) {
            auto json = parse_json_strict(response->body);
            if (!json) return std::unexpected(std::string(path) + ": " + json.error());
            return std::move(*json);
        }
        remembered = http_error_text(path, response->status, answer_text(*response));
        if (response->status != 404) return std::unexpected(remembered);
    }
    return std::unexpected(remembered);
}

namespace {

// The first of the keys that is present decides, whatever its value: its trimmed text, or
// empty when it is not a text.
std::string first_present_text(const JsonValue& object, std::initializer_list<std::string_view> keys) {
    for (auto key : keys)
        if (json_member(object, key)) return json_text(object, key).value_or("");
    return {};
}

// The first of the keys whose value is a text (a blank one included) decides; blank is absent.
std::optional<std::string> first_text_date(const JsonValue& object, std::initializer_list<std::string_view> keys) {
    for (auto key : keys)
        if (auto text = json_text(object, key)) return text->empty() ? std::nullopt : text;
    return std::nullopt;
}

std::string first_non_empty_text(const JsonValue& object, std::initializer_list<std::string_view> keys) {
    for (auto key : keys)
        if (auto text = json_text(object, key); text && !text->empty()) return *text;
    return {};
}

std::string user_title(const JsonValue& answer) {
    std::string organisation =
        first_non_empty_text(answer, {"OrgName", "orgName", "orgShortName", "orgFullName", "orgJuridicalName"});
    auto text_of = [&](std::string_view key) { return json_text(answer, key).value_or(""); };
    std::string last = text_of("lastName"), first = text_of("firstName"), middle = text_of("middleName");
    std::string person;
    for (const auto& part : non_empty_values({last, first, middle})) person += (person.empty() ? "" : " ") + part;
    if (person.empty()) person = first_non_empty_text(answer, {"name", "userPosition"});
    if (!organisation.empty() && !person.empty()) return organisation + " — " + person;
    if (!organisation.empty()) return organisation;
    if (!person.empty()) return person;
    std::string id = first_non_empty_text(answer, {"sub", "sid2", "email"});
    return id.empty() ? "аккаунт СберБизнес ID" : id;
}

} // namespace

std::vector<std::string> non_empty_values(std::initializer_list<std::string_view> values) {
    std::vector<std::string> kept;
    for (auto value : values)
        if (!value.empty()) kept.emplace_back(value);
    return kept;
}

std::vector<BankAccount> parse_accounts_json(const JsonValue& answer) {
    const JsonValue* list = json_member(answer, "accounts");
    if (!list || list->kind != JsonValue::Kind::Array) {
        const JsonValue* claims = json_member(answer, "claims");
        list = claims ? json_member(*claims, "accounts") : nullptr;
    }
    std::vector<BankAccount> accounts;
    if (!list || list->kind != JsonValue::Kind::Array) return accounts;
    for (const auto& item : list->items) {
        std::string number = first_present_text(item, {"accountNumber", "number", "account"});
        if (number.empty()) continue;
        std::string name = first_present_text(item, {"alias", "name", "accountName"});
        if (name.empty()) {
            const JsonValue* currency = json_member(item, "currency");
            bool has_currency = currency && currency->kind == JsonValue::Kind::String && !currency->string.empty();
            name = has_currency ? number + " (" + currency->string + ")" : number;
        }
        accounts.push_back({std::move(number), std::move(name), first_text_date(item, {"openDate", "open_date"}),
                            first_text_date(item, {"closeDate", "close_date"})});
    }
    return accounts;
}

std::expected<SberUserInfo, std::string> SberClient::user_info() const {
    auto answer = get_json_trying_paths(*this, auth_base,
                                        {"/ic/sso/api/v2/oauth/user-info", "/ic/sso/api/v1/oauth/user-info",
                                         "/fintech/api/v1/oauth/user-info", "/fintech/api/v2/oauth/user-info"});
    if (!answer) return std::unexpected(answer.error());
    return SberUserInfo{user_title(*answer), parse_accounts_json(*answer)};
}

std::expected<std::vector<BankAccount>, std::string> SberClient::client_info() const {
    auto answer = get_json_trying_paths(*this, api_base, {"/fintech/api/v1/client-info", "/fintech/api/v2/client-info"});
    if (!answer) return std::unexpected(answer.error());
    return parse_accounts_json(*answer);
}
