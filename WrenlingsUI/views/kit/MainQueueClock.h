#pragma once

#include "WrenlingsUI/models/stage/StageClock.h"

#include <optional>

namespace wrenlings {

// The production StageClock: runs each closure on the main thread's event loop after its delay.
class MainQueueClock : public StageClock {
  public:
    void after(double seconds, std::function<void()> body) override;

    // The delay in milliseconds: negative and NaN count as 0; nothing (the closure never runs) for an
    // infinite delay; very long delays are capped at the timer's limit.
    static std::optional<int> milliseconds(double seconds);
};

} // namespace wrenlings
