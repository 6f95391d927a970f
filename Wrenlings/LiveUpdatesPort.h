/*
 * Presents a LiveUpdater to the controller as its UpdatesPort. Each call goes to the updater's
 * updates model, and settingsModel hands out that same shared model, so the settings view and the
 * controller act on one state.
 */
#pragma once

#include "Wrenlings/LiveUpdater.h"
#include "Wrenlings/ShellPorts.h"
#include "WrenlingsUI/models/settings/UpdatesModel.h"

#include <memory>

namespace wrenlings {

// The controller's updater: the signed self-updater assembled for this build.
class LiveUpdatesPort final : public UpdatesPort {
  public:
    // Takes sole ownership: the updater, with its worker and installer, lives exactly as long as
    // this port.
    explicit LiveUpdatesPort(std::unique_ptr<LiveUpdater> updater) : updater_(std::move(updater)) {}
    void start() override { updater_->model()->start(); }
    void checkNow() override { updater_->model()->checkNow(); }
    bool install() override { return updater_->model()->install(); }
    std::optional<std::string> readyVersion() const override { return updater_->model()->readyVersion(); }
    std::shared_ptr<UpdatesModel> settingsModel() const override { return updater_->model(); }

  private:
    std::unique_ptr<LiveUpdater> updater_;
};

} // namespace wrenlings
