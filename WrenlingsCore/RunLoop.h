#pragma once

#include "WrenlingsCore/Executor.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace wrenlings {

// A main queue without a GUI event loop: any thread may post, and the thread that owns the loop runs the
// posted work when it turns the loop. Used by headless runs and by tests whose work comes back from
// worker threads.
class RunLoop final : public Executor {
  public:
    void post(std::function<void()> work) override;

    // Runs posted work, waiting for more, until `duration` has passed; returns how many ran.
    std::size_t runFor(std::chrono::steady_clock::duration duration);

    // Runs posted work until `done()` holds (checked before waiting and after each piece of work) or
    // `timeout` has passed; returns whether `done()` held.
    bool runUntil(const std::function<bool()>& done, std::chrono::steady_clock::duration timeout);

    // Runs what is queued now and what that posts, without waiting; returns how many ran.
    std::size_t runPending();

  private:
    bool runOne(std::chrono::steady_clock::time_point deadline);

    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> queue_;
};

} // namespace wrenlings
