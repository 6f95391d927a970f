#pragma once

#include "updates/UpdateDefaults.h"
#include "updates/UpdateSchedule.h"
#include "updates/UpdateState.h"

#include "WrenlingsCore/Date.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace wrenlings {

// Decides when the updater looks at the feed, runs one check at a time, publishes the state and hands a
// staged package to the installer on request. Everything it does to the world is injected. Main thread
// only; every completion it is given must arrive on the main thread.
class UpdateController : public std::enable_shared_from_this<UpdateController> {
  public:
    static constexpr std::string_view automaticKey = "updatesAutomatic";
    // The end of the last check, as seconds since 2001-01-01 (the project's date encoding).
    static constexpr std::string_view checkedAtKey = "updatesCheckedAt";

    struct Operations {
        // One whole check of the feed at a date; calls its completion once, on the main thread.
        std::function<void(Date, std::function<void(UpdateState)>)> check;
        std::shared_ptr<UpdateDefaults> defaults;
        std::function<Date()> now;
        UpdateSchedule::Schedule schedule;
        // Hands a prepared copy to the system installer.
        std::function<void(const std::filesystem::path&)> open;
        // The installer copy of a staged package, or absent when it must not be installed.
        std::function<std::optional<std::filesystem::path>(const StagedUpdate&)> prepare;
        // Removes a staged package that could not be prepared; by default the file, errors ignored.
        std::function<void(const std::filesystem::path&)> discard;
    };

    static std::shared_ptr<UpdateController> create(Operations operations);

    const UpdateState& state() const { return state_; }
    // Called after every assignment of the state, also when it equals the previous one.
    void setOnChange(std::function<void(const UpdateState&)> onChange) { onChange_ = std::move(onChange); }

    // "updatesAutomatic"; missing or not a Boolean reads as true. Writing starts and stops nothing.
    bool automaticChecks() const;
    void setAutomaticChecks(bool on);

    // The staged update while the state is `ready`.
    const StagedUpdate* stagedUpdate() const { return state_.staged(); }

    // Checks at once when a daily check is due, otherwise arms the daily timer (a first run only stores
    // the date and arms). `done` runs after any check it started has ended.
    void start(std::function<void()> done = {});
    // Runs a check, or joins the one in flight; `done` runs when that check has ended.
    void checkNow(std::function<void()> done = {});
    // Hands the staged package's copy to `open` (true); false when nothing is staged or no copy was
    // made, in which case the staged package is discarded and the state becomes `changedOnDisk`.
    bool installStaged();

    bool timerArmed() const { return armed_; }
    bool isRunning() const { return running_.has_value(); }

  private:
    explicit UpdateController(Operations operations);
    void runCheck();
    void finishCheck(UpdateState result);
    void arm(Date from);
    void setState(UpdateState state);

    Operations ops_;
    UpdateState state_ = UpdateState::idle();
    std::function<void(const UpdateState&)> onChange_;
    bool armed_ = false;
    // The callers waiting for the check in flight; absent while none runs.
    std::optional<std::vector<std::function<void()>>> running_;
};

} // namespace wrenlings
