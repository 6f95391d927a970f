/*
 * Runs each job on a thread of its own and keeps those threads in one list guarded by one mutex.
 * `spawn` first joins threads whose finished flag is set. `stop` marks the owner as stopping,
 * wakes any `sleep`, and joins the rest. `sleep` waits on the same condition variable, so `stop`
 * cuts it short.
 */
#include "catalog/Workers.h"

#include <chrono>
#include <cmath>
#include <system_error>
#include <utility>

namespace wrenlings {

Workers::~Workers() {
    stop();
}

void Workers::stop() {
    std::list<Thread> all;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        *stopFlag_ = true;
        // Threads are taken out under the lock but joined after it is released, because a job that
        // calls `spawn` or `sleep` needs `mutex_` and would otherwise never finish.
        all = std::move(threads_);
    }
    wake_.notify_all();
    for (auto& t : all) {
        if (!t.thread.joinable())
            continue;
        // Should a job itself hold the last reference to the owner, its own thread cannot be joined.
        if (t.thread.get_id() == std::this_thread::get_id())
            t.thread.detach();
        else
            t.thread.join();
    }
}

void Workers::spawn(std::function<void()> job) {
    auto finished = std::make_shared<std::atomic<bool>>(false);
    auto shared = std::make_shared<std::function<void()>>(std::move(job));
    std::list<Thread> done;
    bool started = false;
    {
        std::lock_guard lock(mutex_);
        for (auto it = threads_.begin(); it != threads_.end();) {
            if (it->finished->load())
                done.splice(done.end(), threads_, it++);
            else
                ++it;
        }
        // Once stopping, the new job is never run.
        if (stopping_)
            return;
        try {
            threads_.push_back(Thread{std::thread([shared, finished] {
                                          (*shared)();
                                          *shared = nullptr;
                                          *finished = true;
                                      }),
                                      finished});
            started = true;
        } catch (const std::system_error&) {
        }
    }
    for (auto& t : done)
        t.thread.join();
    // No thread to be had: doing the work here, late, beats never delivering its result.
    if (!started)
        (*shared)();
}

bool Workers::sleep(double seconds) {
    const auto duration =
        std::chrono::duration<double>(std::isfinite(seconds) && seconds > 0 ? seconds : 0.0);
    std::unique_lock lock(mutex_);
    // `wait_for` with a predicate returns the predicate's value, so true here means stopped. For
    // example, `sleep(NaN)` or `sleep(-1)` waits zero seconds and returns true unless already
    // stopping.
    return !wake_.wait_for(lock, duration, [&] { return stopping_.load(); });
}

} // namespace wrenlings
