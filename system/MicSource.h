#pragma once

#include "system/TaskQueue.h"

#include <functional>
#include <memory>

namespace wrenlings {

// The audio system as the microphone monitor sees it. Every call is made on the monitor's queue.
class MicSource {
  public:
    virtual ~MicSource() = default;
    // Start listening; call `changed` on `queue` whenever whether another application records may
    // have changed.
    virtual void attach(std::shared_ptr<TaskQueue> queue, std::function<void()> changed) = 0;
    virtual void detach() = 0;
    // Whether another application records from the microphone now.
    virtual bool isLive() = 0;
};

// Stands in when no audio system can be reached: nothing ever records.
class NullMicSource final : public MicSource {
  public:
    void attach(std::shared_ptr<TaskQueue>, std::function<void()>) override {}
    void detach() override {}
    bool isLive() override { return false; }
};

} // namespace wrenlings
