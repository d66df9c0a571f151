// The frame loop with a stand-in shell whose wait ends only on a posted wake, never by its
// time-out: a frame that follows a job's event then shows that the event woke the loop.
#include "fake_mail_jobs.hpp"
#include "frame_driver.hpp"
#include "support/temp_dir.hpp"
#include "ui/frame_loop.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

using namespace std::chrono_literals;

namespace {

// How long the test waits for a frame before it calls the wake lost; the loop itself would
// otherwise sleep for good.
constexpr auto kWakeBound = 10s;

class WaitingShell : public FrameShell {
public:
    WaitingShell(FrameDriver& driver, App& app) : m_driver(driver), m_app(app) {}

    bool should_close() override {
        std::lock_guard lock(m_mutex);
        return m_closing;
    }
    // On the loop's thread: draws and notes what the frame showed of the mail log.
    void draw_frame(FrameRequests& requests) override {
        requests = m_driver.frame(m_app);
        std::lock_guard lock(m_mutex);
        ++m_frames;
        m_log_lines = m_app.mail.log.size();
        m_changed.notify_all();
    }
    bool wait_events(std::chrono::duration<double>) override {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_posted || m_closing; });
        m_posted = false;
        return false;
    }
    void post() {
        std::lock_guard lock(m_mutex);
        m_posted = true;
        m_changed.notify_all();
    }
    void close() {
        std::lock_guard lock(m_mutex);
        m_closing = true;
        m_changed.notify_all();
    }
    // Waits, up to the bound, for a frame that drew at least this many log lines.
    bool frame_with_log_lines(std::size_t lines) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, kWakeBound, [&] { return m_log_lines >= lines; });
    }
    bool frames_at_least(int frames) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, kWakeBound, [&] { return m_frames >= frames; });
    }

private:
    FrameDriver& m_driver;
    App& m_app;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_frames = 0;
    std::size_t m_log_lines = 0;
    bool m_posted = false;
    bool m_closing = false;
};

TEST(FrameLoop, JobEventWakesTheWaitingLoop) {
    TempDir dir;
    FakeMailJobs fake;
    FrameDriver driver;
    App app(dir.path(), fake.jobs());
    app.tab = 4;  // the mail tab takes in the job's events
    app.mail.start_collect(false);
    WaitingShell shell(driver, app);
    FrameWaker waker([&shell] { shell.post(); });
    app.waker = [&waker] { waker.wake(); };
    // No settle frames and no pace: every wait of the loop is then its idle wait, which the shell
    // never lets run out.
    FramePacing pacing;
    pacing.settle_frames = 0;
    pacing.min_interval = 0ms;
    std::thread loop([&] { run_frame_loop(shell, waker, pacing); });

    ASSERT_TRUE(shell.frames_at_least(1));
    fake.last().send({MailEvent::Progress{"письмо 1"}});
    EXPECT_TRUE(shell.frame_with_log_lines(1)) << "the event did not wake the loop";
    fake.last().send({MailEvent::Progress{"письмо 2"}});
    EXPECT_TRUE(shell.frame_with_log_lines(2)) << "nor the next one";

    shell.close();
    loop.join();
}

TEST(FrameLoop, DisarmedWakerWakesNothing) {
    int posts = 0;
    FrameWaker waker([&posts] { ++posts; });
    waker.wake();
    EXPECT_TRUE(waker.take_wake());
    EXPECT_FALSE(waker.take_wake());
    waker.disarm();
    waker.wake();
    EXPECT_EQ(posts, 1) << "a job that outlives the window must not reach its shell";
}

} // namespace
