#pragma once

#include <functional>
#include <memory>

namespace wrenlings {

// A serial queue: tasks run one at a time, in order, never concurrently with each other.
class TaskQueue {
  public:
    virtual ~TaskQueue() = default;
    virtual void post(std::function<void()> task) = 0;
    // Runs `task` on the queue after at least `seconds`.
    virtual void after(double seconds, std::function<void()> task) = 0;
};

} // namespace wrenlings
