// Downloads, quiet updates and thumbnails of the catalog service.
#include "catalog/CatalogService.h"

#include "WrenlingsCore/AtomicFile.h"
#include "WrenlingsCore/Version.h"

#include <algorithm>
#include <utility>

namespace wrenlings {

namespace fs = std::filesystem;

// One running install of a pack id, shared by everyone who asks for that id meanwhile.
struct CatalogService::InstallTask {
    // Each caller joined to the task; only the caller that created it may be told the files are
    // fresh.
    struct Waiter {
        bool starter = false;
        std::function<void(std::expected<std::pair<fs::path, bool>, CatalogError>)> done;
    };
    // Once set, a user who joins is shown as downloading at once. Before that only `userWaiting`
    // is recorded, so an install served by the installed copy never shows as downloading.
    bool fetching = false;    // past the check of the installed copy
    bool userWaiting = false; // a user's download waits for it
    std::vector<Waiter> waiters;
};

// One running thumbnail request of "<id>-<version>".
struct CatalogService::ThumbnailFetch {
    // Everyone who asked for the same thumbnail meanwhile; all receive the same image or null.
    std::vector<std::function<void(std::shared_ptr<const RgbaImage>)>> waiters;
};

// The files of one pack being fetched one after another.
struct CatalogService::FileFetch {
    CatalogEntry entry;
    // File names in ascending order, fixed at the start of the job.
    std::vector<std::string> names;
    // Index into `names` of the next file to fetch.
    std::size_t next = 0;
    // Fetched bodies by file name, handed together to the pack store once all have arrived.
    std::map<std::string, std::string> files;
    // One counter for every file of the pack, so the pack as a whole gets at most
    // `retryDelays.size()` retries.
    std::shared_ptr<int> retriesUsed = std::make_shared<int>(0);
};

namespace {

// Only the first installed record with the entry's id is examined, since every branch returns. An
// installed 1.2 against a catalog 1.3 compares ascending and returns nothing, so the pack is
// downloaded.
std::optional<fs::path> usableInstalledCopy(const PackCache& cache, const CatalogEntry& entry,
                                            const LogFunction& log) {
    for (const auto& installed : cache.installed()) {
        if (installed.id != entry.id)
            continue;
        if (compareVersions(installed.version, entry.version) == ComparisonResult::ascending)
            return std::nullopt;
        // Newer than the catalog's, or the same number written differently: the installed copy stands.
        if (installed.version != entry.version)
            return installed.url;
        // An exact version match counts only when every signed file on disk still matches.
        if (CatalogService::intact(installed.url, entry))
            return installed.url;
        log("catalog: " + entry.id + " " + entry.version +
            " on disk does not match the catalog; downloading it again");
        return std::nullopt;
    }
    return std::nullopt;
}

// Maps a pack store error to the error a downloader sees: size or digest mismatches, invalid packs
// and older versions become rejections. Write failures, and anything not listed, become
// could-not-save.
CatalogError catalogError(const PackCacheError& error) {
    switch (error.kind) {
    case PackCacheError::Kind::hashMismatch:
    case PackCacheError::Kind::sizeMismatch:
        return CatalogError::rejected(error.text + " does not match the catalog");
    case PackCacheError::Kind::invalidPack: {
        std::string joined;
        // The problems are joined with "; ": ["a", "b"] gives "a; b", and no problems give an
        // empty message.
        for (std::size_t i = 0; i < error.problems.size(); ++i)
            joined += (i > 0 ? "; " : "") + error.problems[i];
        return CatalogError::rejected(joined);
    }
    case PackCacheError::Kind::olderThanInstalled:
        return CatalogError::rejected(error.text + " is already installed");
    case PackCacheError::Kind::writeFailed:
        break;
    }
    return CatalogError::couldNotSave(error.text);
}

} // namespace

bool CatalogService::intact(const fs::path& folder, const CatalogEntry& entry) {
    // An entry with no files is intact. A file name that is not plain, or a negative size, fails
    // at once.
    for (const auto& [name, ref] : entry.files) {
        if (!CatalogEntry::isPlainName(name) || ref.size < 0)
            return false;
        // Read no more than the signed length: a larger file fails without being read whole.
        auto bytes = AtomicFile::read(folder / name, static_cast<std::size_t>(ref.size));
        if (!bytes || !ThumbnailStore::matches(*bytes, ref))
            return false;
    }
    return true;
}

// ---------------------------------------------------------------------------------------------------
// Downloads

void CatalogService::download(const std::string& id, std::function<void(DownloadResult)> done) {
    // An unknown id, or no index at all, fails as not in the catalog; the failure is posted, never
    // called inline.
    const CatalogEntry* entry = index_ ? index_->entry(id) : nullptr;
    if (!entry) {
        onMain([done = std::move(done), id](CatalogService&) {
            done(std::unexpected(CatalogError::notInCatalog(id)));
        });
        return;
    }
    install(*entry, true,
            [weak = weak_from_this(), id,
             done = std::move(done)](std::expected<std::pair<fs::path, bool>, CatalogError> result) {
                auto self = weak.lock();
                if (!self)
                    return;
                if (!result) {
                    // A failure stays in `installing_` so the interface can show it until a later
                    // attempt succeeds.
                    self->setInstalling(id, InstallState::failed(result.error()));
                    return done(std::unexpected(result.error()));
                }
                // Also clears the failure of an earlier attempt.
                if (self->installing_.contains(id))
                    self->setInstalling(id, std::nullopt);
                // `second` is true only for the caller that started the task and only when it
                // wrote the files, so `onInstalled` fires once per actual install.
                if (result->second && self->onInstalled)
                    self->onInstalled(id);
                done(result->first);
            });
}

void CatalogService::install(
    const CatalogEntry& entry, bool userDownload,
    std::function<void(std::expected<std::pair<fs::path, bool>, CatalogError>)> done) {
    // A caller who asks for an id already being installed joins that task as a non-starter and
    // never sees the files as fresh.
    if (const auto running = downloads_.find(entry.id); running != downloads_.end()) {
        auto& task = running->second;
        task->waiters.push_back({false, std::move(done)});
        if (userDownload) {
            if (task->fetching)
                setInstalling(entry.id, InstallState::downloading());
            else
                task->userWaiting = true;
        }
        return;
    }
    // The task is registered before any work starts, so every request for the id until it finishes
    // joins this one.
    auto task = std::make_shared<InstallTask>();
    task->userWaiting = userDownload;
    task->waiters.push_back({true, std::move(done)});
    downloads_[entry.id] = task;

    const auto cache = cache_;
    const auto log = log_;
    // The installed copy is checked on a worker thread; a usable copy finishes the task with
    // `wrote` false and no download.
    background<std::optional<fs::path>>(
        [cache, entry, log] { return usableInstalledCopy(*cache, entry, log); },
        [entry, task](CatalogService& self, std::optional<fs::path> installed) {
            if (installed)
                return self.finishInstall(entry.id, InstallOutcome{*installed, false});
            task->fetching = true;
            if (task->userWaiting)
                self.setInstalling(entry.id, InstallState::downloading());
            // The completion finds the task again by id and is dropped if the service has gone.
            self.fetchAndInstall(entry, [id = entry.id, weak = self.weak_from_this()](InstallResult result) {
                if (auto service = weak.lock())
                    service->finishInstall(id, result);
            });
        });
}

void CatalogService::finishInstall(const std::string& id, const InstallResult& result) {
    const auto found = downloads_.find(id);
    if (found == downloads_.end())
        return;
    const auto task = found->second;
    // The task is removed before any waiter runs, so a waiter that installs the same id again
    // starts a new task. The local shared pointer keeps the waiters alive meanwhile.
    downloads_.erase(found);
    for (auto& waiter : task->waiters) {
        // Waiters without a callback are skipped.
        if (!waiter.done)
            continue;
        if (result)
            waiter.done(std::pair{result->url, waiter.starter && result->wrote});
        else
            waiter.done(std::unexpected(result.error()));
    }
}

void CatalogService::fetchAndInstall(const CatalogEntry& entry, std::function<void(InstallResult)> done) {
    auto job = std::make_shared<FileFetch>();
    job->entry = entry;
    for (const auto& [name, ref] : entry.files)
        job->names.push_back(name); // ascending: the map is ordered
    // The same job object is passed along from file to file until every name is fetched.
    fetchFiles(job, std::move(done));
}

void CatalogService::fetchFiles(const std::shared_ptr<FileFetch>& job,
                                std::function<void(InstallResult)> done) {
    // One file at a time. The first failed file ends the install, and nothing fetched so far is
    // installed.
    if (job->next < job->names.size()) {
        const std::string name = job->names[job->next];
        const FileRef& ref = job->entry.files.at(name);
        // One byte more than signed is enough to know a file is too long.
        const std::size_t limit = ref.size < 0 ? 0 : static_cast<std::size_t>(ref.size) + 1;
        fetch(job->entry.path(name), limit, job->retriesUsed,
              [weak = weak_from_this(), job, name,
               done = std::move(done)](std::expected<std::string, CatalogError> bytes) {
                  auto self = weak.lock();
                  if (!self)
                      return;
                  if (!bytes)
                      return done(std::unexpected(bytes.error()));
                  job->files[name] = std::move(*bytes);
                  ++job->next;
                  // Called again from the completion rather than in a loop, so the next request
                  // starts only after this body is stored.
                  self->fetchFiles(job, std::move(done));
              });
        return;
    }
    const auto cache = cache_;
    // The catalog is copied for the worker, so the background work reads nothing of the service.
    const auto catalog = std::make_shared<const Catalog>(catalog_);
    background<InstallResult>(
        [cache, catalog, job]() -> InstallResult {
            auto installed = cache->install(job->entry, job->files, *catalog);
            // The bodies are released as soon as the pack store has used them.
            job->files.clear();
            if (!installed)
                return std::unexpected(catalogError(installed.error()));
            return InstallOutcome{*installed, true};
        },
        [done = std::move(done)](CatalogService&, InstallResult result) { done(std::move(result)); });
}

void CatalogService::fetch(std::string path, std::size_t maxBytes, std::shared_ptr<int> retriesUsed,
                           std::function<void(std::expected<std::string, CatalogError>)> done) {
    std::weak_ptr<CatalogService> weak = weak_from_this();
    auto queue = mainQueue_;
    auto deliver = [weak, queue, path, maxBytes, retriesUsed,
                    done = std::move(done)](GetResult result) mutable {
        queue->post([weak, path = std::move(path), maxBytes, retriesUsed, done = std::move(done),
                     result = std::move(result)]() mutable {
            auto self = weak.lock();
            if (!self)
                return;
            // A body is passed on as it is; checking it against the catalog happens later in the
            // pack store.
            if (result)
                return done(std::move(*result));
            const auto* client = result.error().client();
            // A bad path or a status below 500, such as 404, is final. Transport errors, 5xx
            // statuses and other failures are retried.
            const bool retryable =
                !(client && (client->kind == CatalogClientError::Kind::badPath ||
                             (client->kind == CatalogClientError::Kind::status && client->code < 500)));
            // With a fresh counter: first failure waits 2 s, second waits 8 s, third is final with
            // "2 retries used". If an earlier file of the pack used one retry, this file gets only
            // the 8 s one.
            if (retryable && *retriesUsed < static_cast<int>(retryDelays.size())) {
                const double delay = retryDelays[static_cast<std::size_t>(*retriesUsed)];
                self->sleep_(delay, [weak, path, maxBytes, retriesUsed, done](bool completed) mutable {
                    auto service = weak.lock();
                    if (!service)
                        return;
                    // A cancelled wait ends the fetch as a network error without using up a retry.
                    if (!completed)
                        return done(std::unexpected(CatalogError::network("cancelled")));
                    // The retry is counted only after the wait completes, then the whole request
                    // is issued again.
                    ++*retriesUsed;
                    service->fetch(std::move(path), maxBytes, retriesUsed, std::move(done));
                });
                return;
            }
            const std::string text = result.error().debugText();
            self->log_("catalog: " + path + " failed (" + std::to_string(*retriesUsed) +
                       " retries used): " + text);
            done(std::unexpected(CatalogError::network(text)));
        });
    };
    client_->get(path, GetOptions{maxBytes, true, nullptr}, std::move(deliver));
}

// ---------------------------------------------------------------------------------------------------
// Quiet updates

void CatalogService::updateInstalled(std::function<void()> done) {
    // Without an index there is nothing to compare against; `done` is still called, posted to the
    // main queue.
    if (!index_) {
        onMain([done = std::move(done)](CatalogService&) {
            if (done)
                done();
        });
        return;
    }
    const auto cache = cache_;
    // The installed list is read on a worker thread; the versions are merged on the main thread.
    background<std::vector<PackCache::Installed>>(
        [cache] { return cache->installed(); },
        [done = std::move(done)](CatalogService& self, std::vector<PackCache::Installed> installed) mutable {
            std::map<std::string, std::string> versions = self.bundledVersions;
            for (const auto& pack : installed) {
                const auto known = versions.find(pack.id);
                // The built-in version is kept unless an installed copy is higher. Built-in 1.0
                // with installed 1.2 gives 1.2, while installed 0.9 leaves 1.0.
                if (known == versions.end() ||
                    compareVersions(known->second, pack.version) == ComparisonResult::ascending)
                    versions[pack.id] = pack.version;
            }
            // The map yields ids in ascending order, so updates run in id order.
            self.quietUpdate({versions.begin(), versions.end()}, 0, std::move(done));
        });
}

void CatalogService::quietUpdate(std::vector<std::pair<std::string, std::string>> versions, std::size_t next,
                                 std::function<void()> done) {
    // `index_` is read at each step, so a refresh that ends between updates affects the ids still
    // to come.
    while (next < versions.size()) {
        const auto& [id, version] = versions[next];
        const CatalogEntry* entry = index_ ? index_->entry(id) : nullptr;
        // Only an index version strictly newer than the known one is installed; an absent entry or
        // an equal or older version is skipped.
        if (!entry || compareVersions(entry->version, version) != ComparisonResult::descending) {
            ++next;
            continue;
        }
        const std::string updatedID = id;
        const std::string offered = entry->version;
        // A quiet install does not mark the pack as downloading unless a user's download of the
        // same id joins it.
        install(
            *entry, false,
            [weak = weak_from_this(), versions = std::move(versions), next, updatedID, offered,
             done = std::move(done)](std::expected<std::pair<fs::path, bool>, CatalogError> result) mutable {
                auto self = weak.lock();
                if (!self)
                    return;
                if (!result)
                    self->log_("catalog: quiet update of " + updatedID + " to " + offered +
                               " failed: " + result.error().debugText());
                else if (result->second && self->onInstalled)
                    self->onInstalled(updatedID);
                // The next id follows whether this update succeeded or failed, so one failure
                // never stops the rest.
                self->quietUpdate(std::move(versions), next + 1, std::move(done));
            });
        return;
    }
    if (done)
        done();
}

// ---------------------------------------------------------------------------------------------------
// Thumbnails

void CatalogService::thumbnail(const std::string& id,
                               std::function<void(std::shared_ptr<const RgbaImage>)> done) {
    const CatalogEntry* found = index_ ? index_->entry(id) : nullptr;
    const auto ref =
        found ? found->files.find("thumb.webp") : std::map<std::string, FileRef>::const_iterator{};
    // A pack without an entry or a signed "thumb.webp" gets null, posted rather than returned
    // inline.
    if (!found || ref == found->files.end()) {
        onMain([done = std::move(done)](CatalogService&) { done(nullptr); });
        return;
    }
    const CatalogEntry entry = *found;
    const FileRef fileRef = ref->second;
    // Memory is keyed by the store's file name for the entry, while running requests are keyed by
    // "<id>-<version>" below.
    if (const auto remembered = thumbs_->memory.find(ThumbnailStore::fileName(entry));
        remembered != thumbs_->memory.end()) {
        onMain([done = std::move(done), image = remembered->second](CatalogService&) { done(image); });
        return;
    }
    const std::string key = entry.id + "-" + entry.version;
    // A request for the same id and version already running takes this caller as another waiter.
    if (const auto running = thumbFetches_.find(key); running != thumbFetches_.end()) {
        running->second->waiters.push_back(std::move(done));
        return;
    }
    auto fetch = std::make_shared<ThumbnailFetch>();
    fetch->waiters.push_back(std::move(done));
    thumbFetches_[key] = fetch;

    struct Local {
        std::shared_ptr<const RgbaImage> image;
        bool ask = false; // nothing local settled it: ask the catalog
    };
    const auto thumbs = thumbs_;
    const auto cache = cache_;
    background<Local>(
        [thumbs, cache, entry, fileRef]() -> Local {
            // The disk cache is tried first, then the installed copy of exactly this version.
            if (auto image = thumbs->readDisk(entry, fileRef))
                return {image, false};
            for (const auto& installed : cache->installed()) {
                if (installed.id != entry.id || installed.version != entry.version)
                    continue;
                auto bytes =
                    AtomicFile::read(installed.url / "thumb.webp", static_cast<std::size_t>(fileRef.size));
                if (bytes && ThumbnailStore::matches(*bytes, fileRef))
                    return {thumbs->storeDisk(*bytes, entry), false};
                // Only the first installed record of this version is read; if it does not match,
                // the catalog is asked.
                break;
            }
            return {nullptr, true};
        },
        [key, entry, fileRef](CatalogService& self, Local local) {
            if (!local.ask)
                return self.finishThumbnail(key, entry, local.image);
            const std::string path = entry.path("thumb.webp");
            auto thumbs = self.thumbs_;
            auto log = self.log_;
            auto queue = self.mainQueue_;
            std::weak_ptr<CatalogService> weak = self.weak_from_this();
            // The body is capped at one byte beyond the signed size. A body that fails the check
            // is logged and gives null, and a failed request gives null without a log line.
            self.client_->get(path, GetOptions{static_cast<std::size_t>(fileRef.size) + 1, true, nullptr},
                              [thumbs, log, queue, weak, key, entry, fileRef, path](GetResult result) {
                                  std::shared_ptr<const RgbaImage> image;
                                  if (result && !ThumbnailStore::matches(*result, fileRef))
                                      log("catalog: " + path + " does not match the catalog; not shown");
                                  else if (result)
                                      image = thumbs->storeDisk(*result, entry);
                                  // The result is posted to the main queue, where the shared
                                  // request state lives.
                                  queue->post([weak, key, entry, image] {
                                      if (auto self = weak.lock())
                                          self->finishThumbnail(key, entry, image);
                                  });
                              });
        });
}

void CatalogService::finishThumbnail(const std::string& key, const CatalogEntry& entry,
                                     std::shared_ptr<const RgbaImage> image) {
    // Null is not remembered, so a later request tries again.
    if (image)
        thumbs_->memory[ThumbnailStore::fileName(entry)] = image;
    const auto found = thumbFetches_.find(key);
    if (found == thumbFetches_.end())
        return;
    const auto fetch = found->second;
    // The request is removed before its waiters run, so a waiter asking again starts a new request
    // or hits memory.
    thumbFetches_.erase(found);
    for (auto& waiter : fetch->waiters)
        if (waiter)
            waiter(image);
}

} // namespace wrenlings
