/*
 * Wraps an UpdaterPort for the Settings pane. It caches the updater's state, turns it into the
 * status line and the install button title, and forwards the check, start and install commands.
 * The constructor registers a change callback that reaches the model through a shared box holding
 * a raw pointer. The destructor nulls that box, so a callback arriving after the model is gone
 * does nothing. Each state change updates the cache, notifies `changed_` observers, and then calls
 * `onStateChange`.
 */
#include "WrenlingsUI/models/settings/UpdatesModel.h"

namespace wrenlings {

UpdatesModel::UpdatesModel(std::shared_ptr<UpdaterPort> updater, std::optional<std::string> version)
    : state_(updater->state()), version_(std::move(version)), updater_(std::move(updater)),
      self_(std::make_shared<UpdatesModel*>(this)) {
    // Only a weak reference is captured, so the updater's callback neither keeps the box alive nor
    // assumes the model exists.
    std::weak_ptr<UpdatesModel*> weak = self_;
    updater_->setOnChange([weak](const UpdateState& state) {
        const auto self = weak.lock();
        // Either the box is freed or the destructor has already nulled it.
        if (!self || *self == nullptr) {
            return;
        }
        (*self)->state_ = state;
        (*self)->changed_.notify();
        // An observer may have dropped the model.
        if (*self != nullptr && (*self)->onStateChange) {
            (*self)->onStateChange(state);
        }
    });
}

UpdatesModel::~UpdatesModel() {
    *self_ = nullptr;
}

bool UpdatesModel::automatic() const {
    // Read live from the updater each time, not cached.
    return updater_->automaticChecks();
}

void UpdatesModel::setAutomatic(bool on) {
    updater_->setAutomaticChecks(on);
    // Observers are told because `line` depends on this preference.
    changed_.notify();
    if (on) {
        // Writing the preference starts nothing on its own, so turning it on calls `start` to run
        // a due check or arm the daily timer.
        updater_->start({});
    }
}

std::string UpdatesModel::line() const {
    // With automatic checks off, idle and failed states point the user to Check now.
    if (!automatic()) {
        switch (state_.kind()) {
        case UpdateState::Kind::idle:
            return "Off. Click Check now to look for an update.";
        case UpdateState::Kind::failed:
            return "The update couldn't be checked. Click Check now to try again.";
        default:
            return state_.statusText();
        }
    }
    if (state_.kind() == UpdateState::Kind::idle) {
        return "Next check within a day.";
    }
    return state_.statusText();
}

std::optional<std::string> UpdatesModel::readyVersion() const {
    // Read from the updater's current state, not from the cached `state_`.
    const StagedUpdate* staged = updater_->state().staged();
    return staged != nullptr ? std::optional<std::string>(staged->item.version) : std::nullopt;
}

std::string UpdatesModel::versionLabel() const {
    std::string label(UpdateState::appName);
    if (version_) {
        label += " " + *version_;
    }
    return label;
}

std::optional<std::string> UpdatesModel::installTitle() const {
    const auto ready = readyVersion();
    return ready ? std::optional<std::string>("Install version " + *ready) : std::nullopt;
}

bool UpdatesModel::install() {
    return updater_->installStaged();
}

void UpdatesModel::checkNow(std::function<void()> done) {
    updater_->checkNow(std::move(done));
}

void UpdatesModel::start(std::function<void()> done) {
    updater_->start(std::move(done));
}

std::optional<std::string> UpdatesModel::version(std::optional<std::string_view> shortVersion,
                                                 std::optional<std::string_view> build) {
    // An empty or missing short version gives nothing. "1.2" with build "45" gives "1.2 (45)", and
    // "1.2" without a build gives "1.2".
    if (!shortVersion || shortVersion->empty()) {
        return std::nullopt;
    }
    if (!build || build->empty()) {
        return std::string(*shortVersion);
    }
    return std::string(*shortVersion) + " (" + std::string(*build) + ")";
}

} // namespace wrenlings
