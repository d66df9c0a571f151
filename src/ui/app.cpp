// The application object: its construction from the settings files, the statements stub and the
// first-frame log line. Drawing is in app_frame.cpp.
#include "platform/desktop.hpp"
#include "platform/platform.hpp"
#include "ui/app.hpp"

#include <mutex>

App::App(std::filesystem::path app_folder, MailJobs mail_jobs, SberUiEnvironment bank)
    : sber(app_folder, std::move(bank)), mail(app_folder, std::move(mail_jobs)), app(std::move(app_folder)) {}

void stub_create_file(App& app) {
    auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
    if (seconds < 0) {
        app.stub_error = "системные часы установлены раньше 1970-01-01";
        return;
    }
    auto path = app.app / utf8_to_path("выписка_" + std::to_string(seconds) + ".txt");
    if (auto created = write_file_whole(path, ""); !created) {
        app.stub_error = "не удалось создать файл: " + created.error();
        return;
    }
    ++app.stub_count;
    app.stub_last_file = path;
    app.stub_error.reset();
}

void log_first_frame() {
    // Once per process: a second window after a failed first one logs nothing more.
    static std::once_flag logged;
    std::call_once(logged, [] { startup_log("GUI: окно создано, первый кадр отрисован"); });
}

DesktopActions native_desktop_actions() {
    DesktopActions actions;
    actions.choose_folder = [](std::string_view title, const std::filesystem::path& start) {
        return choose_folder(title, start);
    };
    // A file manager that cannot be started changes nothing and shows nothing.
    actions.open_folder = [](const std::filesystem::path& folder) { (void)open_in_file_manager(folder); };
    return actions;
}
