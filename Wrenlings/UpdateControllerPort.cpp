/*
 * Forwards each updater call to the shared update controller, moving its callbacks along; the port
 * keeps no state of its own, so the controller's rules for order and state hold unchanged.
 */
#include "Wrenlings/UpdateControllerPort.h"

#include <utility>

namespace wrenlings {

// Every call below dereferences the controller, so it must not be null.
UpdateControllerPort::UpdateControllerPort(std::shared_ptr<UpdateController> controller)
    : controller_(std::move(controller)) {}

const UpdateState& UpdateControllerPort::state() const {
    return controller_->state();
}

void UpdateControllerPort::setOnChange(std::function<void(const UpdateState&)> onChange) {
    controller_->setOnChange(std::move(onChange));
}

bool UpdateControllerPort::automaticChecks() const {
    return controller_->automaticChecks();
}

void UpdateControllerPort::setAutomaticChecks(bool on) {
    controller_->setAutomaticChecks(on);
}

void UpdateControllerPort::start(std::function<void()> done) {
    controller_->start(std::move(done));
}

void UpdateControllerPort::checkNow(std::function<void()> done) {
    controller_->checkNow(std::move(done));
}

bool UpdateControllerPort::installStaged() {
    return controller_->installStaged();
}

} // namespace wrenlings
