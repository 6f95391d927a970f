#pragma once

#include "WrenlingsCore/Executor.h"

#include <cstddef>
#include <deque>
#include <functional>
#include <utility>

namespace wrenlings::testing {

// Collects posted work; the test decides when it runs. Single-threaded.
class ManualExecutor final : public Executor {
  public:
    void post(std::function<void()> work) override { queue_.push_back(std::move(work)); }

    std::size_t pending() const { return queue_.size(); }

    // Runs the oldest closure; false when there was none.
    bool runOne() {
        if (queue_.empty())
            return false;
        auto work = std::move(queue_.front());
        queue_.pop_front();
        if (work)
            work();
        return true;
    }

    // Runs until nothing is queued, including work posted meanwhile; returns how many ran.
    std::size_t runUntilIdle() {
        std::size_t count = 0;
        while (runOne())
            ++count;
        return count;
    }

  private:
    std::deque<std::function<void()>> queue_;
};

} // namespace wrenlings::testing
