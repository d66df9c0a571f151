// The frame loop: frames on input, on a job's event and on the application's repaint request,
// and sleep in between, so a window that waits for a job costs what an idle window costs.
#include "ui/frame_loop.hpp"

#include <algorithm>

void FrameWaker::wake() {
    m_woken = true;
    std::lock_guard lock(m_mutex);
    if (m_armed) m_post_wake();
}

void FrameWaker::disarm() {
    std::lock_guard lock(m_mutex);
    m_armed = false;
}

void run_frame_loop(FrameShell& shell, FrameWaker& waker, FramePacing pacing) {
    using Clock = std::chrono::steady_clock;
    using Seconds = std::chrono::duration<double>;
    int settle = pacing.settle_frames;
    while (!shell.should_close()) {
        auto frame_start = Clock::now();
        FrameRequests requests;
        shell.draw_frame(requests);
        Seconds timeout = requests.repaint_within.value_or(kIdleRepaint);
        if (settle > 0) {
            --settle;
            timeout = Seconds(0);
        }
        bool input = shell.wait_events(std::max<Seconds>(timeout, pacing.min_interval));
        if (waker.take_wake()) {
            settle = pacing.settle_frames;
            // A job that reports in quick succession gets frames at display pace, not one per event.
            auto earliest = frame_start + pacing.min_interval;
            for (auto left = earliest - Clock::now(); left > Clock::duration::zero(); left = earliest - Clock::now())
                input = shell.wait_events(left) || input;
        }
        if (input) settle = pacing.settle_frames;
    }
}
