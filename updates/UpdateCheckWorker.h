#pragma once

#include "updates/UpdateChecker.h"

#include "WrenlingsCore/Executor.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace wrenlings {

// Runs the checker's blocking check on a thread of its own and delivers the state through the main
// executor. One check at a time (the update controller never asks for two). Destroying the worker ends
// the fetches in flight and waits for the thread; nothing is delivered after that but what was posted.
class UpdateCheckWorker {
  public:
    using Check = std::function<void(Date, std::function<void(UpdateState)>)>;

    UpdateCheckWorker(UpdateChecker checker, std::int64_t currentBuild, std::shared_ptr<Executor> main);
    ~UpdateCheckWorker();
    UpdateCheckWorker(const UpdateCheckWorker&) = delete;
    UpdateCheckWorker& operator=(const UpdateCheckWorker&) = delete;

    // Main thread. `done` runs on the main executor with the check's state.
    void check(Date now, std::function<void(UpdateState)> done);

    // The update controller's `check`. It holds the worker weakly, so the controller never keeps the worker
    // (and its thread) alive; once the worker is gone a check ends at once as `unreachable`.
    Check operation();

  private:
    struct State;
    std::shared_ptr<State> state_;
};

} // namespace wrenlings
