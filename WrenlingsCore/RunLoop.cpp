/*
 * Runs a queue of functions under one mutex. post appends to the queue and wakes waiters. runOne
 * pops the front under the lock, waiting no later than its deadline, then runs the work with the
 * lock released, so the work itself can post without deadlock. runFor, runUntil and runPending
 * loop over runOne and differ only in how long they wait and when they stop.
 */
#include "WrenlingsCore/RunLoop.h"

#include <utility>

namespace wrenlings {

void RunLoop::post(std::function<void()> work) {
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(work));
    }
    ready_.notify_all();
}

bool RunLoop::runOne(std::chrono::steady_clock::time_point deadline) {
    std::function<void()> work;
    {
        std::unique_lock lock(mutex_);
        if (!ready_.wait_until(lock, deadline, [&] { return !queue_.empty(); }))
            return false;
        work = std::move(queue_.front());
        queue_.pop_front();
    }
    // An empty function is dequeued and skipped, but it still counts as run.
    if (work)
        work();
    return true;
}

std::size_t RunLoop::runFor(std::chrono::steady_clock::duration duration) {
    const auto deadline = std::chrono::steady_clock::now() + duration;
    std::size_t count = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        if (runOne(deadline))
            ++count;
    }
    return count;
}

bool RunLoop::runUntil(const std::function<bool()>& done, std::chrono::steady_clock::duration timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        runOne(deadline);
    }
    return true;
}

std::size_t RunLoop::runPending() {
    std::size_t count = 0;
    // A deadline of time_point::min() has already passed, so wait_until only tests the predicate.
    // The loop also runs work posted during the loop and stops at the first empty queue.
    while (runOne(std::chrono::steady_clock::time_point::min()))
        ++count;
    return count;
}

} // namespace wrenlings
