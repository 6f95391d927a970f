#pragma once

#include <functional>

namespace wrenlings {

// Where results of background work are delivered: the application posts to its main loop, tests to a
// ManualExecutor they drain themselves.
class Executor {
  public:
    virtual ~Executor() = default;
    virtual void post(std::function<void()> work) = 0;
};

} // namespace wrenlings
