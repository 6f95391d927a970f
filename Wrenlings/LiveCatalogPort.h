/*
 * Adapts a shared catalog service to the controller's CatalogPort interface. Refresh,
 * installed-update and last-refresh calls pass straight through, and the constructor routes the
 * service's install notice to this port's onInstalled hook.
 */
#pragma once

#include "Wrenlings/ShellPorts.h"
#include "catalog/CatalogService.h"

#include <memory>

namespace wrenlings {

// The controller's catalog: the signed online catalog service over the data folder.
class LiveCatalogPort final : public CatalogPort {
  public:
    explicit LiveCatalogPort(std::shared_ptr<CatalogService> service);
    void refresh(std::function<void()> done) override { service_->refresh(std::move(done)); }
    void updateInstalled(std::function<void()> done) override { service_->updateInstalled(std::move(done)); }
    std::optional<Date> lastSuccessfulRefresh() const override { return service_->lastSuccessfulRefresh(); }
    void setBundledVersions(const std::map<std::string, std::string>& versions) override {
        // Replaces the service's whole map on each call; earlier versions are not merged in.
        service_->bundledVersions = versions;
    }
    const std::shared_ptr<CatalogService>& service() const { return service_; }

  private:
    std::shared_ptr<CatalogService> service_;
};

} // namespace wrenlings
