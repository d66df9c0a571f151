#pragma once
// The window's frame loop, apart from the window shell that draws and waits: a frame, then sleep
// until input, a job's event or the application's repaint request. The shell brings the OS side.

#include "ui/app.hpp"

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>

struct FramePacing {
    // After input or a job's event, a few more frames let hover, focus, clicks and layout settle.
    int settle_frames = 3;
    // Frames that are not answers to input come no closer together than this: display pace.
    std::chrono::milliseconds min_interval{16};
};

// Wakes the waiting frame loop from any thread. The shell's wake call is made only until the
// shell disarms it on its way out; job threads that outlive the window then wake nothing.
class FrameWaker {
public:
    explicit FrameWaker(std::function<void()> post_wake) : m_post_wake(std::move(post_wake)) {}
    void wake();
    // On the loop's thread: whether a wake came since the last call.
    bool take_wake() { return m_woken.exchange(false); }
    void disarm();

private:
    std::mutex m_mutex;
    std::function<void()> m_post_wake;
    bool m_armed = true;
    std::atomic<bool> m_woken = false;
};

// What the loop needs of the window shell.
class FrameShell {
public:
    virtual ~FrameShell() = default;
    virtual bool should_close() = 0;
    virtual void draw_frame(FrameRequests& requests) = 0;
    // Takes in input for up to the timeout, returning early on input or a posted wake; true when
    // input came.
    virtual bool wait_events(std::chrono::duration<double> timeout) = 0;
};

// Runs on the window's thread until the shell says to close.
void run_frame_loop(FrameShell& shell, FrameWaker& waker, FramePacing pacing = {});
