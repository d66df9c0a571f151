/*
 * Checks the mail tab's state and its timer without drawing a frame. start_probe and start_collect
 * hand a job to the fake, the test sends that job's events by hand, and poll takes them in to
 * update log, status, error and results. ProbeOk, Done and Failed end the job: busy is cleared and
 * the channel dropped, which lets the timer start another run. The timer is called directly with
 * chosen instants; one call arms it, and a later one starts a collection if it is due and no job
 * is running.
 */
#include "fake_mail_jobs.hpp"
#include "platform/platform.hpp"
#include "support/temp_dir.hpp"
#include "ui/app.hpp"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

MailEvent progress(std::string line) { return {MailEvent::Progress{std::move(line)}}; }
// An empty list is a valid end of a run: nothing new was found.
MailEvent done(std::vector<std::filesystem::path> files) { return {MailEvent::Done{std::move(files)}}; }

struct MailUiTest : ::testing::Test {
    TempDir dir;
    FakeMailJobs fake;
    // Must stay below `dir` and `fake`: members are initialized in order of declaration, and this
    // one uses both.
    MailUi ui{dir.path(), fake.jobs()};
};

TEST_F(MailUiTest, KeepsTheLastThreeHundredLogLines) {
    ui.start_collect(false);
    for (int n = 1; n <= 301; ++n) fake.last().send(progress("строка " + std::to_string(n)));
    // One poll drains the whole channel. All 301 lines pass through the log, and the first is
    // dropped to keep it at 300.
    ui.poll();
    ASSERT_EQ(ui.log.size(), 300u);
    EXPECT_EQ(ui.log.front(), "строка 2");
    EXPECT_EQ(ui.log.back(), "строка 301");
    EXPECT_TRUE(ui.busy) << "progress alone does not end the job";
}

TEST_F(MailUiTest, FinalEventsEndTheJob) {
    struct Case {
        const char* name;
        MailEvent event;
        const char* status;
        std::optional<std::string> error;
        std::string probe_report;
        std::size_t results;
    };
    // Each final event sets its own fields: a report for ProbeOk, files for Done, an error for
    // Failed, which leaves the status empty.
    const Case cases[] = {
        {"probe ok", {MailEvent::ProbeOk{"✔ подключение\n"}}, "Проверка завершена.", std::nullopt, "✔ подключение\n", 0},
        {"files filed", done({"a/1.txt", "b/2.txt"}), "Готово.", std::nullopt, "", 2},
        {"nothing new", done({}), "Новых выписок нет.", std::nullopt, "", 0},
        {"failed", {MailEvent::Failed{"LOGIN: неверный пароль"}}, "", "LOGIN: неверный пароль", "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new object for each case, so that nothing left by the previous event can satisfy the
        // checks.
        MailUi fresh(dir.path(), fake.jobs());
        fresh.start_collect(false);
        // Sent ahead of the final event to show that one poll handles both and that ending the job
        // keeps the log.
        fake.last().send(progress("письмо 1"));
        fake.last().send(c.event);
        fresh.poll();
        EXPECT_FALSE(fresh.busy);
        EXPECT_FALSE(fresh.rx.has_value());
        EXPECT_EQ(fresh.status, c.status);
        EXPECT_EQ(fresh.error, c.error);
        EXPECT_EQ(fresh.probe_report, c.probe_report);
        EXPECT_EQ(fresh.results.size(), c.results);
        EXPECT_EQ(fresh.log, std::deque<std::string>{"письмо 1"});
    }
}

// Three runs file one, none and one statement, so the count goes 1, 1, 2. The results belong to
// the latest run alone; they are replaced, not added to.
TEST_F(MailUiTest, CountsOnlyCollectionsThatFiledSomething) {
    ui.start_collect(false);
    fake.last().send(done({"2024-01-01/Банк_1.txt"}));
    ui.poll();
    ui.start_collect(false);
    fake.last().send(done({}));
    ui.poll();
    EXPECT_TRUE(ui.results.empty()) << "a run that files nothing empties the list";
    ui.start_collect(true);
    fake.last().send(done({"2024-01-02/Банк_2.txt"}));
    ui.poll();
    EXPECT_EQ(ui.collect_count, 2u);
    EXPECT_EQ(ui.results, std::vector<std::filesystem::path>{"2024-01-02/Банк_2.txt"});
}

TEST_F(MailUiTest, ClosedChannelWithoutFinalEventLeavesTheJobRunning) {
    ui.start_probe();
    fake.last().send(progress("подключаюсь"));
    fake.senders->clear();  // the worker died without its closing event
    // The first poll still delivers the line queued before the channel closed. The second finds it
    // closed and empty, which does not count as the end of a job.
    ui.poll();
    ui.poll();
    EXPECT_TRUE(ui.busy);
    EXPECT_TRUE(ui.rx.has_value());
    EXPECT_EQ(ui.log.size(), 1u);
}

TEST_F(MailUiTest, ProbeSavesTheSettingsFirst) {
    ui.settings.user = "buh@example.ru";
    ui.error = "старая ошибка";
    ui.start_probe();
    ASSERT_EQ(fake.starts->size(), 1u);
    EXPECT_EQ(fake.starts->back().kind, "probe");
    EXPECT_EQ(fake.starts->back().settings.user, "buh@example.ru");
    // Read back from disk, which shows that the probe wrote the settings and did not just pass
    // them to the job.
    EXPECT_EQ(load_mail_settings(dir.path()).user, "buh@example.ru");
    EXPECT_TRUE(ui.busy);
    EXPECT_EQ(ui.status, "Проверяю IMAP-доступ…");
    EXPECT_EQ(ui.error, std::nullopt);
}

TEST_F(MailUiTest, ProbeThatCannotSaveStartsNoJob) {
    // A regular file where the application folder should be: mail_config.json cannot be written.
    auto blocker = dir.path() / "not-a-folder";
    ASSERT_TRUE(write_file_whole(blocker, "x"));
    MailUi blocked(blocker, fake.jobs());
    // Set beforehand to show that a start refused by the failed save leaves the old status
    // standing.
    blocked.status = "Настройки сохранены.";
    blocked.start_probe();
    EXPECT_TRUE(fake.starts->empty());
    EXPECT_FALSE(blocked.busy);
    ASSERT_TRUE(blocked.error.has_value());
    EXPECT_TRUE(blocked.error->starts_with("не удалось сохранить mail_config.json: ")) << *blocked.error;
    EXPECT_EQ(blocked.status, "Настройки сохранены.");
}

TEST_F(MailUiTest, CollectionTakesTheFolderAsEditedWithoutSaving) {
    struct Case {
        std::string setting;
        std::filesystem::path expected;
    };
    // An empty or blank setting means the default folder. Otherwise the spaces around it are
    // trimmed, a relative path is joined to the application folder, and an absolute one is used as
    // it is.
    const Case cases[] = {
        {"", dir.path() / "выписки"},
        {"  \t", dir.path() / "выписки"},
        {" архив/2024 ", dir.path() / "архив/2024"},
        {"/srv/выписки", "/srv/выписки"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("\"" + c.setting + "\"");
        ui.settings.output_dir = c.setting;
        // start_collect does not itself refuse while a job runs, so each round starts another
        // without ending the last. The guards are the disabled buttons and the timer's own check.
        ui.start_collect(true);
        ASSERT_FALSE(fake.starts->empty());
        EXPECT_EQ(fake.starts->back().out_dir, c.expected);
        EXPECT_TRUE(fake.starts->back().reread);
    }
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "mail_config.json"));
}

TEST_F(MailUiTest, CollectionStartClearsTheLastRun) {
    ui.error = "ошибка";
    ui.probe_report = "отчёт";
    ui.results = {"old.txt"};
    ui.log = {"было"};
    ui.start_collect(false);
    EXPECT_EQ(ui.error, std::nullopt);
    EXPECT_TRUE(ui.probe_report.empty());
    EXPECT_TRUE(ui.results.empty());
    EXPECT_EQ(ui.status, "Проверяю новые письма…");
    // Still one line: a start by hand neither clears the log nor writes to it, unlike a start by
    // the timer.
    EXPECT_EQ(ui.log.size(), 1u) << "the log is kept";
    ASSERT_FALSE(fake.starts->empty());
    EXPECT_FALSE(fake.starts->back().reread);
}

TEST_F(MailUiTest, StatusTextCountsWholeMinutesRoundedUp) {
    const Instant now = Instant{} + 1000h;
    ui.settings.auto_minutes = 45;
    struct Case {
        std::optional<std::chrono::milliseconds> until_due;
        std::string text;
    };
    // The remaining time is cut to whole seconds, then rounded up to minutes: 61 s gives 2, 59.5 s
    // becomes 59 s and gives 1, and 0.5 s becomes 0 s and gives 0. Exactly zero or an overdue time
    // gives the checking text instead.
    const Case cases[] = {
        {std::nullopt, "⏰ Автосбор запустится при следующем обновлении окна."},
        {90s, "⏰ Следующий автосбор через ~2 мин (интервал 45 мин)."},
        {59500ms, "⏰ Следующий автосбор через ~1 мин (интервал 45 мин)."},
        {60s, "⏰ Следующий автосбор через ~1 мин (интервал 45 мин)."},
        {61s, "⏰ Следующий автосбор через ~2 мин (интервал 45 мин)."},
        {500ms, "⏰ Следующий автосбор через ~0 мин (интервал 45 мин)."},
        {0ms, "⏰ Автосбор: проверяю почту…"},
        {-5min, "⏰ Автосбор: проверяю почту…"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        ui.next_auto.reset();
        if (c.until_due) ui.next_auto = now + *c.until_due;
        EXPECT_EQ(auto_collect_status_text(ui, now), c.text);
    }
    // next_auto is still set from the last case, so this shows that the switched-off text takes
    // precedence over the due time.
    ui.settings.auto_enabled = false;
    EXPECT_EQ(auto_collect_status_text(ui, now), "⏸ Автосбор выключен (включается в «⚙ Настройки»).");
}

TEST(ProbeReportLines, SplitsAtLineFeedsOnly) {
    using Lines = std::vector<std::string_view>;
    struct Case {
        std::string_view report;
        Lines lines;
    };
    // A line feed ends a line, so a final one adds no empty line, while two in a row do. A
    // carriage return is dropped only directly before a line feed; elsewhere it stays in the text.
    const Case cases[] = {
        {"a\nb\n", {"a", "b"}},
        {"a\r\nb", {"a", "b"}},
        {"a\n\nb\n", {"a", "", "b"}},
        {"a\rb\n", {"a\rb"}},
        {"\n", {""}},
        {"", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.report);
        EXPECT_EQ(probe_report_lines(c.report), c.lines);
    }
}

// Sets in memory all that the timer needs to be active; nothing is saved. Time exists only as the
// argument of each call, so a test steps it as it likes.
struct TimerTest : MailUiTest {
    const Instant start = Instant{} + 1000h;
    void SetUp() override {
        ui.settings.auto_enabled = true;
        ui.settings.user = "buh@example.ru";
        ui.settings.password = "secret";
        ui.settings.auto_minutes = 30;
    }
};

TEST_F(TimerTest, ArmsOnOneFrameAndCollectsOnTheNext) {
    // With no due time the call sets it to now and stops there, though that is already due. The
    // start is left to a later call.
    run_auto_collect_timer(ui, start);
    EXPECT_EQ(ui.next_auto, start);
    EXPECT_TRUE(fake.starts->empty());
    run_auto_collect_timer(ui, start + 16ms);
    ASSERT_EQ(fake.starts->size(), 1u);
    EXPECT_EQ(fake.starts->back().kind, "collect");
    EXPECT_FALSE(fake.starts->back().reread);
    EXPECT_EQ(ui.next_auto, start + 16ms + 30min) << "counted from the start of this run";
    ASSERT_FALSE(ui.log.empty());
    EXPECT_EQ(ui.log.back(), "⏰ Автосбор: проверяю почту (интервал 30 мин).");
}

// Covers both sides of the condition: when active, a due timer starts a run and sets the next
// time; when inactive, it clears next_auto and starts nothing. The password is tested for being
// empty, not blank.
TEST_F(TimerTest, InactiveUnlessSwitchedOnWithLoginAndPassword) {
    struct Case {
        const char* name;
        bool enabled;
        std::string user;
        std::string password;
        bool active;
    };
    const Case cases[] = {
        {"all set", true, "u", "p", true},
        {"switched off", false, "u", "p", false},
        {"no login", true, "", "p", false},
        {"no password", true, "u", "", false},
        {"blank password counts", true, "u", " ", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ui.settings.auto_enabled = c.enabled;
        ui.settings.user = c.user;
        ui.settings.password = c.password;
        ui.next_auto = start - 1min;  // armed and due
        run_auto_collect_timer(ui, start);
        EXPECT_EQ(ui.next_auto.has_value(), c.active);
        EXPECT_EQ(fake.starts->size(), c.active ? 1u : 0u);
        fake.starts->clear();
        // No final event was sent, so the job is ended by hand. Left busy, it would make the timer
        // wait in the next active case.
        ui.busy = false;
    }
}

TEST_F(TimerTest, WaitsForARunningJobThenStartsAtOnce) {
    ui.start_collect(false);  // by hand
    // Forgets the start made by hand, so that the counts below are the timer's own.
    fake.starts->clear();
    ui.next_auto = start;
    run_auto_collect_timer(ui, start + 5min);
    EXPECT_TRUE(fake.starts->empty());
    EXPECT_EQ(ui.next_auto, start) << "stays due";
    fake.last().send(done({}));
    ui.poll();
    // The due time never moved while the job ran, so the first call after it ends starts at once.
    // The next run is then counted from this one: 36 minutes after `start`.
    run_auto_collect_timer(ui, start + 6min);
    EXPECT_EQ(fake.starts->size(), 1u);
    EXPECT_EQ(ui.next_auto, start + 6min + 30min);
}

TEST_F(TimerTest, ZeroMinutesInMemoryWaitsOneMinute) {
    ui.settings.auto_minutes = 0;
    ui.next_auto = start;
    run_auto_collect_timer(ui, start);
    // An interval of 0 is treated as one minute when the next time is worked out, but the log line
    // shows the setting as it stands.
    EXPECT_EQ(ui.next_auto, start + 1min);
    ASSERT_FALSE(ui.log.empty());
    EXPECT_EQ(ui.log.back(), "⏰ Автосбор: проверяю почту (интервал 0 мин).");
    run_auto_collect_timer(ui, start + 59s);
    EXPECT_EQ(fake.starts->size(), 1u) << "not yet due";
}

TEST_F(TimerTest, EmptyingThePasswordDisarms) {
    run_auto_collect_timer(ui, start);
    ui.settings.password.clear();
    // The timer was armed at `start`, so this call would have started a collection had the
    // password still been there.
    run_auto_collect_timer(ui, start + 1s);
    EXPECT_EQ(ui.next_auto, std::nullopt);
    ui.settings.password = "secret";
    run_auto_collect_timer(ui, start + 2s);
    // Once the password is back the timer arms afresh at the current instant and does not take up
    // the old due time, so three calls pass without a start.
    EXPECT_EQ(ui.next_auto, start + 2s);
    EXPECT_TRUE(fake.starts->empty());
}

} // namespace
