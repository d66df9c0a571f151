// The threads of background jobs: started here and joined before the process cleans up the
// libraries they use.
#include "settings/settings.hpp"

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

namespace {

struct JobThread {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> finished;
};

std::mutex g_mutex;
// Never destroyed: a program that ends without waiting (a test) must not have the list's
// destructor end it on a thread still running.
std::vector<JobThread>& g_threads = *new std::vector<JobThread>;

} // namespace

void start_job_thread(std::string_view where, std::move_only_function<void()> body) {
    auto finished = std::make_shared<std::atomic<bool>>(false);
    std::vector<JobThread> ended;
    {
        std::lock_guard lock(g_mutex);
        std::thread thread([where = std::string(where), body = std::move(body), finished]() mutable {
            run_guarded(where, body);
            // What the job holds (its clients, its channel end) goes before it counts as finished.
            body = nullptr;
            finished->store(true);
        });
        g_threads.push_back({std::move(thread), std::move(finished)});
        // Threads of jobs that have ended are joined as new ones start, so a window that runs for
        // days keeps no list of them.
        auto running = std::partition(g_threads.begin(), g_threads.end(),
                                      [](const JobThread& job) { return !job.finished->load(); });
        std::move(running, g_threads.end(), std::back_inserter(ended));
        g_threads.erase(running, g_threads.end());
    }
    for (auto& job : ended) job.thread.join();
}

std::size_t wait_for_job_threads(const std::function<void(std::size_t running)>& waiting) {
    std::vector<JobThread> threads;
    {
        std::lock_guard lock(g_mutex);
        threads.swap(g_threads);
    }
    const auto running = static_cast<std::size_t>(
        std::count_if(threads.begin(), threads.end(), [](const JobThread& job) { return !job.finished->load(); }));
    if (running > 0 && waiting) waiting(running);
    for (auto& job : threads) job.thread.join();
    return running;
}
