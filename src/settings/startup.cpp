// The entry's mode dispatch, the window's software-rendering retry, the start error box and
// the crash hook.
#include "platform/platform.hpp"
#include "settings/settings.hpp"

#include <atomic>
#include <cstdlib>
#include <cxxabi.h>
#include <exception>
#include <iostream>
#include <memory>
#include <typeinfo>

namespace {

std::atomic<std::terminate_handler> g_previous_hook{nullptr};

void terminate_hook() {
    std::string info = "необработанное завершение (std::terminate)";
    if (auto current = std::current_exception()) {
        try {
            std::rethrow_exception(current);
        } catch (const std::exception& error) {
            info = describe_exception(error);
        } catch (...) {
            info = "неизвестное исключение";
        }
    }
    crash_hook(info);
    std::abort(); // the previous hook normally ends the process; make sure it ends here
}

} // namespace

std::string describe_exception(const std::exception& error) {
    // The ABI's type names are mangled ("St13runtime_error"); the reader wants the C++ name.
    const char* mangled = typeid(error).name();
    int status = 0;
    std::unique_ptr<char, decltype(&std::free)> demangled(
        abi::__cxa_demangle(mangled, nullptr, nullptr, &status), &std::free);
    return "исключение " + std::string(status == 0 && demangled ? demangled.get() : mangled) + ": " +
           error.what();
}

int dispatch_mode(const std::vector<std::string>& args, const ModeEntries& entries,
                  std::chrono::steady_clock::time_point start, std::ostream& error_stream) {
    // Every mode ends here: a job may still be running (the window closed during a collection, or
    // the download thread is still letting go of its connections after its last event), and the
    // libraries are cleaned up only once none is left.
    auto finish = [&](int code, const std::function<void(std::size_t)>& waiting = {}) {
        wait_for_job_threads(waiting);
        if (entries.clean_up) entries.clean_up();
        return code;
    };
    for (const auto& arg : args)
        if (arg == "--cli") return finish(entries.cli_main(args));

    for (std::size_t i = 1; i < args.size(); ++i) {
        const auto& arg = args[i];
        if (arg == "--mail-collect-all" || arg == "--mail-collect" || arg == "--mail-probe") {
            auto result = entries.run_mail_cli(arg);
            if (result) return finish(0);
            error_stream << "ошибка: " << result.error() << '\n';
            error_stream.flush();
            return finish(1);
        }
    }

    entries.log("GUI: создаю окно (OpenGL)…");
    auto result = run_window_with_retry(entries);
    report_gui_start_error(result, entries);
    auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    entries.log("GUI: " + entries.window_run_call + " завершён (" + std::to_string(elapsed) +
                " мс), поток главного окна закрыт");
    return finish(0, [&](std::size_t running) {
        entries.log("GUI: жду окончания фоновых задач: " + std::to_string(running));
    });
}

std::expected<void, std::string> run_window_with_retry(const ModeEntries& entries) {
    auto first = entries.run_window(true);
    if (first) return first;
    entries.log("GUI: ошибка создания окна: " + first.error());
    if (first.error().find("exit") != std::string::npos) return first;
    entries.log("GUI: повтор с программным рендерингом (" + entries.software_setting + ")");
    auto second = entries.run_window(false);
    if (!second) entries.log("GUI: программный рендеринг тоже не сработал: " + second.error());
    return second;
}

void report_gui_start_error(const std::expected<void, std::string>& result, const ModeEntries& entries) {
    if (result) return;
    std::string text = result.error() + "\n\nПодробности: " + entries.log_path_text +
                       "\n\nЕсли это ошибка OpenGL — нужен драйвер видеокарты\n(на Windows 7 без драйвера "
                       "доступен только OpenGL 1.1).";
    entries.log("GUI: " + result.error());
    if (entries.error_box) entries.error_box("quarrow — ошибка запуска", text);
}

bool crash_dialog_suppressed() { return env_var("QUARROW_NO_DIALOG").has_value(); }

std::string crash_box_text(std::string_view info) {
    return "ПАНИКА: " + std::string(info) + "\n\nПодробности: " + startup_log_path_text();
}

void install_crash_hook() { g_previous_hook.store(std::set_terminate(terminate_hook)); }

void crash_hook(std::string_view info) {
    startup_log("ПАНИКА: " + std::string(info));
    if (!crash_dialog_suppressed()) show_error_box("quarrow — паника", crash_box_text(info));
    if (auto previous = g_previous_hook.load(); previous && previous != terminate_hook) previous();
}

void report_worker_panic(std::string_view where, std::string_view what) {
    std::string info = "поток " + std::string(where) + ": " + std::string(what);
    // The worker's crash is reported like any other; only that thread ends, so the previous
    // (process-ending) hook is not called here.
    std::cerr << "ПАНИКА: " << info << '\n';
    startup_log("ПАНИКА: " + info);
    if (!crash_dialog_suppressed()) show_error_box("quarrow — паника", crash_box_text(info));
}
