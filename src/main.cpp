// quarrow's entry: crash hook, banner, migration, then the bank command line, the mail
// command line or the window.
#include "cli/cli.hpp"
#include "mail/mail.hpp"
#include "platform/http_client.hpp"
#include "platform/platform.hpp"
#include "platform/software_gl.hpp"
#include "settings/settings.hpp"
#include "ui/ui.hpp"

#include <iostream>

namespace {

// The set-up's undoing, in reverse; dispatch_mode calls it once every job thread has ended.
void clean_up_libraries() {
    clean_up_mail_libraries();
    http_global_cleanup();
    clean_up_process();
}

} // namespace

int main(int argc, char** argv) {
    install_crash_hook();
    const auto start = std::chrono::steady_clock::now();

    prepare_process();
    http_global_init();
    // Library set-up that is not thread-safe, done before any worker thread starts.
    init_mail_libraries();

    auto exe = executable_path();
    startup_log("=== старт quarrow " + std::string(kProgramVersion) + " | os=" + std::string(os_name()) +
                " arch=" + std::string(arch_name()) + " | exe: " + (exe ? path_to_utf8(*exe) : std::string()));
    startup_log("лог-файл: " + startup_log_path_text());
    migrate_config_files();

    std::vector<std::string> args = command_line_arguments(argc, argv);
    ModeEntries entries;
    entries.cli_main = cli_main;
    entries.run_mail_cli = run_mail_cli;
    entries.run_window = run_window;
    entries.window_run_call = kWindowRunCall;
    entries.software_setting = software_rendering_setting();
    entries.error_box = show_error_box;
    entries.clean_up = clean_up_libraries;
    return dispatch_mode(args, entries, start, std::cerr);
}
