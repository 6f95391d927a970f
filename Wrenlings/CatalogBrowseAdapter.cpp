/*
 * Adapts a shared catalog service to the Browse window's catalog interface. Reads (entries, state,
 * downloading) convert the service's current values into Browse types on each call. Subscriptions
 * and thumbnails pass straight through. Refresh goes through an injectable action, and downloads
 * go through the service with errors mapped and an optional after-download hook.
 */
#include "Wrenlings/CatalogBrowseAdapter.h"

#include <utility>

namespace wrenlings {

CatalogBrowseAdapter::CatalogBrowseAdapter(std::shared_ptr<CatalogService> service, RefreshAction refresh,
                                           AfterDownload afterDownload)
    : service_(std::move(service)), refreshAction_(std::move(refresh)),
      afterDownload_(std::move(afterDownload)) {
    // With no refresh action given, the default is the service's refresh followed by its update.
    if (!refreshAction_) {
        // The default holds the service weakly. The adapter's own `service_` keeps the service
        // alive for as long as the adapter lives.
        std::weak_ptr<CatalogService> weak = service_;
        refreshAction_ = [weak](std::function<void()> done) {
            if (auto service = weak.lock())
                service->refreshAndUpdate(std::move(done));
        };
    }
}

BrowseEntry CatalogBrowseAdapter::entry(const CatalogEntry& e) {
    return BrowseEntry{e.id, e.name, e.theme, e.tagline, e.vibe, e.addOn, e.last, e.sample};
}

BrowseCatalogState CatalogBrowseAdapter::state(const CatalogState& s) {
    // The mapping goes case by case. Offline keeps the last update time and failed keeps its
    // message, while the other kinds carry nothing.
    switch (s.kind) {
    case CatalogState::Kind::offline:
        return BrowseCatalogState::offline(s.lastUpdated);
    case CatalogState::Kind::failed:
        return BrowseCatalogState::failed(s.message);
    case CatalogState::Kind::idle:
        return BrowseCatalogState::idle();
    case CatalogState::Kind::loading:
        return BrowseCatalogState::loading();
    case CatalogState::Kind::ready:
        return BrowseCatalogState::ready();
    }
    // This is reached only for a kind value outside the listed enumerators.
    return BrowseCatalogState::idle();
}

BrowseDownloadError CatalogBrowseAdapter::error(const CatalogError& e) {
    // Each catalog error kind maps to the Browse kind of the same name.
    switch (e.kind) {
    case CatalogError::Kind::notInCatalog:
        return BrowseDownloadError::notInCatalog;
    case CatalogError::Kind::network:
        return BrowseDownloadError::network;
    case CatalogError::Kind::rejected:
        return BrowseDownloadError::rejected;
    case CatalogError::Kind::couldNotSave:
        return BrowseDownloadError::couldNotSave;
    }
    return BrowseDownloadError::network;
}

// No index yet gives nullopt, while an index with no packs gives an empty vector. Browse can
// therefore tell "not loaded" apart from "empty".
std::optional<std::vector<BrowseEntry>> CatalogBrowseAdapter::entries() const {
    const auto& index = service_->index();
    if (!index)
        return std::nullopt;
    std::vector<BrowseEntry> result;
    result.reserve(index->packs.size());
    for (const auto& e : index->packs)
        result.push_back(entry(e));
    return result;
}

BrowseCatalogState CatalogBrowseAdapter::state() const {
    return state(service_->state());
}

// Only entries whose install state is downloading are reported. For example, `{a: downloading, b:
// another kind}` yields `{a}`.
std::set<std::string> CatalogBrowseAdapter::downloading() const {
    std::set<std::string> ids;
    for (const auto& [id, install] : service_->installing())
        if (install.kind == InstallState::Kind::downloading)
            ids.insert(id);
    return ids;
}

Subscription CatalogBrowseAdapter::subscribeWillChange(std::function<void()> handler) {
    return service_->willChange.subscribe(std::move(handler));
}

void CatalogBrowseAdapter::refresh(std::function<void()> done) {
    refreshAction_(std::move(done));
}

void CatalogBrowseAdapter::download(const std::string& id, std::function<void(DownloadResult)> done) {
    // The callback copies `afterDownload_` and the id and captures no `this`, so it stays usable
    // if the result arrives after the adapter is gone. `error` is static for the same reason.
    service_->download(id, [afterDownload = afterDownload_, id,
                            done = std::move(done)](CatalogService::DownloadResult result) {
        // A failed download reports its mapped error and skips `afterDownload`.
        if (!result)
            return done(std::unexpected(error(result.error())));
        // The owner's hook runs before Browse hears of the success.
        if (afterDownload)
            afterDownload(id);
        // An empty value means success.
        done({});
    });
}

void CatalogBrowseAdapter::thumbnail(const std::string& id,
                                     std::function<void(std::shared_ptr<const RgbaImage>)> done) {
    service_->thumbnail(id, std::move(done));
}

} // namespace wrenlings
