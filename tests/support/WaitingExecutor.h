#pragma once

#include "WrenlingsCore/Executor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

namespace wrenlings::testing {

// Stands in for the main queue when work is posted from other threads: the test thread waits for the
// next delivery (at most `timeout`) and runs it.
class WaitingExecutor final : public Executor {
  public:
    void post(std::function<void()> work) override {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(work));
        ready_.notify_all();
    }

    // Runs the next delivery; false (and a test failure when `required`) when none came in time.
    bool runOne(std::chrono::milliseconds timeout = std::chrono::seconds(30), bool required = true) {
        std::unique_lock lock(mutex_);
        if (!ready_.wait_for(lock, timeout, [&] { return !queue_.empty(); })) {
            if (required) {
                ADD_FAILURE() << "nothing was delivered to the main thread";
            }
            return false;
        }
        auto work = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        if (work) {
            work();
        }
        return true;
    }

    // Runs deliveries until `done` holds or `timeout` passes; whether it holds.
    template <class Predicate>
    bool runUntil(Predicate done, std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!done()) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !runOne(left, false)) {
                return done();
            }
        }
        return true;
    }

    std::size_t pending() const {
        std::lock_guard lock(mutex_);
        return queue_.size();
    }

  private:
    mutable std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> queue_;
};

} // namespace wrenlings::testing
