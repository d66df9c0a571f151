#pragma once
// The application object and the mail-side controller of the window. Nothing here calls the GUI
// toolkit: the draw functions (tabs.hpp) bind widgets to these fields and call these operations.

#include "mail/mail.hpp"
#include "settings/settings.hpp"
#include "ui/sber_ui.hpp"

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

using MonotonicClock = std::chrono::steady_clock;
using Instant = MonotonicClock::time_point;

// Progress lines kept in the mail log; older ones are dropped first.
inline constexpr std::size_t kMailLogLimit = 300;
// Every frame asks for the next one within this delay, so the timer runs while nobody types.
inline constexpr std::chrono::seconds kIdleRepaint{20};

// The repaint requests made while drawing one frame; the shell sleeps until the earliest.
struct FrameRequests {
    std::optional<std::chrono::milliseconds> repaint_within;
    void repaint_now() { repaint_after(std::chrono::milliseconds(0)); }
    void repaint_after(std::chrono::milliseconds delay) {
        if (!repaint_within || delay < *repaint_within) repaint_within = delay;
    }
};

// The mail job starters; the window uses the mail module's, tests their own.
struct MailJobs {
    std::function<Receiver<MailEvent>(MailSettings)> probe = spawn_mail_probe_job;
    std::function<Receiver<MailEvent>(MailSettings, std::filesystem::path, bool)> collect = spawn_mail_collect_job;
};

struct MailUi {
    std::optional<Receiver<MailEvent>> rx;
    MailSettings settings;
    std::string status;
    std::string probe_report;
    std::deque<std::string> log;
    std::vector<std::filesystem::path> results;
    std::optional<std::string> error;
    std::optional<Instant> next_auto;
    std::uint32_t collect_count = 0;
    bool busy = false;
    // The folder that holds mail_config.json: the application folder in the window.
    std::filesystem::path app;
    MailJobs jobs;

    // Loads the settings from the folder; everything else starts idle and empty.
    explicit MailUi(std::filesystem::path app_folder, MailJobs mail_jobs = {});

    [[nodiscard]] bool save_config();
    void start_probe();
    void start_collect(bool reread);
    // Takes every waiting event without blocking and applies them in arrival order.
    void poll();
    void append_log(std::string line);
    // The statements folder of the settings as edited, by the one output folder rule.
    std::filesystem::path output_folder() const;
};

std::string auto_collect_status_text(const MailUi& mail, Instant now);
// The probe report as drawn: split at line feeds, a carriage return before one dropped, and no
// empty line after the final line feed.
std::vector<std::string_view> probe_report_lines(std::string_view report);
// One step of the automatic collection timer, run once per frame before drawing.
void run_auto_collect_timer(MailUi& mail, Instant now);

// Platform actions of the settings tab; the frame tests stand in for them.
struct DesktopActions {
    std::function<std::expected<std::optional<std::filesystem::path>, std::string>(
        std::string_view title, const std::filesystem::path& start)>
        choose_folder;
    std::function<void(const std::filesystem::path& folder)> open_folder;
};
DesktopActions native_desktop_actions();

struct App {
    SberUi sber;
    MailUi mail;
    std::string greeting_name = "мир";
    std::optional<std::filesystem::path> stub_last_file;
    std::optional<std::string> stub_error;
    std::uint32_t stub_count = 0;
    std::uint32_t greeting_clicks = 0;
    std::uint8_t tab = 0;
    // Where the statements stub writes; the application folder in the window.
    std::filesystem::path app;
    std::function<Instant()> now = [] { return MonotonicClock::now(); };
    DesktopActions desktop = native_desktop_actions();
    // Wakes the window's frame loop from a job's thread; the window shell sets it. Every job
    // channel the window holds gets it, so each event is drawn as it arrives.
    ChannelWaker waker;

    // The window's factory: everything from the settings files of the application folder.
    App() : App(app_dir()) {}
    explicit App(std::filesystem::path app_folder, MailJobs mail_jobs = {}, SberUiEnvironment bank = {});

    // One frame: the first-frame log line, the repaint request, the timer, the tab bar and the tab.
    void update(FrameRequests& requests);
};

void stub_create_file(App& app);
// The start-up log line of the first frame, written at most once per process.
void log_first_frame();
