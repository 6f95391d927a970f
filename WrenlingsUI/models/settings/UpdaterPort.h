#pragma once

#include "updates/UpdateState.h"

#include <functional>

namespace wrenlings {

// The updater as the updates model drives it: its state, its change callback, the daily-check preference
// and the three commands. The application joins it to the update controller. Main thread only.
class UpdaterPort {
  public:
    virtual ~UpdaterPort() = default;

    virtual const UpdateState& state() const = 0;
    // Called after every assignment of the state; replaces whatever was set before.
    virtual void setOnChange(std::function<void(const UpdateState&)> onChange) = 0;

    // The "updatesAutomatic" preference. Writing starts and stops nothing.
    virtual bool automaticChecks() const = 0;
    virtual void setAutomaticChecks(bool on) = 0;

    // A due daily check runs, otherwise the daily timer is armed; `done` after any check it started.
    virtual void start(std::function<void()> done) = 0;
    // Runs a check or joins the one running; `done` after it ended.
    virtual void checkNow(std::function<void()> done) = 0;
    // Hands the staged update to the installer; false when nothing is staged or no copy could be made.
    virtual bool installStaged() = 0;
};

} // namespace wrenlings
