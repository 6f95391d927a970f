#pragma once

#include <functional>

namespace wrenlings {

// The one source of delays for the stage, setup, Browse and pack reloads, so that tests can drive them.
// Runs the closure once, on the main thread, that many seconds from now. There is no cancellation:
// callers guard their closures with a generation or token instead.
class StageClock {
  public:
    virtual ~StageClock() = default;
    virtual void after(double seconds, std::function<void()> body) = 0;
};

} // namespace wrenlings
