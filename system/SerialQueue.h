#pragma once

#include "system/TaskQueue.h"

#include <memory>
#include <string>

namespace wrenlings {

// A TaskQueue backed by one worker thread. Destroying it runs the tasks already posted, drops the
// delayed ones that are not yet due, and ends the thread.
class SerialQueue final : public TaskQueue {
  public:
    explicit SerialQueue(std::string name);
    ~SerialQueue() override;
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    void post(std::function<void()> task) override;
    void after(double seconds, std::function<void()> task) override;

    // Whether the caller runs on this queue's thread.
    bool isCurrent() const;

  private:
    struct State;
    std::shared_ptr<State> state;
};

} // namespace wrenlings
