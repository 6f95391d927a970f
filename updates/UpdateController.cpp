/*
 * Schedules and runs feed checks through injected operations. `start` uses the stored check time:
 * a first run stores now and arms the timer, disabled automatic checks do nothing, an overdue
 * check runs now, and otherwise the timer is armed. `checkNow` gathers callers in `running_`
 * around one check. `finishCheck` records the time, publishes the state, re-arms the timer and
 * runs the waiters. When the timer fires it clears `armed_` and calls `start` again.
 */
#include "updates/UpdateController.h"

namespace wrenlings {

std::shared_ptr<UpdateController> UpdateController::create(Operations operations) {
    // The constructor is private, so `create` calls new rather than make_shared; shared ownership
    // is what lets runCheck and arm use shared_from_this and weak_from_this.
    return std::shared_ptr<UpdateController>(new UpdateController(std::move(operations)));
}

UpdateController::UpdateController(Operations operations) : ops_(std::move(operations)) {
    if (!ops_.discard) {
        ops_.discard = [](const std::filesystem::path& file) {
            std::error_code ignored;
            std::filesystem::remove(file, ignored);
        };
    }
}

bool UpdateController::automaticChecks() const {
    return ops_.defaults->boolValue(automaticKey).value_or(true);
}

void UpdateController::setAutomaticChecks(bool on) {
    ops_.defaults->setBool(automaticKey, on);
}

void UpdateController::setState(UpdateState state) {
    state_ = std::move(state);
    if (onChange_) {
        // A copy: the handler may start something that changes the state again.
        const UpdateState current = state_;
        onChange_(current);
    }
}

void UpdateController::start(std::function<void()> done) {
    const auto stored = ops_.defaults->numberValue(checkedAtKey);
    if (!stored) {
        // A new installation checks for the first time a day after its first start.
        ops_.defaults->setNumber(checkedAtKey, ops_.now().sinceReference);
        arm(ops_.now());
        if (done) {
            done();
        }
        return;
    }
    if (!automaticChecks()) {
        if (done) {
            done();
        }
        return;
    }
    const Date last{*stored};
    // When a full interval has passed since the stored time, the check runs now. Otherwise the
    // timer is armed from the stored time, so it fires at last plus interval, not now plus
    // interval.
    if (ops_.now().secondsSince(last) >= UpdateSchedule::interval) {
        checkNow(std::move(done));
        return;
    }
    arm(last);
    if (done) {
        done();
    }
}

void UpdateController::checkNow(std::function<void()> done) {
    // A request made while a check runs only joins the waiter list; that one check answers both
    // callers.
    if (running_) {
        running_->push_back(std::move(done));
        return;
    }
    running_.emplace();
    running_->push_back(std::move(done));
    runCheck();
}

void UpdateController::runCheck() {
    setState(UpdateState::checking());
    const Date date = ops_.now();
    // The check in flight keeps the controller alive; a completion that came twice counts once.
    auto delivered = std::make_shared<bool>(false);
    // The strong self capture keeps the controller alive until the completion arrives.
    ops_.check(date, [self = shared_from_this(), delivered](UpdateState result) {
        if (*delivered) {
            return;
        }
        *delivered = true;
        self->finishCheck(std::move(result));
    });
}

void UpdateController::finishCheck(UpdateState result) {
    // Failed checks count too: they are retried a day later, not at the next start.
    ops_.defaults->setNumber(checkedAtKey, ops_.now().sinceReference);
    setState(std::move(result));
    // The timer is re-armed only while automatic checks are on; arm does nothing if a timer is
    // already armed.
    if (automaticChecks()) {
        arm(ops_.now());
    }
    // The waiters are moved out and `running_` is reset before they run, so a waiter that calls
    // checkNow starts a new check instead of joining the one that just ended.
    auto waiters = std::move(*running_);
    running_.reset();
    for (auto& waiter : waiters) {
        if (waiter) {
            waiter();
        }
    }
}

void UpdateController::arm(Date from) {
    // Only one timer is pending at a time; `armed_` is cleared only when it fires.
    if (armed_) {
        return;
    }
    armed_ = true;
    std::weak_ptr<UpdateController> weak = weak_from_this();
    ops_.schedule(from.adding(UpdateSchedule::interval), [weak] {
        if (auto self = weak.lock()) {
            self->armed_ = false;
            self->start();
        }
    });
}

bool UpdateController::installStaged() {
    const StagedUpdate* staged = state_.staged();
    if (staged == nullptr) {
        return false;
    }
    // A copy, because setState below replaces `state_` and the pointer into it would dangle.
    const StagedUpdate update = *staged;
    const auto copy = ops_.prepare(update);
    if (!copy) {
        ops_.discard(update.package);
        setState(UpdateState::failed(UpdateFailure::changedOnDisk));
        return false;
    }
    ops_.open(*copy);
    return true;
}

} // namespace wrenlings
