// sber_config.json: the strict reader, the exact writer, the load with its environment
// overrides, fix-ups and folding of the older single-login keys.
#include "platform/platform.hpp"
#include "settings/json_fields.hpp"
#include "settings/settings.hpp"

#include <nlohmann/json.hpp>

namespace fs = std::filesystem;

namespace {

template <class T> bool store(std::expected<T, std::string> result, T& field, std::string& error) {
    if (!result) {
        error = result.error();
        return false;
    }
    field = std::move(*result);
    return true;
}

std::expected<Profile, std::string> read_profile(const JsonValue& value) {
    auto members = json_fields::known_members(value, {"title", "client_id", "client_secret", "access_token",
                                                      "refresh_token", "accounts", "last_downloaded",
                                                      "open_dates", "close_dates"});
    if (!members) return std::unexpected(members.error());
    Profile profile;
    profile.client_id.clear(); // a missing key is the empty text, not the default login's identifier
    std::string error;
    for (const auto& [key, member] : *members) {
        bool ok = true;
        if (key == "title") ok = store(json_fields::text(key, *member), profile.title, error);
        else if (key == "client_id") ok = store(json_fields::text(key, *member), profile.client_id, error);
        else if (key == "client_secret") ok = store(json_fields::text(key, *member), profile.client_secret, error);
        else if (key == "access_token") ok = store(json_fields::text(key, *member), profile.access_token, error);
        else if (key == "refresh_token") ok = store(json_fields::text(key, *member), profile.refresh_token, error);
        else if (key == "accounts") ok = store(json_fields::text_list(key, *member), profile.accounts, error);
        else if (key == "last_downloaded")
            ok = store(json_fields::text_map(key, *member), profile.last_downloaded, error);
        else if (key == "open_dates") ok = store(json_fields::text_map(key, *member), profile.open_dates, error);
        else if (key == "close_dates") ok = store(json_fields::text_map(key, *member), profile.close_dates, error);
        if (!ok) return std::unexpected(error);
    }
    return profile;
}

nlohmann::ordered_json map_object(const std::map<std::string, std::string>& map) {
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    for (const auto& [key, value] : map) object[key] = value;
    return object;
}

bool is_blank(std::string_view text) { return trim_unicode(text).empty(); }

// A variable takes part when it is set, valid UTF-8 and not empty.
std::optional<std::string> env_override(const char* name) {
    auto value = env_var(name);
    if (!value || value->empty() || !is_valid_utf8(*value)) return std::nullopt;
    return value;
}

} // namespace

std::string Profile::display_title() const {
    if (auto title_text = trim_unicode(title); !title_text.empty()) return std::string(title_text);
    if (auto id = trim_unicode(client_id); !id.empty()) return "client_id " + std::string(id);
    return "без названия";
}

Profile& Settings::active_profile_mut() {
    if (profiles.empty()) profiles.emplace_back();
    if (active_profile > profiles.size() - 1) active_profile = profiles.size() - 1;
    return profiles[active_profile];
}

std::expected<Settings, std::string> Settings::deserialize(std::string_view bytes) {
    auto document = parse_json_strict(bytes);
    if (!document) return std::unexpected(document.error());
    auto members = json_fields::known_members(
        *document, {"client_id", "client_secret", "redirect_uri", "scope", "sandbox", "auth_url",
                    "authorize_path", "token_path", "profiles", "active_profile", "output_dir", "skip_existing",
                    "use_broker", "broker_url", "broker_api_key", "selected_accounts", "last_downloaded",
                    "access_token", "refresh_token"});
    if (!members) return std::unexpected(members.error());

    // What a key that is absent from the file gives; differs from the built-in defaults.
    Settings settings;
    settings.auth_url.clear();
    settings.profiles.clear();
    settings.use_broker = false;
    bool has_redirect_uri = false, has_scope = false, has_sandbox = false;
    std::string error;
    for (const auto& [key, member] : *members) {
        bool ok = true;
        const JsonValue& value = *member;
        if (key == "client_id") ok = store(json_fields::text(key, value), settings.client_id, error);
        else if (key == "client_secret") ok = store(json_fields::text(key, value), settings.client_secret, error);
        else if (key == "redirect_uri") {
            ok = store(json_fields::text(key, value), settings.redirect_uri, error);
            has_redirect_uri = true;
        } else if (key == "scope") {
            ok = store(json_fields::text(key, value), settings.scope, error);
            has_scope = true;
        } else if (key == "sandbox") {
            ok = store(json_fields::flag(key, value), settings.sandbox, error);
            has_sandbox = true;
        } else if (key == "auth_url") ok = store(json_fields::text(key, value), settings.auth_url, error);
        else if (key == "authorize_path") ok = store(json_fields::text(key, value), settings.authorize_path, error);
        else if (key == "token_path") ok = store(json_fields::text(key, value), settings.token_path, error);
        else if (key == "profiles") {
            if (value.kind != JsonValue::Kind::Array) return std::unexpected(json_fields::wrong_type(key));
            for (const auto& item : value.items) {
                auto profile = read_profile(item);
                if (!profile) return std::unexpected(profile.error());
                settings.profiles.push_back(std::move(*profile));
            }
        } else if (key == "active_profile")
            ok = store(json_fields::whole_number<std::uint64_t>(key, value), settings.active_profile, error);
        else if (key == "output_dir") ok = store(json_fields::text(key, value), settings.output_dir, error);
        else if (key == "skip_existing") ok = store(json_fields::flag(key, value), settings.skip_existing, error);
        else if (key == "use_broker") ok = store(json_fields::flag(key, value), settings.use_broker, error);
        else if (key == "broker_url") ok = store(json_fields::text(key, value), settings.broker_url, error);
        else if (key == "broker_api_key") ok = store(json_fields::text(key, value), settings.broker_api_key, error);
        else if (key == "selected_accounts")
            ok = store(json_fields::text_list(key, value), settings.selected_accounts, error);
        else if (key == "last_downloaded")
            ok = store(json_fields::text_map(key, value), settings.last_downloaded, error);
        else if (key == "access_token") ok = store(json_fields::text(key, value), settings.access_token, error);
        else if (key == "refresh_token") ok = store(json_fields::text(key, value), settings.refresh_token, error);
        if (!ok) return std::unexpected(error);
    }
    if (!has_redirect_uri) return std::unexpected(std::string("нет ключа redirect_uri"));
    if (!has_scope) return std::unexpected(std::string("нет ключа scope"));
    if (!has_sandbox) return std::unexpected(std::string("нет ключа sandbox"));
    return settings;
}

std::string serialize_sber_settings(const Settings& settings) {
    nlohmann::ordered_json profiles = nlohmann::ordered_json::array();
    for (const auto& profile : settings.profiles) {
        nlohmann::ordered_json object = nlohmann::ordered_json::object();
        object["title"] = profile.title;
        object["client_id"] = profile.client_id;
        object["client_secret"] = profile.client_secret;
        object["access_token"] = profile.access_token;
        object["refresh_token"] = profile.refresh_token;
        object["accounts"] = profile.accounts;
        object["last_downloaded"] = map_object(profile.last_downloaded);
        object["open_dates"] = map_object(profile.open_dates);
        object["close_dates"] = map_object(profile.close_dates);
        profiles.push_back(std::move(object));
    }
    nlohmann::ordered_json document = nlohmann::ordered_json::object();
    document["redirect_uri"] = settings.redirect_uri;
    document["scope"] = settings.scope;
    document["sandbox"] = settings.sandbox;
    document["auth_url"] = settings.auth_url;
    document["authorize_path"] = settings.authorize_path;
    document["token_path"] = settings.token_path;
    document["profiles"] = std::move(profiles);
    document["active_profile"] = settings.active_profile;
    document["output_dir"] = settings.output_dir;
    document["skip_existing"] = settings.skip_existing;
    document["use_broker"] = settings.use_broker;
    document["broker_url"] = settings.broker_url;
    document["broker_api_key"] = settings.broker_api_key;
    return document.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::expected<void, std::string> save_sber_settings(const Settings& settings, const fs::path& app) {
    // Client secrets, tokens and the broker key live here: owner-only, and replaced atomically so
    // a failed save never leaves a half-written file that the next start would replace by defaults.
    auto written = replace_file_atomically(app / "sber_config.json", serialize_sber_settings(settings),
                                           FileAccess::OwnerOnly);
    if (!written) return std::unexpected("не удалось сохранить настройки: " + written.error());
    return {};
}

Settings load_sber_settings(const fs::path& app) {
    Settings settings;
    if (auto bytes = read_file_whole(app / "sber_config.json")) {
        if (auto parsed = Settings::deserialize(*bytes)) settings = std::move(*parsed);
    }

    struct Override {
        const char* name;
        std::string* field;
    };
    for (auto [name, field] : {Override{"SBER_CLIENT_ID", &settings.client_id},
                               Override{"SBER_CLIENT_SECRET", &settings.client_secret},
                               Override{"SBER_REDIRECT_URI", &settings.redirect_uri},
                               Override{"SBER_SCOPE", &settings.scope}, Override{"SBER_AUTH_URL", &settings.auth_url}}) {
        if (auto value = env_override(name)) *field = std::move(*value);
    }
    if (auto value = env_override("SBER_SANDBOX")) {
        std::string lowered = *value;
        for (char& c : lowered)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        settings.sandbox = !(lowered == "false" || *value == "0");
    }

    if (settings.auth_url.empty()) settings.auth_url = kSberSsoUrl;
    if (settings.authorize_path.empty()) settings.authorize_path = kDefaultAuthorizePath;
    if (settings.token_path.empty()) settings.token_path = kDefaultTokenPath;
    if (settings.scope.empty()) settings.scope = kDefaultScope;
    if (is_blank(settings.redirect_uri)) settings.redirect_uri = kDefaultRedirectUri;

    if (settings.profiles.empty()) settings.profiles.emplace_back();
    if (settings.active_profile >= settings.profiles.size()) settings.active_profile = 0;

    Profile& active = settings.profiles[settings.active_profile];
    if (is_blank(active.client_id) && !is_blank(settings.client_id)) active.client_id = settings.client_id;
    if (is_blank(active.client_secret) && !is_blank(settings.client_secret))
        active.client_secret = settings.client_secret;
    if (is_blank(active.access_token) && !is_blank(settings.access_token))
        active.access_token = std::string(trim_unicode(settings.access_token));
    if (is_blank(active.refresh_token) && !is_blank(settings.refresh_token))
        active.refresh_token = std::string(trim_unicode(settings.refresh_token));
    if (active.accounts.empty() && !settings.selected_accounts.empty()) active.accounts = settings.selected_accounts;
    if (active.last_downloaded.empty() && !settings.last_downloaded.empty())
        active.last_downloaded = settings.last_downloaded;

    settings.selected_accounts.clear();
    settings.last_downloaded.clear();
    settings.access_token.clear();
    settings.refresh_token.clear();
    return settings;
}

bool config_lacks_profiles(const fs::path& app) {
    auto bytes = read_file_whole(app / "sber_config.json");
    if (!bytes) return false;
    return bytes->find("\"profiles\"") == std::string::npos;
}

fs::path resolve_output_dir(const Settings& settings, const fs::path& app) {
    if (trim_unicode(settings.output_dir).empty()) return mail_output_dir();
    return output_dir_from_setting(settings.output_dir, app);
}
