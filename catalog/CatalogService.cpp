/*
 * Implements the catalog service's construction, start-up and index refresh. `create` builds the
 * service, removes staging folders left in the catalog directory and loads the kept index only
 * when its signature still verifies. `refresh` asks for the index and its signature together and
 * joins both replies on the main queue through a shared `RefreshFlight`. It then verifies and
 * decodes off the main thread, and either keeps the held index when the server's is older or saves
 * the new pair to disk and publishes it. Changes to the index, state and install map go through
 * setters that notify `willChange` first. Completions reach the service only through weak
 * pointers, so work still pending after its destruction is dropped.
 */
#include "catalog/CatalogService.h"

#include "WrenlingsCore/AtomicFile.h"
#include "WrenlingsCore/Uuid.h"
#include "WrenlingsCore/Version.h"
#include "catalog/CatalogModule.h"
#include "catalog/DebugText.h"
#include "catalog/HTTPCatalogClient.h"

#include <sys/stat.h>

#include <algorithm>
#include <utility>

namespace wrenlings {

namespace fs = std::filesystem;

std::string CatalogError::debugText() const {
    // Indexed by the kind's integer value, so the order must match the enum's declaration order;
    // `rejected` is 2 and picks "rejected".
    static constexpr std::string_view names[] = {"notInCatalog", "network", "rejected", "couldNotSave"};
    return DebugText::call(names[static_cast<int>(kind)], DebugText::quoted(message));
}

std::string CatalogState::debugText() const {
    switch (kind) {
    case Kind::offline:
        return DebugText::call("offline",
                               lastUpdated ? InternetDate::logText(*lastUpdated) : std::string("none"));
    case Kind::failed:
        return DebugText::call("failed", DebugText::quoted(message));
    case Kind::idle:
        return "idle";
    case Kind::loading:
        return "loading";
    case Kind::ready:
        return "ready";
    }
    // Reached only when `kind` holds a value outside the listed enumerators.
    return "unknown";
}

// Both requests of one refresh; the refresh goes on once the index request and then the signature request
// have ended.
struct CatalogService::RefreshFlight {
    // Empty until the index request has ended; the refresh decides nothing before this is set.
    std::optional<GetResult> index;
    // Empty until the signature request has ended, whether it succeeded, failed or was cancelled.
    std::optional<GetResult> signature;
    // Handed to the signature request through its options, so a failed index can stop it; only the
    // signature request gets such a flag.
    std::shared_ptr<std::atomic<bool>> cancelSignature = std::make_shared<std::atomic<bool>>(false);
    // Set once the outcome is chosen, so a reply arriving after that cannot run the decision
    // again.
    bool decided = false;
};

// Empty `log` and `now` fall back to the catalog log and the real clock; thumbnails live under the
// "Thumbs" folder of the catalog directory.
CatalogService::CatalogService(Parts parts)
    : bundledVersions(std::move(parts.bundledVersions)), writeFile(PackCache::plainWrite),
      cache_(std::move(parts.cache)), catalog_(std::move(parts.catalog)),
      directory_(std::move(parts.directory)), client_(std::move(parts.client)), publicKey_(parts.publicKey),
      mainQueue_(std::move(parts.mainQueue)), sleep_(std::move(parts.sleep)),
      log_(parts.log ? std::move(parts.log) : LogFunction(CatalogModule::logError)),
      now_(parts.now ? std::move(parts.now) : std::function<Date()>(Date::now)),
      thumbs_(std::make_shared<ThumbnailStore>(directory_ / "Thumbs", std::move(parts.decode))) {
    // Without an injected sleep, the wait runs on a worker thread and its result is posted to the
    // main queue. `this` is used there only to reach `workers_`, which the destructor stops and
    // joins. `completed` is false when that wait is cut short.
    if (!sleep_) {
        sleep_ = [this](double seconds, std::function<void(bool)> done) {
            std::weak_ptr<CatalogService> weak = weak_from_this();
            auto queue = mainQueue_;
            workers_.spawn([this, seconds, done = std::move(done), weak, queue]() mutable {
                const bool completed = workers_.sleep(seconds);
                queue->post([done = std::move(done), weak, completed] {
                    if (weak.lock())
                        done(completed);
                });
            });
        };
    }
}

// Built with `new` because the constructor is private. It must be owned by a shared pointer before
// any step that uses `weak_from_this`. `index_` is set directly because no observer can have
// subscribed yet.
std::shared_ptr<CatalogService> CatalogService::create(Parts parts) {
    std::shared_ptr<CatalogService> service(new CatalogService(std::move(parts)));
    service->sweepIncoming();
    service->index_ = service->loadCachedIndex();
    return service;
}

// Sleep, log, clock and decoder are left empty, so the constructor picks its defaults for each.
std::shared_ptr<CatalogService> CatalogService::live(const fs::path& home, Catalog catalog,
                                                     std::map<std::string, std::string> bundledVersions,
                                                     const Environment& environment,
                                                     std::optional<PublicKey> publicKey,
                                                     std::shared_ptr<Executor> mainQueue) {
    Parts parts;
    parts.client = std::make_shared<HTTPCatalogClient>(environment);
    parts.cache = std::make_shared<PackCache>(packsDirectory(home));
    parts.directory = home / "Catalog";
    parts.catalog = std::move(catalog);
    parts.bundledVersions = std::move(bundledVersions);
    parts.publicKey = publicKey;
    parts.mainQueue = std::move(mainQueue);
    return create(std::move(parts));
}

fs::path CatalogService::packsDirectory(const fs::path& home) {
    return home / "Packs";
}

// Stops and joins the worker threads while every other member still exists, so no background work
// runs against a half-destroyed service.
CatalogService::~CatalogService() {
    workers_.stop();
}

// Always posts, even when already on the main thread, so a completion never runs inside the call
// that asked for it; it is dropped if the service is gone by then.
void CatalogService::onMain(std::function<void(CatalogService&)> work) {
    std::weak_ptr<CatalogService> weak = weak_from_this();
    mainQueue_->post([work = std::move(work), weak] {
        if (auto self = weak.lock())
            work(*self);
    });
}

void CatalogService::setIndex(std::optional<CatalogIndex> index) {
    // Notified before the assignment, so observers still read the old value while they are told of
    // the change.
    willChange.notify();
    index_ = std::move(index);
}

void CatalogService::setState(CatalogState state) {
    willChange.notify();
    state_ = std::move(state);
}

void CatalogService::setInstalling(const std::string& id, std::optional<InstallState> value) {
    willChange.notify();
    if (value)
        installing_[id] = std::move(*value);
    else
        installing_.erase(id);
}

// ---------------------------------------------------------------------------------------------------
// Start-up and the kept index

void CatalogService::sweepIncoming() {
    // Removes staging folders left by an interrupted `saveIndex`; removal errors are ignored so
    // start-up never fails.
    for (const auto& name : PackCache::contents(directory_)) {
        if (name.starts_with(".incoming-")) {
            std::error_code ignored;
            fs::remove_all(directory_ / name, ignored);
        }
    }
}

std::optional<CatalogIndex> CatalogService::loadCachedIndex() {
    const fs::path folder = directory_ / "Index";
    // Read with the same size caps as the network replies.
    const auto index = AtomicFile::read(folder / "index.json", indexLimit);
    if (!index)
        return std::nullopt;
    const auto signature = AtomicFile::read(folder / "index.json.sig", signatureLimit);
    if (!signature)
        return std::nullopt;
    // Verified before decoding, so bytes that fail the signature check are never parsed; a missing
    // or unreadable file also yields no index.
    if (!CatalogSignature::verify(*index, *signature, publicKey_)) {
        log_("catalog: the cached index does not verify; ignored");
        return std::nullopt;
    }
    auto decoded = CatalogIndex::decode(*index, log_);
    if (!decoded)
        return std::nullopt;
    return std::move(*decoded);
}

void CatalogService::saveIndex(const fs::path& directory, std::string_view index, std::string_view signature,
                               const WriteFile& writeFile, const LogFunction& log,
                               const AtomicFolder::Rename& rename,
                               const AtomicFolder::PlainRename& plainRename) {
    // A random name keeps two saves from sharing a staging folder, and its ".incoming-" prefix
    // lets `sweepIncoming` clear it after a crash.
    const fs::path incoming = directory / (".incoming-" + Uuid::random());
    // Removes the staging folder and logs; returning it lets each step below clean up and exit in
    // one statement.
    const auto failed = [&](const std::error_code& error) {
        std::error_code ignored;
        fs::remove_all(incoming, ignored);
        log("catalog: could not keep the index for offline use: " + error.message());
    };
    // Mode 0700 limits the staging folder to its owner.
    if (auto made = AtomicFile::createDirectories(incoming, 0700); !made)
        return failed(made.error());
    if (auto written = writeFile(index, incoming / "index.json"); !written)
        return failed(written.error());
    if (auto written = writeFile(signature, incoming / "index.json.sig"); !written)
        return failed(written.error());
    // Swaps the finished staging folder in place of "Index" in one step, so a reader sees either
    // the old pair or the new pair.
    auto placed = AtomicFolder::place(incoming, directory / "Index", rename, plainRename);
    if (!placed)
        return failed(placed.error());
    // A leftover problem after a successful placement is still logged through `failed`, though the
    // new index is already in place.
    if (placed->parkedLeftover)
        return failed(*placed->parkedLeftover);
}

std::optional<Date> CatalogService::cachedIndexDate() const {
    // Returns nothing while no index is held, even when an old file still exists on disk.
    if (!index_)
        return std::nullopt;
    struct stat info {};
    if (::stat((directory_ / "Index" / "index.json").c_str(), &info) != 0)
        return std::nullopt;
    // The modification time with its nanosecond part: seconds 100 and nanoseconds 500000000 give
    // 100.5.
    return Date::fromUnix(static_cast<double>(info.st_mtim.tv_sec) +
                          static_cast<double>(info.st_mtim.tv_nsec) / 1e9);
}

const std::set<int>& CatalogService::offlineCodes() {
    // Transport error codes meaning the network could not be reached rather than that the server
    // refused; the set is built once, on first use.
    static const std::set<int> codes{
        URLErrorCode::notConnectedToInternet, URLErrorCode::networkConnectionLost,
        URLErrorCode::cannotFindHost,         URLErrorCode::cannotConnectToHost,
        URLErrorCode::dnsLookupFailed,        URLErrorCode::timedOut,
        URLErrorCode::dataNotAllowed};
    return codes;
}

bool CatalogService::isOffline(const ClientError& error) {
    const auto* transport = error.transport();
    // An error with no transport part, such as an HTTP status, never counts as offline.
    return transport && offlineCodes().contains(transport->code);
}

bool CatalogService::needsRefresh(std::optional<Date> lastSuccess, Date now) {
    // Due when no refresh has succeeded yet, or when more than `refreshInterval` (86400 s) has
    // passed; exactly 86400 s later is not yet due.
    return !lastSuccess || now.secondsSince(*lastSuccess) > refreshInterval;
}

// ---------------------------------------------------------------------------------------------------
// Refresh

void CatalogService::refresh(std::function<void()> done) {
    // Each caller's `done` is queued even during a flight, so a caller who joins late gets the
    // running flight's outcome rather than a new fetch.
    if (done)
        refreshWaiters_.push_back(std::move(done));
    // A flight is already running: its end will call the waiter queued above.
    if (refreshing_)
        return;
    refreshing_ = true;
    runRefresh();
}

void CatalogService::refreshAndUpdate(std::function<void()> done) {
    // `updateInstalled` runs only after the refresh ends, so quiet updates compare against the
    // newest index. If the service is gone, `done` is never called.
    refresh([weak = weak_from_this(), done = std::move(done)]() mutable {
        auto self = weak.lock();
        if (!self)
            return;
        self->updateInstalled(std::move(done));
    });
}

void CatalogService::runRefresh() {
    // The state shows loading from the start of the flight until `finishRefresh` or the outcome
    // replaces it.
    setState(CatalogState::loading());
    auto flight = std::make_shared<RefreshFlight>();
    std::weak_ptr<CatalogService> weak = weak_from_this();
    auto queue = mainQueue_;
    // `deliver(true)` builds the index request's callback and `deliver(false)` the signature's.
    // Each reply is stored in the flight on the main thread before `advanceRefresh` looks at both.
    const auto deliver = [weak, queue, flight](bool isIndex) {
        return [weak, queue, flight, isIndex](GetResult result) {
            queue->post([weak, flight, isIndex, result = std::move(result)]() mutable {
                auto self = weak.lock();
                if (!self)
                    return;
                (isIndex ? flight->index : flight->signature) = std::move(result);
                self->advanceRefresh(flight);
            });
        };
    };
    client_->get("index.json", GetOptions{indexLimit, false, nullptr}, deliver(true));
    client_->get("index.json.sig", GetOptions{signatureLimit, false, flight->cancelSignature},
                 deliver(false));
}

void CatalogService::advanceRefresh(const std::shared_ptr<RefreshFlight>& flight) {
    // Nothing is decided before the index reply; a signature that arrives first just waits in the
    // flight.
    if (flight->decided || !flight->index)
        return;
    if (!*flight->index) {
        // The index decides; the signature request is stopped and waited for.
        *flight->cancelSignature = true;
        // The flight ends only once both requests have ended, so no new refresh can overlap a
        // request still running.
        if (!flight->signature)
            return;
        flight->decided = true;
        return refreshFailed(flight->index->error());
    }
    // Index succeeded: wait for the signature, then a failed signature fails the whole refresh.
    if (!flight->signature)
        return;
    flight->decided = true;
    if (!*flight->signature)
        return refreshFailed(flight->signature->error());

    // Carries the verification result, the decode result and the raw bytes back to the main
    // thread. `decoded` starts as an error, so an unverified index never counts as decoded.
    struct Checked {
        bool verified = false;
        std::expected<CatalogIndex, IndexDecodeError> decoded = std::unexpected(IndexDecodeError{});
        std::string index;
        std::string signature;
    };
    // The bodies move out of the flight, and key and log are copied, so the background work holds
    // no reference to the service.
    auto index = std::move(**flight->index);
    auto signature = std::move(**flight->signature);
    const auto key = publicKey_;
    const auto log = log_;
    // Nothing of the document is parsed before its signature holds.
    background<std::shared_ptr<Checked>>(
        [index = std::move(index), signature = std::move(signature), key, log]() mutable {
            auto checked = std::make_shared<Checked>();
            checked->verified = CatalogSignature::verify(index, signature, key);
            if (checked->verified)
                checked->decoded = CatalogIndex::decode(index, log);
            checked->index = std::move(index);
            checked->signature = std::move(signature);
            return checked;
        },
        [](CatalogService& self, std::shared_ptr<Checked> checked) {
            // A rejected index leaves `index_` and `lastSuccessfulRefresh_` as they were and only
            // reports the failure.
            if (!checked->verified) {
                self.log_(
                    "catalog: index.json rejected: its signature does not verify; kept the cached index");
                self.setState(CatalogState::failed(std::string(checkFailedMessage)));
                return self.finishRefresh();
            }
            if (!checked->decoded) {
                self.log_("catalog: index.json rejected: " + checked->decoded.error().description() +
                          "; kept the cached index");
                self.setState(CatalogState::failed(std::string(checkFailedMessage)));
                return self.finishRefresh();
            }
            self.acceptIndex(std::move(checked->index), std::move(checked->signature),
                             std::move(*checked->decoded));
        });
}

void CatalogService::acceptIndex(std::string index, std::string signature, CatalogIndex decoded) {
    // Only a strictly older server index is refused. Held at time T, a server index from T−1 is
    // skipped, while one from T replaces and re-saves the held index.
    if (index_ && decoded.generated < index_->generated) {
        log_("catalog: the server's index (" + InternetDate::logText(decoded.generated) +
             ") is older than the cached one (" + InternetDate::logText(index_->generated) +
             "); kept the cached one");
        // Refusing an older index still counts as a successful refresh, so the timestamp and the
        // ready state are updated.
        lastSuccessfulRefresh_ = now_();
        setState(CatalogState::ready());
        return finishRefresh();
    }
    const auto directory = directory_;
    const auto write = writeFile;
    const auto log = log_;
    auto accepted = std::make_shared<CatalogIndex>(std::move(decoded));
    // The pair is written on a worker thread. `saveIndex` never reports failure, so the decoded
    // index is published even when it could not be kept on disk; the bool carries nothing.
    background<bool>(
        [directory, write, log, index = std::move(index), signature = std::move(signature)] {
            saveIndex(directory, index, signature, write, log);
            return true;
        },
        [accepted](CatalogService& self, bool) {
            self.setIndex(std::move(*accepted));
            self.lastSuccessfulRefresh_ = self.now_();
            self.setState(CatalogState::ready());
            self.finishRefresh();
        });
}

void CatalogService::refreshFailed(const ClientError& error) {
    // Neither branch touches `index_`, so the held index stays usable after a failed fetch.
    if (isOffline(error)) {
        log_("catalog: offline (" + error.debugText() + "); using the cached index");
        // Offline shows when the kept index was saved, or none when no index is held.
        setState(CatalogState::offline(cachedIndexDate()));
    } else {
        log_("catalog: the index could not be fetched: " + error.debugText());
        setState(CatalogState::failed(std::string(loadFailedMessage)));
    }
    finishRefresh();
}

void CatalogService::finishRefresh() {
    // The flag is cleared and the waiters are taken out before any is called. A waiter that calls
    // `refresh` then starts a new flight, and its `done` lands in the emptied list instead of this
    // loop.
    refreshing_ = false;
    auto waiters = std::move(refreshWaiters_);
    // Leaves the moved-from vector in a known empty state.
    refreshWaiters_.clear();
    for (auto& waiter : waiters)
        waiter();
}

} // namespace wrenlings
