// mail_config.json and mail_state.json: strict readers, exact writers, the output folder rule.
#include "platform/platform.hpp"
#include "settings/json_fields.hpp"
#include "settings/settings.hpp"

#include <nlohmann/json.hpp>

namespace fs = std::filesystem;

namespace {

// Pretty-printed with two spaces, non-ASCII written as is, no line feed after the last brace.
std::string dump_pretty(const nlohmann::ordered_json& document) {
    return document.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

} // namespace

std::expected<MailSettings, std::string> parse_mail_settings(std::string_view bytes) {
    auto document = parse_json_strict(bytes);
    if (!document) return std::unexpected(document.error());
    auto members = json_fields::known_members(*document, {"host", "port", "user", "password", "mailbox", "limit",
                                                          "output_dir", "auto_enabled", "auto_minutes"});
    if (!members) return std::unexpected(members.error());
    MailSettings settings;
    for (const auto& [key, value] : *members) {
        std::expected<void, std::string> stored;
        auto store = [&](auto result, auto& field) {
            if (!result) stored = std::unexpected(result.error());
            else field = std::move(*result);
        };
        if (key == "host") store(json_fields::text(key, *value), settings.host);
        else if (key == "port") store(json_fields::whole_number<std::uint16_t>(key, *value), settings.port);
        else if (key == "user") store(json_fields::text(key, *value), settings.user);
        else if (key == "password") store(json_fields::text(key, *value), settings.password);
        else if (key == "mailbox") store(json_fields::text(key, *value), settings.mailbox);
        else if (key == "limit") store(json_fields::whole_number<std::uint64_t>(key, *value), settings.limit);
        else if (key == "output_dir") store(json_fields::text(key, *value), settings.output_dir);
        else if (key == "auto_enabled") store(json_fields::flag(key, *value), settings.auto_enabled);
        else if (key == "auto_minutes")
            store(json_fields::whole_number<std::uint32_t>(key, *value), settings.auto_minutes);
        if (!stored) return std::unexpected(stored.error());
    }
    return settings;
}

std::string serialize_mail_settings(const MailSettings& settings) {
    nlohmann::ordered_json document = nlohmann::ordered_json::object();
    document["host"] = settings.host;
    document["port"] = settings.port;
    document["user"] = settings.user;
    document["password"] = settings.password;
    document["mailbox"] = settings.mailbox;
    document["limit"] = settings.limit;
    document["output_dir"] = settings.output_dir;
    document["auto_enabled"] = settings.auto_enabled;
    document["auto_minutes"] = settings.auto_minutes;
    return dump_pretty(document);
}

MailSettings load_mail_settings(const fs::path& app) {
    MailSettings settings;
    if (auto bytes = read_file_whole(app / "mail_config.json")) {
        if (auto parsed = parse_mail_settings(*bytes)) settings = std::move(*parsed);
    }
    if (settings.host.empty()) settings.host = kDefaultMailHost;
    if (settings.port == 0) settings.port = 993;
    if (settings.mailbox.empty()) settings.mailbox = "INBOX";
    if (settings.limit == 0) settings.limit = 20;
    if (settings.auto_minutes == 0) settings.auto_minutes = 60;
    return settings;
}

std::expected<void, std::string> save_mail_settings(const MailSettings& settings, const fs::path& app) {
    // The file holds the IMAP password, so it is readable by its owner alone.
    auto written = replace_file_atomically(app / "mail_config.json", serialize_mail_settings(settings),
                                           FileAccess::OwnerOnly);
    if (!written) return std::unexpected("не удалось сохранить mail_config.json: " + written.error());
    return {};
}

namespace {

// "\\server\share\...": the standard library of the Windows build reads the doubled separator as a
// root directory without a root name, so the path would count as relative to the drive.
bool is_network_path(const fs::path& folder) {
    const auto& text = folder.native();
    auto separator = [](fs::path::value_type c) { return c == '/' || c == fs::path::preferred_separator; };
    return text.size() > 2 && separator(text[0]) && separator(text[1]) && !separator(text[2]);
}

} // namespace

fs::path output_dir_from_setting(std::string_view setting, const fs::path& app) {
    std::string_view trimmed = trim_unicode(setting);
    if (trimmed.empty()) return app / utf8_to_path("выписки");
    fs::path folder = utf8_to_path(trimmed);
    // A drive without its root ("C:x") replaces the application folder as an absolute path
    // does, also on the application folder's own drive; only Windows paths have such names.
    if (folder.is_absolute() || folder.has_root_name() || is_network_path(folder)) return folder;
    return app / folder;
}

fs::path mail_output_dir() {
    fs::path app = app_dir();
    return output_dir_from_setting(load_mail_settings(app).output_dir, app);
}

std::expected<Checkpoint, std::string> parse_checkpoint(std::string_view bytes) {
    auto document = parse_json_strict(bytes);
    if (!document) return std::unexpected(document.error());
    auto members = json_fields::known_members(*document, {"last_uid"});
    if (!members) return std::unexpected(members.error());
    Checkpoint checkpoint;
    for (const auto& [key, value] : *members) {
        if (value->kind != JsonValue::Kind::Object) return std::unexpected(json_fields::wrong_type(key));
        for (const auto& [mailbox, uid] : value->members) {
            auto number = json_fields::whole_number<std::uint32_t>(key, uid);
            if (!number) return std::unexpected(number.error());
            checkpoint.last_uid[mailbox] = *number; // a repeated mailbox keeps the later value
        }
    }
    return checkpoint;
}

std::string serialize_checkpoint(const Checkpoint& checkpoint) {
    nlohmann::ordered_json uids = nlohmann::ordered_json::object();
    for (const auto& [mailbox, uid] : checkpoint.last_uid) uids[mailbox] = uid;
    nlohmann::ordered_json document = nlohmann::ordered_json::object();
    document["last_uid"] = std::move(uids);
    return dump_pretty(document);
}

std::optional<Checkpoint> load_checkpoint(const fs::path& app) {
    auto bytes = read_file_whole(app / "mail_state.json");
    if (!bytes) return std::nullopt;
    auto checkpoint = parse_checkpoint(*bytes);
    if (!checkpoint) return std::nullopt;
    return std::move(*checkpoint);
}

std::expected<void, std::string> save_checkpoint(const Checkpoint& checkpoint, const fs::path& app) {
    auto written =
        replace_file_atomically(app / "mail_state.json", serialize_checkpoint(checkpoint), FileAccess::OwnerOnly);
    if (!written) return std::unexpected("не удалось сохранить mail_state.json: " + written.error());
    return {};
}
