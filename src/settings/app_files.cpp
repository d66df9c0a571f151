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

void migrate_config_files(const fs::path& from, const fs::path& app, std::ostream& report) {
    // Compared component by component, so "a/b/" and "a//b" are the same folder.
    if (from.lexically_normal() == app.lexically_normal()) return;
    if (from.lexically_normal().lexically_relative(app.lexically_normal()) == ".") return;
    for (const char* name : {"sber_config.json", "sber_tokens.json", "mail_config.json", "mail_state.json"}) {
        fs::path source = from / name;
        fs::path target = app / name;
        std::error_code error;
        if (!fs::exists(source, error) || error) continue;
        if (fs::exists(target, error) || error) continue;
        if (!fs::copy_file(source, target, fs::copy_options::none, error) || error) continue;
        report << "перенесён " << name << ": " << path_to_utf8(source) << " -> " << path_to_utf8(target)
               << '\n';
    }
}

void migrate_config_files() {
    auto cwd = current_dir();
    if (!cwd) return;
    migrate_config_files(*cwd, app_dir(), std::cerr);
}
