#pragma once

#include "WrenlingsCore/Catalog.h"
#include "WrenlingsCore/Date.h"
#include "WrenlingsCore/Executor.h"
#include "WrenlingsCore/Log.h"
#include "WrenlingsCore/Observer.h"
#include "WrenlingsCore/RgbaImage.h"
#include "catalog/CatalogClient.h"
#include "catalog/CatalogIndex.h"
#include "catalog/CatalogSignature.h"
#include "catalog/PackCache.h"
#include "catalog/ThumbnailStore.h"
#include "catalog/Workers.h"

#include <array>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace wrenlings {

// Why a download failed; the message is what a log line or the user may read.
struct CatalogError {
    enum class Kind { notInCatalog, network, rejected, couldNotSave };
    Kind kind = Kind::network;
    std::string message;

    friend bool operator==(const CatalogError&, const CatalogError&) = default;

    static CatalogError notInCatalog(std::string m) { return {Kind::notInCatalog, std::move(m)}; }
    static CatalogError network(std::string m) { return {Kind::network, std::move(m)}; }
    static CatalogError rejected(std::string m) { return {Kind::rejected, std::move(m)}; }
    static CatalogError couldNotSave(std::string m) { return {Kind::couldNotSave, std::move(m)}; }

    std::string debugText() const; // rejected("a.png does not match the catalog")
};

// The outcome of the latest refresh.
struct CatalogState {
    enum class Kind { offline, failed, idle, loading, ready };
    Kind kind = Kind::idle;
    std::optional<Date> lastUpdated; // offline: when the kept index was saved
    std::string message;             // failed: what the user reads

    friend bool operator==(const CatalogState&, const CatalogState&) = default;

    static CatalogState offline(std::optional<Date> lastUpdated) { return {Kind::offline, lastUpdated, {}}; }
    static CatalogState failed(std::string message) {
        return {Kind::failed, std::nullopt, std::move(message)};
    }
    static CatalogState idle() { return {}; }
    static CatalogState loading() { return {Kind::loading, std::nullopt, {}}; }
    static CatalogState ready() { return {Kind::ready, std::nullopt, {}}; }

    std::string debugText() const; // ready, failed("..."), offline(2025-01-02 03:04:05 +0000), offline(none)
};

// A user's download of one pack.
struct InstallState {
    enum class Kind { failed, downloading };
    Kind kind = Kind::downloading;
    std::optional<CatalogError> error;

    friend bool operator==(const InstallState&, const InstallState&) = default;

    static InstallState failed(CatalogError error) { return {Kind::failed, std::move(error)}; }
    static InstallState downloading() { return {}; }
};

// The application's one way into the online catalog: the signed index it believes, the last refresh's
// outcome, downloads, quiet updates and thumbnails. Lives on the main thread; network, disk and
// verification work runs on background threads and every completion comes back through the main queue
// (never inside the call that started it). Observers of `willChange` hear of a change of `index`,
// `state` or `installing` before it is made.
class CatalogService : public std::enable_shared_from_this<CatalogService> {
  public:
    // Waits the seconds, then calls back on the main thread: true, or false when the wait was cancelled.
    using Sleep = std::function<void(double seconds, std::function<void(bool completed)> done)>;
    using WriteFile = PackCache::WriteFile;
    using Environment = std::map<std::string, std::string>;
    using DownloadResult = std::expected<std::filesystem::path, CatalogError>;

    static constexpr double refreshInterval = 86'400;
    static constexpr std::array<double, 2> retryDelays{2.0, 8.0};
    // Bodies beyond these are refused while they arrive.
    static constexpr std::size_t indexLimit = 16 * 1024 * 1024;
    static constexpr std::size_t signatureLimit = 64 * 1024;
    static constexpr std::string_view checkFailedMessage = "Couldn't check the characters.";
    static constexpr std::string_view loadFailedMessage = "Couldn't load the characters. Try again.";

    struct Parts {
        std::shared_ptr<CatalogClient> client;
        std::shared_ptr<PackCache> cache;
        std::filesystem::path directory; // the data folder's "Catalog"
        Catalog catalog;
        std::map<std::string, std::string> bundledVersions;
        std::optional<PublicKey> publicKey;
        std::shared_ptr<Executor> mainQueue; // must accept posts from any thread
        Sleep sleep;                         // empty: a real wait
        LogFunction log;                     // empty: the catalog log
        std::function<Date()> now;           // empty: the clock
        ImageDecoder decode;                 // empty: WebP
    };

    // Sweeps leftover staging folders and loads the kept index if it still verifies. Never fails.
    static std::shared_ptr<CatalogService> create(Parts parts);

    // The application's service over the data folder `home`: the HTTP client (base URL from the
    // environment), the pack store over "Packs" (swept), the catalog folder "Catalog".
    static std::shared_ptr<CatalogService> live(const std::filesystem::path& home, Catalog catalog,
                                                std::map<std::string, std::string> bundledVersions,
                                                const Environment& environment,
                                                std::optional<PublicKey> publicKey,
                                                std::shared_ptr<Executor> mainQueue);

    static std::filesystem::path packsDirectory(const std::filesystem::path& home);

    CatalogService(const CatalogService&) = delete;
    CatalogService& operator=(const CatalogService&) = delete;
    // Drops pending completions uncalled, stops background work and waits for it.
    ~CatalogService();

    // Published state (main thread).
    const std::optional<CatalogIndex>& index() const { return index_; }
    const CatalogState& state() const { return state_; }
    const std::map<std::string, InstallState>& installing() const { return installing_; }
    std::optional<Date> lastSuccessfulRefresh() const { return lastSuccessfulRefresh_; }
    Observable<> willChange;

    // Set by the owner.
    std::function<void(const std::string& id)> onInstalled;
    std::map<std::string, std::string> bundledVersions;
    WriteFile writeFile; // writes the kept index's files (on a background thread)

    const std::shared_ptr<PackCache>& cache() const { return cache_; }
    const Catalog& catalog() const { return catalog_; }
    const std::filesystem::path& directory() const { return directory_; }
    const std::shared_ptr<CatalogClient>& client() const { return client_; }
    const std::optional<PublicKey>& publicKey() const { return publicKey_; }
    const ThumbnailStore& thumbs() const { return *thumbs_; }
    bool isRefreshing() const { return refreshing_; }

    // Fetches "index.json" and "index.json.sig" together, verifies and decodes them, keeps the newer of
    // the server's and the held index, saves it for offline use and publishes the outcome. One flight at
    // a time: a call during a flight waits for it. `done` runs when the flight ends.
    void refresh(std::function<void()> done = {});
    // A refresh, then the quiet update of installed packs.
    void refreshAndUpdate(std::function<void()> done = {});
    // The installed version folder of the pack's catalog version: an intact installed copy at once, else
    // a download (shared with any running one of the id) verified and installed into the pack store.
    void download(const std::string& id, std::function<void(DownloadResult)> done);
    // Installs, quietly, the newer versions the index offers of built-in or installed packs, one at a
    // time in id order; failures are only logged.
    void updateInstalled(std::function<void()> done = {});
    // The pack's signed "thumb.webp", decoded: from memory, the disk cache, the installed copy or the
    // catalog; null when there is none or it cannot be had.
    void thumbnail(const std::string& id, std::function<void(std::shared_ptr<const RgbaImage>)> done);

    // One pack file, with at most two retries shared through `retriesUsed` by every file of a pack
    // (after 2 s, then 8 s); at most `maxBytes` of body are read.
    void fetch(std::string path, std::size_t maxBytes, std::shared_ptr<int> retriesUsed,
               std::function<void(std::expected<std::string, CatalogError>)> done);

    // When the kept index was saved; absent while no index is held.
    std::optional<Date> cachedIndexDate() const;

    static const std::set<int>& offlineCodes();
    static bool isOffline(const ClientError& error);
    static bool needsRefresh(std::optional<Date> lastSuccess, Date now);
    // Every file of the entry is in the folder with its signed size and digest.
    static bool intact(const std::filesystem::path& folder, const CatalogEntry& entry);

    // Writes the pair into a staging folder of `directory` and puts it in place of "Index"; failures are
    // logged ("catalog: could not keep the index for offline use: ...") and never reported. Blocking.
    static void saveIndex(const std::filesystem::path& directory, std::string_view index,
                          std::string_view signature, const WriteFile& writeFile, const LogFunction& log,
                          const AtomicFolder::Rename& rename = AtomicFolder::rename,
                          const AtomicFolder::PlainRename& plainRename = AtomicFolder::plainRename);

  private:
    explicit CatalogService(Parts parts);

    struct InstallOutcome {
        std::filesystem::path url;
        bool wrote = false; // this task put the files on disk
    };
    using InstallResult = std::expected<InstallOutcome, CatalogError>;
    struct InstallTask;
    struct ThumbnailFetch;
    struct RefreshFlight;
    struct FileFetch;

    template <class T> void background(std::function<T()> work, std::function<void(CatalogService&, T)> then);
    void onMain(std::function<void(CatalogService&)> work);

    void setIndex(std::optional<CatalogIndex> index);
    void setState(CatalogState state);
    void setInstalling(const std::string& id, std::optional<InstallState> value);

    void sweepIncoming();
    std::optional<CatalogIndex> loadCachedIndex();
    void runRefresh();
    void advanceRefresh(const std::shared_ptr<RefreshFlight>& flight);
    void refreshFailed(const ClientError& error);
    void acceptIndex(std::string index, std::string signature, CatalogIndex decoded);
    void finishRefresh();

    // `fresh` is true only for the caller that started the task and only when it wrote the files.
    void
    install(const CatalogEntry& entry, bool userDownload,
            std::function<void(std::expected<std::pair<std::filesystem::path, bool>, CatalogError>)> done);
    void finishInstall(const std::string& id, const InstallResult& result);
    void fetchAndInstall(const CatalogEntry& entry, std::function<void(InstallResult)> done);
    void fetchFiles(const std::shared_ptr<FileFetch>& job, std::function<void(InstallResult)> done);
    void quietUpdate(std::vector<std::pair<std::string, std::string>> versions, std::size_t next,
                     std::function<void()> done);
    void finishThumbnail(const std::string& key, const CatalogEntry& entry,
                         std::shared_ptr<const RgbaImage> image);

    std::optional<CatalogIndex> index_;
    CatalogState state_;
    std::map<std::string, InstallState> installing_;
    std::optional<Date> lastSuccessfulRefresh_;

    std::shared_ptr<PackCache> cache_;
    Catalog catalog_;
    std::filesystem::path directory_;
    std::shared_ptr<CatalogClient> client_;
    std::optional<PublicKey> publicKey_;
    std::shared_ptr<Executor> mainQueue_;
    Sleep sleep_;
    LogFunction log_;
    std::function<Date()> now_;
    std::shared_ptr<ThumbnailStore> thumbs_;

    std::map<std::string, std::shared_ptr<InstallTask>> downloads_;
    std::map<std::string, std::shared_ptr<ThumbnailFetch>> thumbFetches_;
    bool refreshing_ = false;
    std::vector<std::function<void()>> refreshWaiters_;

    Workers workers_; // last: stopped and joined first when the service goes
};

// Runs `work` on a background thread, then `then` with its result on the main thread while the service
// lives. `work` must not hold the service.
template <class T>
inline void CatalogService::background(std::function<T()> work,
                                       std::function<void(CatalogService&, T)> then) {
    std::weak_ptr<CatalogService> weak = weak_from_this();
    auto queue = mainQueue_;
    workers_.spawn([work = std::move(work), then = std::move(then), weak, queue]() mutable {
        T result = work();
        work = nullptr;
        queue->post([then = std::move(then), weak, result = std::move(result)]() mutable {
            if (auto self = weak.lock())
                then(*self, std::move(result));
        });
    });
}

} // namespace wrenlings
