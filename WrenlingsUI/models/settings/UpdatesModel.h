#pragma once

#include "WrenlingsCore/Observer.h"
#include "WrenlingsUI/models/settings/UpdaterPort.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace wrenlings {

// The updater as the status menu and the update rows see it: the updater's state mirrored, one status
// line, and the user's commands. Main thread only.
class UpdatesModel {
  public:
    static constexpr std::string_view toggleTitle = "Check for updates once a day";

    // Takes over the updater's change callback (whatever it held before is dropped).
    UpdatesModel(std::shared_ptr<UpdaterPort> updater, std::optional<std::string> version);
    ~UpdatesModel();
    UpdatesModel(const UpdatesModel&) = delete;
    UpdatesModel& operator=(const UpdatesModel&) = delete;

    // The updater's state: a copy taken at construction, then every state it reports.
    const UpdateState& state() const { return state_; }
    // Called after each mirrored change, after observers.
    std::function<void(const UpdateState&)> onStateChange;

    // Observers run after every change the rows show (a mirrored state, the daily-check switch).
    [[nodiscard]] Subscription subscribe(std::function<void()> observer) {
        return changed_.subscribe(std::move(observer));
    }

    const std::optional<std::string>& version() const { return version_; }

    // The "updatesAutomatic" preference. Turning it on also starts the updater (which checks when a
    // daily check is due); turning it off stops nothing.
    bool automatic() const;
    void setAutomatic(bool on);

    std::string line() const;
    bool isChecking() const { return state_.kind() == UpdateState::Kind::checking; }
    // The staged version while the updater's own state is `ready`.
    std::optional<std::string> readyVersion() const;
    // "Wrenlings" with the version, when there is one.
    std::string versionLabel() const;
    // "Install version " and the staged version, while one is ready.
    std::optional<std::string> installTitle() const;

    // Hands the staged update to the installer; false when nothing is staged or no copy could be made.
    bool install();
    // Runs a check (or joins the one running); `done` after it ended.
    void checkNow(std::function<void()> done = {});
    // The updater's start: a due daily check runs, otherwise the daily timer is armed.
    void start(std::function<void()> done = {});

    // "1.4 (52)" from the short version and the build; the short version alone without a build; absent
    // without a short version.
    static std::optional<std::string> version(std::optional<std::string_view> shortVersion,
                                              std::optional<std::string_view> build);

  private:
    UpdateState state_;
    std::optional<std::string> version_;
    std::shared_ptr<UpdaterPort> updater_;
    Observable<> changed_;
    // The updater's callback holds this weakly: after the model is gone it does nothing.
    std::shared_ptr<UpdatesModel*> self_;
};

} // namespace wrenlings
