#include "platform/platform.hpp"
#include "support/test_env.hpp"
#include "settings/settings.hpp"

#include <future>
#include <gtest/gtest.h>
#include <sstream>
#include <thread>

namespace {

// Records what the entry did with each mode, and what it logged.
struct Recorder {
    std::vector<std::string> calls;
    std::vector<std::string> log;
    std::vector<std::expected<void, std::string>> window_results;
    std::size_t window_starts = 0;

    ModeEntries entries() {
        ModeEntries e;
        e.cli_main = [this](const std::vector<std::string>& args) {
            calls.push_back("cli:" + std::to_string(args.size()));
            return 2;
        };
        e.run_mail_cli = [this](std::string_view option) -> std::expected<void, std::string> {
            calls.push_back("mail:" + std::string(option));
            if (option == "--mail-collect") return std::unexpected(std::string("нет связи"));
            return {};
        };
        e.run_window = [this](bool hardware) -> std::expected<void, std::string> {
            calls.push_back(hardware ? "window:hw" : "window:sw");
            auto result = window_starts < window_results.size() ? window_results[window_starts]
                                                                : std::expected<void, std::string>{};
            ++window_starts;
            return result;
        };
        e.log = [this](std::string_view line) { log.emplace_back(line); };
        e.error_box = [this](std::string_view title, std::string_view text) {
            calls.push_back("box:" + std::string(title) + "|" + std::string(text));
        };
        e.log_path_text = "/app/logs/startup.log";
        return e;
    }
};

} // namespace

TEST(Dispatch, PicksTheModeByTheRules) {
    struct Case {
        std::vector<std::string> args;
        std::string call;
        int code;
    };
    const Case cases[] = {
        {{"quarrow", "--mail-probe", "--cli"}, "cli:3", 2},       // --cli anywhere wins
        {{"--cli"}, "cli:1", 2},                                  // even as the program path
        {{"quarrow", "x", "--mail-probe", "--mail-collect"}, "mail:--mail-probe", 0}, // first mail option
        {{"quarrow", "--mail-collect-all"}, "mail:--mail-collect-all", 0},
        {{"quarrow", "--mail-collect"}, "mail:--mail-collect", 1},
        {{"--mail-probe"}, "window:hw", 0},                       // the program path is not an option
        {{"quarrow", "--MAIL-PROBE"}, "window:hw", 0},
        {{"quarrow", "--mail-probe=1"}, "window:hw", 0},
        {{"quarrow", " --mail-probe"}, "window:hw", 0},
        {{"quarrow", "--CLI"}, "window:hw", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.back());
        Recorder recorder;
        std::ostringstream errors;
        int code = dispatch_mode(c.args, recorder.entries(), std::chrono::steady_clock::now(), errors);
        EXPECT_EQ(code, c.code);
        ASSERT_FALSE(recorder.calls.empty());
        EXPECT_EQ(recorder.calls.front(), c.call);
        if (c.code == 1) {
            EXPECT_EQ(errors.str(), "ошибка: нет связи\n");
        }
        if (c.call.starts_with("cli") || c.call.starts_with("mail")) {
            EXPECT_TRUE(recorder.log.empty());
        }
    }
}

TEST(Dispatch, WindowRetriesWithSoftwareRenderingUnlessExit) {
    struct Case {
        std::vector<std::expected<void, std::string>> results;
        std::vector<std::string> calls;
        std::vector<std::string> log;
    };
    const std::string tail = "GUI: run_window завершён";
    const Case cases[] = {
        {{{}}, {"window:hw"}, {"GUI: создаю окно (OpenGL)…"}},
        {{std::unexpected("no GL"), {}},
         {"window:hw", "window:sw"},
         {"GUI: создаю окно (OpenGL)…", "GUI: ошибка создания окна: no GL",
          "GUI: повтор с программным рендерингом (LIBGL_ALWAYS_SOFTWARE=1)"}},
        {{std::unexpected("event loop exited")},
         {"window:hw", "box:quarrow — ошибка запуска|event loop exited\n\nПодробности: /app/logs/startup.log\n\n"
                       "Если это ошибка OpenGL — нужен драйвер видеокарты\n(на Windows 7 без драйвера доступен "
                       "только OpenGL 1.1)."},
         {"GUI: создаю окно (OpenGL)…", "GUI: ошибка создания окна: event loop exited",
          "GUI: event loop exited"}},
        {{std::unexpected("Exit"), std::unexpected("still no GL")},
         {"window:hw", "window:sw"},
         {"GUI: создаю окно (OpenGL)…", "GUI: ошибка создания окна: Exit",
          "GUI: повтор с программным рендерингом (LIBGL_ALWAYS_SOFTWARE=1)",
          "GUI: программный рендеринг тоже не сработал: still no GL", "GUI: still no GL"}},
    };
    for (const auto& c : cases) {
        Recorder recorder;
        recorder.window_results = c.results;
        std::ostringstream errors;
        EXPECT_EQ(dispatch_mode({"quarrow"}, recorder.entries(), std::chrono::steady_clock::now(), errors), 0);
        for (std::size_t i = 0; i < c.calls.size(); ++i) EXPECT_EQ(recorder.calls.at(i), c.calls[i]);
        ASSERT_EQ(recorder.log.size(), c.log.size() + 1);
        for (std::size_t i = 0; i < c.log.size(); ++i) EXPECT_EQ(recorder.log[i], c.log[i]);
        EXPECT_TRUE(recorder.log.back().starts_with(tail)) << recorder.log.back();
        EXPECT_TRUE(recorder.log.back().ends_with(" мс), поток главного окна закрыт")) << recorder.log.back();
    }
}

TEST(Dispatch, EveryModeWaitsForItsJobsBeforeTheCleanUp) {
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> log_tail; // the window's last lines; the command lines log nothing
        int code;
    };
    const Case cases[] = {
        {{"quarrow", "--cli"}, {}, 0},
        {{"quarrow", "--mail-collect-all"}, {}, 0},
        // A mail run that leaves a message for the next time ends with 1 by another return.
        {{"quarrow", "--mail-collect"}, {}, 1},
        {{"quarrow"}, {"GUI: жду окончания фоновых задач: 1"}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.back());
        Recorder recorder;
        ModeEntries entries = recorder.entries();
        std::promise<void> gate;
        // Written by the job after the gate, read by the clean-up: only the join orders the two
        // (ThreadSanitizer reports the pair otherwise, however the threads happen to run).
        int filed = 0;
        auto start_job = [&] {
            start_job_thread("тест", [&filed, opened = gate.get_future()] {
                opened.wait();
                filed = 1;
            });
        };
        // The command lines return while their job's thread still runs (it has sent its last
        // event); the window returns with the job in mid-run, which goes on once the wait has said so.
        entries.cli_main = [&](const std::vector<std::string>&) {
            start_job();
            gate.set_value();
            return 0;
        };
        entries.run_mail_cli = [&](std::string_view option) -> std::expected<void, std::string> {
            start_job();
            gate.set_value();
            if (option == "--mail-collect") return std::unexpected("письмо ждёт повтора");
            return {};
        };
        entries.run_window = [&](bool) -> std::expected<void, std::string> {
            start_job();
            return {};
        };
        entries.log = [&](std::string_view line) {
            recorder.log.emplace_back(line);
            if (line.starts_with("GUI: жду")) gate.set_value();
        };
        entries.clean_up = [&] { recorder.calls.push_back("clean-up after " + std::to_string(filed) + " filed"); };
        std::ostringstream errors;
        EXPECT_EQ(dispatch_mode(c.args, entries, std::chrono::steady_clock::now(), errors), c.code);
        EXPECT_EQ(recorder.calls, std::vector<std::string>{"clean-up after 1 filed"});
        ASSERT_GE(recorder.log.size(), c.log_tail.size());
        EXPECT_EQ(std::vector<std::string>(recorder.log.end() - static_cast<std::ptrdiff_t>(c.log_tail.size()),
                                           recorder.log.end()),
                  c.log_tail);
        EXPECT_EQ(wait_for_job_threads(), 0u);
    }
}

TEST(CrashHook, DialogIsSuppressedByPresenceAlone) {
    unset_test_env("QUARROW_NO_DIALOG");
    EXPECT_FALSE(crash_dialog_suppressed());
    set_test_env("QUARROW_NO_DIALOG", "");
    EXPECT_TRUE(crash_dialog_suppressed());
    set_test_env("QUARROW_NO_DIALOG", "0");
    EXPECT_TRUE(crash_dialog_suppressed());
    EXPECT_EQ(crash_box_text("main.cpp:1: boom"),
              "ПАНИКА: main.cpp:1: boom\n\nПодробности: " + startup_log_path_text());
}

TEST(CrashHook, WorkerGuardEndsOnlyTheThread) {
    set_test_env("QUARROW_NO_DIALOG", "1");
    bool after = false;
    ::testing::internal::CaptureStderr();
    run_guarded("тест", [] { throw std::runtime_error("сбой в потоке"); });
    after = true; // still running: the guard swallowed the escape
    EXPECT_TRUE(after);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "ПАНИКА: поток тест: исключение std::runtime_error: сбой в потоке\n");
}

namespace crash_test {
struct BankFault : std::logic_error {
    using std::logic_error::logic_error;
};
} // namespace crash_test

TEST(CrashHook, NamesTheExceptionTypeAsWrittenInTheSource) {
    struct Case {
        std::exception_ptr error;
        std::string text;
    };
    const Case cases[] = {
        {std::make_exception_ptr(std::runtime_error("сбой")), "исключение std::runtime_error: сбой"},
        {std::make_exception_ptr(std::out_of_range("vector")), "исключение std::out_of_range: vector"},
        {std::make_exception_ptr(crash_test::BankFault("нет счёта")),
         "исключение crash_test::BankFault: нет счёта"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        try {
            std::rethrow_exception(c.error);
        } catch (const std::exception& error) {
            EXPECT_EQ(describe_exception(error), c.text);
        }
    }
}

TEST(CrashHookDeathTest, TerminateIsLoggedThenEndsTheProcess) {
    set_test_env("QUARROW_NO_DIALOG", "1");
    EXPECT_DEATH(
        {
            install_crash_hook();
            std::terminate();
        },
        "");
}

TEST(CrashHookDeathTest, AnEscapingExceptionIsLoggedWithItsType) {
    set_test_env("QUARROW_NO_DIALOG", "1");
    // The process tag tells this run's line from older ones in the shared log. The dying child is
    // a new process on Windows, which runs the test again: it takes the parent's text from the
    // environment.
    if (!env_var("QUARROW_TEST_PANIC_TEXT")) set_test_env("QUARROW_TEST_PANIC_TEXT", "сбой " + test_process_tag());
    const std::string what = env_var("QUARROW_TEST_PANIC_TEXT").value_or("");
    EXPECT_DEATH(
        {
            install_crash_hook();
            // A thread whose body lets an exception out ends in std::terminate.
            std::thread([&] { throw std::runtime_error(what); }).join();
        },
        "");
    auto log = read_file_whole(utf8_to_path(startup_log_path_text()));
    ASSERT_TRUE(log) << log.error();
    EXPECT_TRUE(log->contains("] ПАНИКА: исключение std::runtime_error: " + what + "\n")) << *log;
}
