#include "fake_mail_jobs.hpp"
#include "platform/platform.hpp"
#include "frame_driver.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <functional>

using namespace std::chrono_literals;

namespace {

// The driver looks a control up by its caption, so these strings must match what the window draws,
// emoji included.
constexpr const char* kMailTab = "📬 Сбор с почты";
constexpr const char* kSettingsTab = "⚙ Настройки";

// GoogleTest builds a new fixture for each test, so folder, jobs and clock are never shared. The
// App is a local of the test body and is gone before the members its hooks refer to.
struct FramesTest : ::testing::Test {
    TempDir dir;
    FakeMailJobs fake;
    FrameDriver driver;
    // Stands still until a test adds to it: frames drawn in a row all see the same instant, and a
    // timer armed at `clock` is already due on the next frame.
    Instant clock = Instant{} + 1000h;
    std::vector<std::filesystem::path> opened;
    std::vector<std::filesystem::path> chooser_starts;
    // Three outcomes in one value: an empty optional is a cancelled chooser, a path is a pick, and
    // the unexpected string is an error message. It starts out as cancelled.
    std::expected<std::optional<std::filesystem::path>, std::string> chooser_answer = std::optional<std::filesystem::path>();

    // Builds the App on `folder`, which need not be a usable directory, and draws one frame before
    // returning it. The hooks capture the fixture, so the App must not outlive it.
    std::unique_ptr<App> make_app(const std::filesystem::path& folder) {
        auto app = std::make_unique<App>(folder, fake.jobs());
        app->now = [this] { return clock; };
        app->desktop.open_folder = [this](const std::filesystem::path& folder_shown) { opened.push_back(folder_shown); };
        app->desktop.choose_folder = [this](std::string_view, const std::filesystem::path& start) {
            chooser_starts.push_back(start);
            // Read at the moment of the call, so a test can change the answer between two clicks.
            return chooser_answer;
        };
        // This frame already includes a timer step: with automatic collection and a login in the
        // saved settings, the App comes back with its timer armed.
        driver.frame(*app);
        return app;
    }
    // A failed ASSERT_TRUE leaves just this helper; the calling test carries on with its next
    // line.
    void open_tab(App& app, const char* caption) {
        ASSERT_TRUE(driver.click(app, caption)) << caption;
    }
};

TEST_F(FramesTest, TabBarSelectsEachTab) {
    auto app = make_app(dir.path());
    // Home comes last so that its click has to bring the tab back from 5 to 0.
    const char* captions[] = {"📄 Выписки", "👤 Аккаунты", "🏦 Sber API", kMailTab, kSettingsTab, "🏠 Главная"};
    const std::uint8_t expected[] = {1, 2, 3, 4, 5, 0};
    for (std::size_t n = 0; n < std::size(captions); ++n) {
        SCOPED_TRACE(captions[n]);
        open_tab(*app, captions[n]);
        EXPECT_EQ(app->tab, expected[n]);
    }
}

TEST_F(FramesTest, TabBarKeepsEveryTabInReachWhenNarrow) {
    auto app = make_app(dir.path());
    const char* captions[] = {"🏠 Главная", "📄 Выписки", "👤 Аккаунты", "🏦 Sber API", kMailTab, kSettingsTab};
    for (float width : {600.0f, 420.0f}) {
        driver.resize(width, 560.0f);
        // The captions' boxes come from a drawn frame, so one must follow the resize before they
        // are measured.
        driver.frame(*app);
        for (std::uint8_t index = 0; index < std::size(captions); ++index) {
            SCOPED_TRACE(std::string(captions[index]) + " at " + std::to_string(static_cast<int>(width)));
            auto rect = driver.rect_of(captions[index]);
            ASSERT_TRUE(rect.has_value());
            // A selectable's box reaches half the item spacing beyond what it draws.
            EXPECT_LE(rect->Max.x - ImGui::GetStyle().ItemSpacing.x / 2, width - ImGui::GetStyle().WindowPadding.x);
            // Opening the neighbour first means the click under test has to change the selection.
            // For the last caption, index 5, the neighbour wraps round to 0.
            open_tab(*app, captions[(index + 1) % std::size(captions)]);
            open_tab(*app, captions[index]);
            EXPECT_EQ(app->tab, index);
        }
    }
}

// Follows the buttons through a whole job: idle, started, disabled while it runs, and enabled
// again once ProbeOk has been taken in.
TEST_F(FramesTest, ProbeButtonStartsOneJob) {
    auto app = make_app(dir.path());
    open_tab(*app, kMailTab);
    EXPECT_EQ(driver.frame(*app).repaint_within, std::chrono::milliseconds(kIdleRepaint));
    ASSERT_TRUE(driver.click(*app, "🔌 Проверить IMAP-доступ"));
    ASSERT_EQ(fake.starts->size(), 1u);
    EXPECT_EQ(fake.starts->front().kind, "probe");
    EXPECT_TRUE(app->mail.busy);
    EXPECT_EQ(driver.frame(*app).repaint_within, std::chrono::milliseconds(kIdleRepaint))
        << "a running job's events wake the window; it needs no frames of its own";
    // The click succeeds as far as the driver is concerned even though the button is disabled;
    // what shows that it did nothing is the unchanged number of starts.
    ASSERT_TRUE(driver.click(*app, "📥 Собрать новое"));
    EXPECT_EQ(fake.starts->size(), 1u) << "the buttons are disabled while a job runs";

    fake.last().send({MailEvent::ProbeOk{"✔ подключение\n✔ вход\n"}});
    driver.frame(*app);
    EXPECT_FALSE(app->mail.busy);
    ASSERT_TRUE(driver.click(*app, "♻ Собрать всё заново"));
    ASSERT_EQ(fake.starts->size(), 2u);
    EXPECT_TRUE(fake.starts->back().reread);
}

TEST_F(FramesTest, JobEventsWakeTheWindowOncePerEvent) {
    auto app = make_app(dir.path());
    int wakes = 0;
    app->waker = [&wakes] { ++wakes; };
    // Started, and reporting, before the frame that hands its channel the waker.
    app->mail.start_collect(false);
    // No waker is attached to the channel yet, so this event just waits in it.
    fake.last().send({MailEvent::Progress{"письмо 1"}});
    driver.frame(*app);
    EXPECT_EQ(wakes, 1) << "for the event already waiting";
    driver.frame(*app);
    EXPECT_EQ(wakes, 1) << "the home tab leaves the event waiting, and waking once is enough";
    fake.last().send({MailEvent::Progress{"письмо 2"}});
    // The count rises during send itself, with no frame in between, because the channel now holds
    // the waker.
    EXPECT_EQ(wakes, 2);
    open_tab(*app, kMailTab);
    // Both events were still queued and come out in the order sent. A collection started by hand
    // adds no log line of its own.
    EXPECT_EQ(app->mail.log, (std::deque<std::string>{"письмо 1", "письмо 2"}));
}

TEST_F(FramesTest, ProbeThatCannotSaveStartsNoJob) {
    // An ordinary file stands where the application folder should be, so the settings cannot be
    // written. The probe saves before it starts, and the failed save ends it there with an error.
    auto blocker = dir.path() / "not-a-folder";
    ASSERT_TRUE(write_file_whole(blocker, "x"));
    auto app = make_app(blocker);
    open_tab(*app, kMailTab);
    ASSERT_TRUE(driver.click(*app, "🔌 Проверить IMAP-доступ"));
    EXPECT_TRUE(fake.starts->empty());
    EXPECT_FALSE(app->mail.busy);
    EXPECT_TRUE(app->mail.error.has_value());
}

// The settings tab takes in job events just as the mail tab does, so a failure ends the job and
// shows its error without the mail tab being opened.
TEST_F(FramesTest, SettingsTabTakesInTheRunningJobsEvents) {
    auto app = make_app(dir.path());
    app->mail.start_collect(false);
    fake.last().send({MailEvent::Failed{"нет связи"}});
    open_tab(*app, kSettingsTab);
    EXPECT_FALSE(app->mail.busy);
    EXPECT_EQ(app->mail.error, "нет связи");
}

TEST_F(FramesTest, TypedFolderIsUsedAtOnceButSavedOnlyByTheButton) {
    auto app = make_app(dir.path());
    open_tab(*app, kSettingsTab);
    ASSERT_TRUE(driver.type_into(*app, "##output_dir", "архив"));
    EXPECT_EQ(app->mail.settings.output_dir, "архив");
    // The edit lives in memory only; what is read back from disk is still the empty default.
    EXPECT_EQ(load_mail_settings(dir.path()).output_dir, "");

    ASSERT_TRUE(driver.click(*app, "Открыть"));
    // A relative setting is resolved against the application folder before it reaches the file
    // manager.
    EXPECT_EQ(opened, std::vector<std::filesystem::path>{dir.path() / "архив"});
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "архив")) << "the folder is not created for the file manager";

    app->mail.next_auto = clock + 5min;
    ASSERT_TRUE(driver.click(*app, "💾 Сохранить настройки"));
    EXPECT_EQ(load_mail_settings(dir.path()).output_dir, "архив");
    EXPECT_EQ(app->mail.status, "Настройки сохранены.");
}

TEST_F(FramesTest, FolderChooserSavesAPickedFolderAtOnce) {
    auto app = make_app(dir.path());
    open_tab(*app, kSettingsTab);
    ASSERT_TRUE(driver.click(*app, "📂 Выбрать…"));
    // With no folder set, the chooser starts at the default one, `выписки` under the application
    // folder.
    EXPECT_EQ(chooser_starts, std::vector<std::filesystem::path>{dir.path() / "выписки"});
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "mail_config.json")) << "cancelled: nothing saved";

    chooser_answer = std::optional<std::filesystem::path>("/srv/выписки");
    // Login and password keep the timer active. Without them the timer step in the click's frames
    // would clear next_auto, and the check that it is untouched would fail.
    app->mail.settings.user = "u";
    app->mail.settings.password = "p";
    app->mail.next_auto = clock + 5min;
    ASSERT_TRUE(driver.click(*app, "📂 Выбрать…"));
    EXPECT_EQ(app->mail.settings.output_dir, "/srv/выписки");
    EXPECT_EQ(load_mail_settings(dir.path()).output_dir, "/srv/выписки");
    EXPECT_EQ(app->mail.next_auto, clock + 5min) << "the chooser leaves the timer alone";

    // An error from the chooser ends up in mail.error and leaves the folder picked before in
    // place.
    chooser_answer = std::unexpected(std::string("не удалось открыть выбор папки: нет zenity"));
    ASSERT_TRUE(driver.click(*app, "📂 Выбрать…"));
    EXPECT_EQ(app->mail.error, "не удалось открыть выбор папки: нет zenity");
    EXPECT_EQ(app->mail.settings.output_dir, "/srv/выписки");
}

TEST_F(FramesTest, TimerStartsACollectionOnTheSecondFrame) {
    MailSettings settings;
    settings.user = "buh@example.ru";
    settings.password = "secret";
    settings.auto_enabled = true;
    // Saved before the App exists, so that it loads these settings when it is built.
    ASSERT_TRUE(save_mail_settings(settings, dir.path()));
    auto app = make_app(dir.path());  // first frame arms
    EXPECT_TRUE(fake.starts->empty());
    // The first frame set the due time to the clock as it was then, so any later frame is due. The
    // first run starts at 20 s, and the next falls due an hour after that.
    clock += 20s;
    driver.frame(*app);
    ASSERT_EQ(fake.starts->size(), 1u);
    EXPECT_EQ(fake.starts->front().kind, "collect");
    EXPECT_EQ(fake.starts->front().out_dir, dir.path() / "выписки");

    // Left on the home tab, where nothing takes in the mail job's events: the run's end is taken
    // in once the next run falls due, and the next run starts.
    fake.last().send({MailEvent::Progress{"письмо 1"}});
    fake.last().send({MailEvent::Done{{}}});
    clock += 59min;
    // 59 minutes into the hour. The Done event is already in the channel, but the home tab does
    // not read it, so the job still counts as running.
    driver.frame(*app);
    EXPECT_TRUE(app->mail.busy) << "not yet due: the events wait";
    clock += 1min;
    driver.frame(*app);
    ASSERT_EQ(fake.starts->size(), 2u);
    EXPECT_EQ(app->mail.status, "Проверяю новые письма…");
    EXPECT_EQ(app->mail.log.size(), 3u) << "the first run's line, its progress, the second run's line";
}

TEST_F(FramesTest, SavingRearmsTheTimerAndCollectsTwoFramesLater) {
    auto app = make_app(dir.path());
    app->mail.settings.user = "buh@example.ru";
    app->mail.settings.password = "secret";
    // Well ahead, so opening the tab and clicking cannot start a collection before the save has
    // reset the timer.
    app->mail.next_auto = clock + 50min;
    open_tab(*app, kSettingsTab);
    ASSERT_TRUE(driver.click(*app, "💾 Сохранить настройки"));
    // The click lands on the release frame, after that frame's timer step; the next frame arms,
    // the one after collects.
    EXPECT_EQ(app->mail.next_auto, std::nullopt);
    driver.frame(*app);
    EXPECT_EQ(app->mail.next_auto, clock);
    EXPECT_TRUE(fake.starts->empty());
    // The clock has not moved since the timer was armed; a due time equal to now counts as due.
    driver.frame(*app);
    ASSERT_EQ(fake.starts->size(), 1u);
}

TEST_F(FramesTest, CheckboxSwitchesTheTimerOffWithoutSaving) {
    auto app = make_app(dir.path());
    app->mail.settings.user = "u";
    app->mail.settings.password = "p";
    open_tab(*app, kSettingsTab);
    // Opening the tab drew frames, and their timer steps armed the timer now that a login and
    // password are set.
    ASSERT_TRUE(app->mail.next_auto.has_value());
    ASSERT_TRUE(driver.click(*app, "ходить на почту автоматически"));
    // The click changes the setting after that frame's timer step, so it takes one more frame for
    // the timer to see it and clear next_auto.
    driver.frame(*app);
    EXPECT_FALSE(app->mail.settings.auto_enabled);
    EXPECT_EQ(app->mail.next_auto, std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "mail_config.json"));
}

TEST_F(FramesTest, TypedNumbersStayInTheFieldsRange) {
    auto app = make_app(dir.path());
    open_tab(*app, kSettingsTab);
    driver.frame(*app);
    auto& settings = app->mail.settings;
    struct Case {
        const char* field;
        const char* typed;
        // A function rather than a value, because the setting has to be read after the typing. The
        // wide return type holds each of the settings compared.
        std::function<std::uint64_t()> value;
        std::uint64_t expected;
    };
    // Out-of-range input is pulled to the nearest limit, not refused: port 1 to 65535, limit 1 to
    // 200, auto_minutes 1 to 1440. Typing 70000 as the port gives 65535, and 0 gives 1.
    const Case cases[] = {
        {"##port", "70000", [&] { return settings.port; }, 65535},
        {"##port", "0", [&] { return settings.port; }, 1},
        {"##port", "143", [&] { return settings.port; }, 143},
        {"##limit", "500", [&] { return settings.limit; }, 200},
        {"##limit", "0", [&] { return settings.limit; }, 1},
        {"##auto_minutes", "2000", [&] { return settings.auto_minutes; }, 1440},
        {"##auto_minutes", "0", [&] { return settings.auto_minutes; }, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.field) + " " + c.typed);
        ASSERT_TRUE(driver.type_number(*app, c.field, c.typed));
        EXPECT_EQ(c.value(), c.expected);
        ASSERT_TRUE(driver.click(*app, "📬 Сбор с почты"));  // leaves the field
        open_tab(*app, kSettingsTab);
        driver.frame(*app);  // a table lays out its columns on its first frame and shows them on the next
    }
}

TEST_F(FramesTest, MailLogKeepsItsNewestLineInViewUnlessScrolledUpByHand) {
    driver.record_text = false;
    auto app = make_app(dir.path());
    open_tab(*app, kMailTab);
    // Several frames, because taking in a line and scrolling to it happen on different ones.
    auto frames = [&] {
        for (int n = 0; n < 3; ++n) driver.frame(*app);
    };
    int sent = 0;
    // `sent` runs on across batches, so each line of the test has its own number.
    auto send_lines = [&](int count) {
        for (int n = 0; n < count; ++n, ++sent)
            fake.last().send({MailEvent::Progress{"письмо " + std::to_string(sent) + ": выписка сохранена"}});
        frames();
    };
    app->mail.start_collect(false);
    send_lines(40);
    // Dear ImGui keeps a window object as long as its context, so this pointer can be read again
    // after later frames.
    ImGuiWindow* log = FrameDriver::scroll_area("mail_log");
    ASSERT_NE(log, nullptr);
    // The first condition matters: a log short enough to fit has Scroll and ScrollMax both at 0
    // and would otherwise pass as scrolled to the end.
    auto at_end = [&] { return log->ScrollMax.y > 0.0f && log->Scroll.y == log->ScrollMax.y; };
    EXPECT_TRUE(at_end()) << "while lines arrive";

    // A run that files many statements: its paths push the log below the tab's view, and the
    // user scrolls the tab down to it.
    std::vector<std::filesystem::path> filed(40, dir.path() / "2024-05-02" / "Сбербанк_40702810000000000001.txt");
    fake.last().send({MailEvent::Done{filed}});
    frames();
    // A negative wheel scrolls down. The amount is far more than needed; the scroll stops at the
    // end.
    driver.wheel(*app, ImVec2(380.0f, 300.0f), -100.0f);
    frames();
    EXPECT_TRUE(at_end()) << "scrolled to after a run that pushed it out of view";
    // Starting a run empties the results, so the 40 paths vanish and the log moves within the tab
    // again.
    app->mail.start_collect(false);
    send_lines(5);
    EXPECT_TRUE(at_end()) << "the next run";
    fake.last().send({MailEvent::Progress{"письмо " + std::to_string(sent++)}});
    EXPECT_EQ(driver.frame(*app).repaint_within, 0ms) << "the scroll to the new line takes a frame of its own";
    EXPECT_EQ(driver.frame(*app).repaint_within, std::chrono::milliseconds(kIdleRepaint)) << "then none";
    EXPECT_TRUE(at_end());

    // Scrolled up by hand, it stays where the user left it; back at the end, it follows again.
    driver.wheel(*app, log->Rect().GetCenter(), 2.0f);
    frames();
    // Compared exactly further down: new lines raise ScrollMax, but must not move a position
    // chosen by hand.
    float kept = log->Scroll.y;
    EXPECT_LT(kept, log->ScrollMax.y);
    send_lines(5);
    EXPECT_EQ(log->Scroll.y, kept);
    driver.wheel(*app, log->Rect().GetCenter(), -100.0f);
    send_lines(5);
    EXPECT_TRUE(at_end()) << "scrolled back to the end";
}

TEST_F(FramesTest, LongMonospaceLinesScrollSideways) {
    const std::string long_line = "письмо 17: вложение «Выписка по счёту 40702810000000000001 за период с 01.05.2024 "
                                  "по 31.05.2024 (ООО Ромашка — Иванов Иван).zip»: выписка сохранена";
    const auto long_path = dir.path() / "выписки за май 2024 года по всем счетам ООО Ромашка" / "2024-05-02" /
                           "Сбербанк_40702810000000000001.txt";
    driver.record_text = false;
    auto app = make_app(dir.path());
    open_tab(*app, kMailTab);
    // The state is filled in directly, with no job, to put a long line into all three areas at
    // once.
    app->mail.probe_report = "✔ подключение\n" + long_line + "\n";
    app->mail.results = {long_path, long_path};
    app->mail.log = {"письмо 16", long_line};
    // Dear ImGui sizes a scroll range from the contents of the frame before, so the bars need a
    // few frames to settle.
    for (int n = 0; n < 3; ++n) driver.frame(*app);
    for (const char* id : {"probe_report", "mail_results", "mail_log"}) {
        SCOPED_TRACE(id);
        ImGuiWindow* area = FrameDriver::scroll_area(id);
        ASSERT_NE(area, nullptr);
        // The area itself stays inside the window; it is its contents that run on to the right.
        EXPECT_LE(area->Rect().Max.x, 760.0f);
        EXPECT_TRUE(area->ScrollbarX);
        EXPECT_GT(area->ScrollMax.x, 0.0f) << "the end of the long line can be scrolled to";
        EXPECT_EQ(area->ScrollMax.y, 0.0f) << "two lines and the scroll bar fit without scrolling up and down";
    }
}

TEST_F(FramesTest, HomeAndStatementsStubButtons) {
    auto app = make_app(dir.path());
    ASSERT_TRUE(driver.click(*app, "Поздороваться"));
    ASSERT_TRUE(driver.click(*app, "Поздороваться"));
    // Two clicks give exactly two, so the press and release of one click are not counted
    // separately.
    EXPECT_EQ(app->greeting_clicks, 2u);
    open_tab(*app, "📄 Выписки");
    ASSERT_TRUE(driver.click(*app, "Скачать выписку"));
    EXPECT_EQ(app->stub_count, 1u);
    ASSERT_TRUE(app->stub_last_file.has_value());
    // The file goes straight into the application folder, not into the statements folder below it.
    EXPECT_EQ(app->stub_last_file->parent_path(), dir.path());
}

} // namespace
