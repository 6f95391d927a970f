/*
 * Runs the catalog self-test headlessly on a private run loop. `run` picks or creates the data
 * folder, posts `Check::start` onto the loop, and turns the loop in slices until the check sets
 * its outcome or the deadline passes. The check chains its steps through loop callbacks: fetch the
 * index, fetch its signature, verify, let a live service refresh, download every entry one after
 * another, then load what was installed. Every early failure goes through `finish`, which logs a
 * line and records status 1. The only state `run` reads back is `outcome`.
 */
#include "Wrenlings/CatalogSelfTest.h"

#include "WrenlingsCore/RunLoop.h"
#include "WrenlingsCore/Uuid.h"
#include "WrenlingsData/DataBundle.h"
#include "WrenlingsData/PackLoader.h"
#include "WrenlingsData/SchedulerSelfTest.h"
#include "catalog/CatalogService.h"
#include "catalog/CatalogSignature.h"
#include "catalog/DebugText.h"
#include "catalog/HTTPCatalogClient.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstdlib>
#include <set>
#include <sys/stat.h>

namespace wrenlings::CatalogSelfTest {

namespace fs = std::filesystem;

namespace {

// Every diagnostic line the check writes starts with this prefix.
constexpr std::string_view prefix = "catalog self-test: ";

// The status defaults to 1, so an outcome counts as passed only where it is set to 0 explicitly.
struct Outcome {
    Report report;
    int status = 1;
};

// One check in progress. Its continuations hold it weakly, so that dropping it (at the end or on a
// time-out) stops the service, the client and their background work.
class Check : public std::enable_shared_from_this<Check> {
  public:
    // The constructor only stores its arguments. The check must already be owned by a shared_ptr
    // before `start`, because the steps take `weak_from_this`.
    Check(fs::path home, FileStore::Environment environment, std::optional<PublicKey> key, fs::path moments,
          std::shared_ptr<RunLoop> loop, Writer diagnostics)
        : home_(std::move(home)), environment_(std::move(environment)), key_(key),
          moments_(std::move(moments)), loop_(std::move(loop)), diagnostics_(std::move(diagnostics)) {}

    // This is set once, either by `finish` or by `loadInstalled`. `run` polls it between loop
    // slices and stops as soon as it holds a value.
    std::optional<Outcome> outcome;

    // A bad bundled moment catalog ends the check with an all-zero report before any request is
    // made.
    void start() {
        auto catalog = Catalog::load(moments_);
        if (!catalog)
            return finish(std::string(prefix) +
                              "the bundled moment catalog could not be read: " + catalog.error(),
                          {0, 0, 0});
        catalog_ = std::move(*catalog);
        client_ = std::make_shared<HTTPCatalogClient>(environment_);
        // The diagnostics name the catalog address and the data folder in use, so a failure line
        // can be read against them.
        diagnostics_("catalog: " + client_->baseURL().text());
        diagnostics_("home: " + home_.string());
        // The signature is fetched only after the index arrives, because verifying needs both. The
        // `this` captured in these continuations is used only after `fetch` has locked the weak
        // reference.
        fetch("index.json", CatalogService::indexLimit, [this](std::string index) {
            index_ = std::move(index);
            fetch("index.json.sig", CatalogService::signatureLimit,
                  [this](std::string signature) { verified(std::move(signature)); });
        });
    }

  private:
    // The continuation runs on the loop's thread while the check lives.
    void fetch(const std::string& path, std::size_t limit, std::function<void(std::string)> then) {
        // The client's callback may come on another thread. Posting it onto the loop runs each
        // step on the loop's thread, and the weak reference turns a result for a dropped check
        // into a no-op.
        std::weak_ptr<Check> weak = weak_from_this();
        auto loop = loop_;
        client_->get(path, GetOptions{limit, false, nullptr},
                     [weak, loop, then = std::move(then)](GetResult result) mutable {
                         loop->post([weak, then = std::move(then), result = std::move(result)]() mutable {
                             auto self = weak.lock();
                             if (!self)
                                 return;
                             // A failed get on either file ends the check with a zero report.
                             if (!result)
                                 return self->finish(
                                     std::string(prefix) +
                                         "the index could not be fetched: " + result.error().debugText(),
                                     {0, 0, 0});
                             then(std::move(*result));
                         });
                     });
    }

    void verified(std::string signature) {
        // The index is verified here with the shipped key before any service exists. A bad
        // signature gives `{0,0,1}`, so it counts as one rejection.
        if (!CatalogSignature::verify(index_, signature, key_))
            return finish(std::string(prefix) +
                              "index.json rejected: its signature does not verify with the shipped key",
                          {0, 0, 1});
        // The live service is built only after verification, with the same folder, catalog,
        // environment, key and loop as the check.
        service_ = CatalogService::live(home_, catalog_, {}, environment_, key_, loop_);
        std::weak_ptr<Check> weak = weak_from_this();
        service_->refresh([weak] {
            if (auto self = weak.lock())
                self->refreshed();
        });
    }

    void refreshed() {
        // The step goes on only when the service is ready and also holds an index. Otherwise the
        // state's debug text is logged with `{0,0,1}`.
        if (service_->state() != CatalogState::ready() || !service_->index())
            return finish(std::string(prefix) + "the service did not take the index (" +
                              service_->state().debugText() + ")",
                          {0, 0, 1});
        // The entries are copied, so the walk is unaffected if the service's index changes during
        // downloads.
        entries_ = service_->index()->packs;
        downloadNext();
    }

    // Downloads run one at a time: each completion calls `downloadNext` again. With 3 entries,
    // `next_` goes 0, 1, 2, and at 3 the check moves on to loading.
    void downloadNext() {
        if (next_ >= entries_.size())
            return loadInstalled();
        // `next_` is advanced before the asynchronous call. The entry is copied so the callback
        // can still name it in its log line.
        const CatalogEntry entry = entries_[next_++];
        std::weak_ptr<Check> weak = weak_from_this();
        service_->download(entry.id, [weak, entry](CatalogService::DownloadResult result) {
            auto self = weak.lock();
            if (!self)
                return;
            // A success counts as installed and a rejection counts as rejected. Any other error is
            // only logged, which leaves installed below the catalog count and fails the check.
            if (result) {
                ++self->report_.installed;
            } else if (result.error().kind == CatalogError::Kind::rejected) {
                self->diagnostics_(std::string(prefix) + entry.id + " " + entry.version +
                                   " rejected: " + result.error().message);
                ++self->report_.rejected;
            } else {
                self->diagnostics_(std::string(prefix) + entry.id + " " + entry.version +
                                   " not installed: " + result.error().debugText());
            }
            self->downloadNext();
        });
    }

    void loadInstalled() {
        // Each pack id's folder holds its version folders; loading them one id at a time names the
        // invalid ones by id.
        std::int64_t loaded = 0;
        std::int64_t folders = 0;
        std::set<std::string> invalid;
        // `folders` counts every installed entry, while `loaded` counts the packs `PackLoader`
        // accepts across them.
        for (const auto& pack : service_->cache()->installed()) {
            ++folders;
            const auto load = PackLoader::load(std::vector<fs::path>{pack.url.parent_path()}, catalog_,
                                               [this](std::string_view line) { diagnostics_(line); });
            loaded += static_cast<std::int64_t>(load.packs.size());
            if (!load.invalid.empty())
                invalid.insert(pack.id);
        }
        // The load count replaces the download count when they differ. For example, 12 downloaded
        // but 11 loading gives installed 11, which fails against catalog 12.
        if (loaded != report_.installed || !invalid.empty()) {
            diagnostics_(fmt::format("{}{} of {} installed packs load; invalid: {}", prefix, loaded, folders,
                                     DebugText::quotedList({invalid.begin(), invalid.end()})));
            report_.installed = loaded;
        }
        report_.catalog = static_cast<std::int64_t>(entries_.size());
        // The check passes only with a non-empty catalog, every entry installed and loading, and
        // no rejection. For example, `{12,12,0}` passes, while `{0,0,0}` and `{12,12,1}` fail.
        const bool passed =
            report_.catalog != 0 && report_.installed == report_.catalog && report_.rejected == 0;
        outcome = Outcome{report_, passed ? 0 : 1};
    }

    // `finish` records status 1 with the caller's report and does not touch `report_`.
    void finish(const std::string& line, Report report) {
        diagnostics_(line);
        outcome = Outcome{report, 1};
    }

    fs::path home_;
    FileStore::Environment environment_;
    std::optional<PublicKey> key_;
    fs::path moments_;
    std::shared_ptr<RunLoop> loop_;
    Writer diagnostics_;

    Catalog catalog_;
    std::shared_ptr<HTTPCatalogClient> client_;
    std::shared_ptr<CatalogService> service_;
    std::string index_;
    std::vector<CatalogEntry> entries_;
    // `next_` is the index in `entries_` of the next entry to download.
    std::size_t next_ = 0;
    Report report_;
};

} // namespace

// The doubled braces in the format string are fmt's escape for literal braces.
std::string Report::json() const {
    return fmt::format(R"({{"catalog":{},"installed":{},"rejected":{}}})", catalog, installed, rejected);
}

// The default deadline of 120'000 ms is 120 s.
Options defaultOptions() {
    return Options{DataBundle::momentsURL(), SelfTest::temporaryDirectory(),
                   std::chrono::milliseconds(120'000)};
}

int run(const FileStore::Environment& environment, std::string_view publicKeyBase64, const Writer& output,
        const Writer& diagnostics) {
    return run(environment, publicKeyBase64, output, diagnostics, defaultOptions());
}

int run(const FileStore::Environment& environment, std::string_view publicKeyBase64, const Writer& output,
        const Writer& diagnostics, const Options& options) {
    // A home override that is set but empty counts as unset. Only a set, non-empty value makes the
    // folder kept.
    const auto override = environment.find(std::string(FileStore::homeOverrideKey));
    const bool kept = override != environment.end() && !override->second.empty();
    fs::path home;
    if (kept) {
        home = FileStore::directory(environment);
    } else {
        // An unpredictable name, created by us alone before anything is written into it.
        home = options.temporaryDirectory / ("wrenlings-catalog-selftest-" + Uuid::random());
        // `mkdir` fails when the name already exists, so an existing folder is never reused, and
        // mode 0700 gives access to the owner only. Even on failure a zero report line is still
        // written.
        if (::mkdir(home.c_str(), 0700) != 0) {
            diagnostics(std::string(prefix) + "could not make the data folder " + home.string() + ": " +
                        std::error_code(errno, std::generic_category()).message());
            output(Report{}.json());
            return 1;
        }
    }

    auto loop = std::make_shared<RunLoop>();
    Outcome outcome;
    {
        auto check = std::make_shared<Check>(home, environment, CatalogSignature::publicKey(publicKeyBase64),
                                             options.moments, loop, diagnostics);
        // `start` is posted rather than called, so it runs inside the loop like every later step.
        loop->post([check] { check->start(); });
        const auto deadline = std::chrono::steady_clock::now() + options.deadline;
        // Each slice lasts at most 50 ms and is cut to the time left. For example, with 30 ms to
        // the deadline the last slice runs 30 ms.
        while (!check->outcome && std::chrono::steady_clock::now() < deadline)
            loop->runFor(std::min<std::chrono::steady_clock::duration>(
                std::chrono::milliseconds(50), deadline - std::chrono::steady_clock::now()));
        if (check->outcome) {
            outcome = *check->outcome;
        } else {
            diagnostics(std::string(prefix) + "timed out");
            // A time-out reports all zeros with status 1.
            outcome = Outcome{Report{}, 1};
        }
        // Leaving the scope drops the check: running requests are cancelled and background work is
        // waited for, so nothing writes into the data folder once it is removed.
    }
    // The report is written only after the check has been dropped. In every case exactly one
    // report line reaches `output`.
    output(outcome.report.json());
    if (!kept) {
        // The `error_code` overload keeps a failed removal from throwing; the status is
        // unaffected.
        std::error_code ignored;
        fs::remove_all(home, ignored);
    }
    return outcome.status;
}

} // namespace wrenlings::CatalogSelfTest
