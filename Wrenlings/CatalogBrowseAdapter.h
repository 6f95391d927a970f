#pragma once

#include "WrenlingsUI/models/browse/BrowseCatalog.h"
#include "catalog/CatalogService.h"

#include <functional>
#include <memory>

namespace wrenlings {

// The Browse window's view of the catalog service: its index, state and downloads in the Browse
// window's own types, with downloads and thumbnails passed through and errors mapped case for case.
class CatalogBrowseAdapter final : public BrowseCatalog {
  public:
    // What a refresh asked for by the Browse window does; `done` must run once it has ended.
    using RefreshAction = std::function<void(std::function<void()> done)>;

    // Runs after each successful download with the pack's id (so that the owner can have that pack
    // reloaded even when nothing new was written, for example for an intact copy already on disk).
    using AfterDownload = std::function<void(const std::string& id)>;

    // `refresh` defaults to the service's refresh followed by its quiet update.
    CatalogBrowseAdapter(std::shared_ptr<CatalogService> service, RefreshAction refresh = {},
                         AfterDownload afterDownload = {});

    const std::shared_ptr<CatalogService>& service() const { return service_; }

    std::optional<std::vector<BrowseEntry>> entries() const override;
    BrowseCatalogState state() const override;
    std::set<std::string> downloading() const override;
    Subscription subscribeWillChange(std::function<void()> handler) override;
    void refresh(std::function<void()> done) override;
    void download(const std::string& id, std::function<void(DownloadResult)> done) override;
    void thumbnail(const std::string& id,
                   std::function<void(std::shared_ptr<const RgbaImage>)> done) override;

    static BrowseEntry entry(const CatalogEntry& entry);
    static BrowseCatalogState state(const CatalogState& state);
    static BrowseDownloadError error(const CatalogError& error);

  private:
    std::shared_ptr<CatalogService> service_;
    RefreshAction refreshAction_;
    AfterDownload afterDownload_;
};

} // namespace wrenlings
