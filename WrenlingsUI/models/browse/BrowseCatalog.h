#pragma once

#include "WrenlingsCore/Date.h"
#include "WrenlingsCore/Observer.h"
#include "WrenlingsCore/Pack.h"
#include "WrenlingsCore/RgbaImage.h"

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace wrenlings {

// One character the online catalog offers, as the Browse window shows it.
struct BrowseEntry {
    std::string id;
    std::string name;
    std::string theme;
    std::string tagline;
    std::string vibe;
    bool addOn = false;
    bool last = false;
    Line sample;

    friend bool operator==(const BrowseEntry&, const BrowseEntry&) = default;
};

// What the catalog's last check came to.
struct BrowseCatalogState {
    enum class Kind { offline, failed, idle, loading, ready };
    Kind kind = Kind::idle;
    std::optional<Date> lastUpdated; // offline: when the kept index was saved, if one is held
    std::string message;             // failed: the text to show

    friend bool operator==(const BrowseCatalogState&, const BrowseCatalogState&) = default;

    static BrowseCatalogState offline(std::optional<Date> lastUpdated) {
        return {Kind::offline, lastUpdated, {}};
    }
    static BrowseCatalogState failed(std::string message) {
        return {Kind::failed, std::nullopt, std::move(message)};
    }
    static BrowseCatalogState idle() { return {}; }
    static BrowseCatalogState loading() { return {Kind::loading, std::nullopt, {}}; }
    static BrowseCatalogState ready() { return {Kind::ready, std::nullopt, {}}; }
};

enum class BrowseDownloadError { notInCatalog, network, rejected, couldNotSave };

// How the Browse window reads the online catalog. Everything is called on the main thread, and every
// completion is delivered there, after the call has returned.
class BrowseCatalog {
  public:
    using DownloadResult = std::expected<void, BrowseDownloadError>;

    virtual ~BrowseCatalog() = default;

    // Absent while no index is known; otherwise one entry per character, in the catalog's order.
    virtual std::optional<std::vector<BrowseEntry>> entries() const = 0;
    virtual BrowseCatalogState state() const = 0;
    // The ids being downloaded for the user right now.
    virtual std::set<std::string> downloading() const = 0;
    // Called just before `entries`, `state` or `downloading` change; read them afterwards, not inside.
    // The subscription ends when the handle goes.
    [[nodiscard]] virtual Subscription subscribeWillChange(std::function<void()> handler) = 0;

    // Checks the catalog again; `done` runs when the check (and what follows it) has ended. Never fails:
    // the outcome shows in `state`.
    virtual void refresh(std::function<void()> done) = 0;
    // Downloads and installs a character; on success the application has its packs reloaded.
    virtual void download(const std::string& id, std::function<void(DownloadResult)> done) = 0;
    // The character's catalog thumbnail, or null.
    virtual void thumbnail(const std::string& id,
                           std::function<void(std::shared_ptr<const RgbaImage>)> done) = 0;
};

} // namespace wrenlings
