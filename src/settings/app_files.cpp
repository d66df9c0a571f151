// The application folder, the start-up log and the migration of settings files into it.
#include "platform/platform.hpp"
#include "settings/settings.hpp"

#include <iostream>
#include <system_error>

namespace fs = std::filesystem;

fs::path app_dir() {
    if (auto exe = executable_path(); exe && exe->has_parent_path()) return exe->parent_path();
    if (auto cwd = current_dir()) return *cwd;
    return fs::path(".");
}

std::string startup_log_path_text() { return path_to_utf8(app_dir() / "logs" / "startup.log"); }

void append_log_entry(const fs::path& log_dir, std::string_view file_name, std::string_view stamp,
                      std::string_view message) {
    std::error_code ignored;
    fs::create_directories(log_dir, ignored);
    std::string line;
    line.reserve(stamp.size() + message.size() + 4);
    line += '[';
    line += stamp;
    line += "] ";
    line += message;
    line += '\n';
    // One write per entry in append mode, so entries from several threads do not interleave.
    (void)append_to_file(log_dir / utf8_to_path(file_name), line);
}

void startup_log(std::string_view message) {
    append_log_entry(app_dir() / "logs", "startup.log", format_utc_timestamp(unix_seconds_now()), message);
}

void migrate_config_files(const fs::path& from, const fs::path& app, std::ostream& report, FileAccess access) {
    // Compared component by component, so "a/b/" and "a//b" are the same folder.
    if (from.lexically_normal() == app.lexically_normal()) return;
    if (from.lexically_normal().lexically_relative(app.lexically_normal()) == ".") return;
    for (const char* name : {"sber_config.json", "sber_tokens.json", "mail_config.json", "mail_state.json"}) {
        fs::path source = from / name;
        fs::path target = app / name;
        std::error_code error;
        if (!fs::exists(source, error) || error) continue;
        if (fs::exists(target, error) || error) continue;
        // Not a copy of the file itself, which would take the old file's mode (or, on Windows, the
        // new folder's inherited list): the tokens and passwords in it get the protection of the
        // files the program writes, from the moment the copy exists.
        auto bytes = read_file_whole(source);
        if (!bytes) continue;
        if (!create_file_whole(target, *bytes, access)) continue;
        report << "перенесён " << name << ": " << path_to_utf8(source) << " -> " << path_to_utf8(target)
               << '\n';
    }
}

FileAccess settings_file_access(const fs::path& app, const ProtectionProbe& probe,
                                const std::function<void(std::string_view)>& log) {
    auto protection = probe(app);
    if (protection) return FileAccess::OwnerOnly;
    log("не удалось защитить файлы настроек в " + path_to_utf8(app) + ": " + protection.error());
    return FileAccess::Default;
}

void migrate_config_files() {
    const fs::path app = app_dir();
    // Asked once per process: the answer does not change while the program runs.
    static const FileAccess access = settings_file_access(app, owner_only_protection_in, startup_log);
    auto cwd = current_dir();
    if (!cwd) return;
    migrate_config_files(*cwd, app, std::cerr, access);
}
