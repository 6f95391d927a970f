/*
 * Adapts the update controller to the updater port that the updates model uses, so the model
 * reaches it only through the port's interface, while other code can still get the controller
 * itself.
 */
#pragma once

#include "WrenlingsUI/models/settings/UpdaterPort.h"
#include "updates/UpdateController.h"

#include <memory>

namespace wrenlings {

// The updates model's updater: the update controller itself.
class UpdateControllerPort final : public UpdaterPort {
  public:
    explicit UpdateControllerPort(std::shared_ptr<UpdateController> controller);

    const UpdateState& state() const override;
    void setOnChange(std::function<void(const UpdateState&)> onChange) override;
    bool automaticChecks() const override;
    void setAutomaticChecks(bool on) override;
    void start(std::function<void()> done) override;
    void checkNow(std::function<void()> done) override;
    bool installStaged() override;

    // Hands out the same shared controller the port calls.
    const std::shared_ptr<UpdateController>& controller() const { return controller_; }

  private:
    std::shared_ptr<UpdateController> controller_;
};

} // namespace wrenlings
