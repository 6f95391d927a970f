/*
 * Drives CatalogService::refresh against a local test server through ServiceFixture. Each test
 * checks the state the service ends in, the index it holds, the files kept under
 * home/Catalog/Index and the lines it logs. A refresh fetches index.json and index.json.sig. Only
 * a pair whose signature verifies with the configured key, that decodes and that is not older than
 * the held index is published and saved; a later service loads that kept pair at start. Failure
 * paths cover untrusted or malformed indexes, unreachable and hanging servers, HTTP statuses,
 * oversized bodies, redirects and a failed save.
 */
#include "ServiceFixture.h"

#include "catalog/CatalogModule.h"

#include <cerrno>
#include <fstream>
#include <sys/stat.h>

namespace {

using namespace wrenlings;
using wrenlings::testing::KeyPair;
using wrenlings::testing::ServiceFixture;
using wrenlings::testing::TestServer;
namespace fs = std::filesystem;

// The exact state messages: checkFailed for an index that arrived but was refused, loadFailed for
// one that could not be fetched.
const std::string checkFailed(CatalogService::checkFailedMessage);
const std::string loadFailed(CatalogService::loadFailedMessage);

// Adds readers for the kept copy under home and for the served copy in the server folder, so tests
// can compare the two byte for byte.
class Refresh : public ServiceFixture {
  protected:
    std::string kept(std::string_view file) const {
        return dir.read("home/Catalog/Index/" + std::string(file));
    }
    std::string served(std::string_view file) const {
        return dir.read("server/catalog/" + std::string(file));
    }
};

// Constructing a service without a kept index logs nothing and creates no home folder.
TEST_F(Refresh, StartsIdleWithoutAKeptIndex) {
    auto service = make();
    EXPECT_FALSE(service->index());
    EXPECT_EQ(service->state(), CatalogState::idle());
    EXPECT_FALSE(service->lastSuccessfulRefresh());
    EXPECT_FALSE(service->cachedIndexDate());
    EXPECT_TRUE(lines.lines().empty());
    EXPECT_FALSE(fs::exists(home())) << "nothing is created at start";
}

// The kept pair must match the served bytes exactly. Only the Index folder may remain under
// home/Catalog, so no staging folder is left behind.
TEST_F(Refresh, TakesASignedIndexKeepsItByteForByteAndLoadsItAtTheNextStart) {
    catalog.add("bo");
    catalog.add("fox", "1.2");
    catalog.publish();
    auto service = make();
    std::vector<CatalogState> before;
    // The handler reads state() before each change, so it records the old value; that is why idle,
    // not loading, comes first.
    auto watch = service->willChange.subscribe([&] { before.push_back(service->state()); });
    refresh(*service);

    EXPECT_EQ(service->state(), CatalogState::ready());
    ASSERT_TRUE(service->index());
    ASSERT_EQ(service->index()->packs.size(), 2u);
    EXPECT_EQ(service->index()->packs[1].id, "fox");
    EXPECT_EQ(service->lastSuccessfulRefresh(), clock);
    // Told before each change: loading, the index, ready.
    EXPECT_EQ(before, (std::vector<CatalogState>{CatalogState::idle(), CatalogState::loading(),
                                                 CatalogState::loading()}));
    EXPECT_EQ(kept("index.json"), served("index.json"));
    EXPECT_EQ(kept("index.json.sig"), served("index.json.sig"));
    EXPECT_EQ(dir.list("home/Catalog"), std::vector<std::string>{"Index"});

    // cachedIndexDate is the kept index.json's modification time with nanosecond precision, as
    // stat reports it in st_mtim.
    struct stat info {};
    ASSERT_EQ(::stat((home() / "Catalog/Index/index.json").c_str(), &info), 0);
    EXPECT_EQ(service->cachedIndexDate()->unixSeconds(),
              static_cast<double>(info.st_mtim.tv_sec) + static_cast<double>(info.st_mtim.tv_nsec) / 1e9);

    // A second service loads the kept pair while it is constructed. It holds an equal index, stays
    // idle and logs nothing.
    auto again = make();
    EXPECT_EQ(again->state(), CatalogState::idle());
    EXPECT_EQ(again->index(), service->index());
    EXPECT_TRUE(lines.lines().empty());
}

// A ready service is refreshed against each bad publication in turn. Its held index, its kept file
// and its last successful refresh time must all stay unchanged.
TEST_F(Refresh, AnIndexThatIsNotTrustedKeepsTheHeldOne) {
    catalog.add("bo");
    auto service = ready();
    const auto held = *service->index();
    const auto keptIndex = kept("index.json");
    catalog.add("fox");
    catalog.generated = "2025-04-01T00:00:00Z";

    struct Case {
        std::string name;
        std::function<void()> publish;
        std::string state;
        std::string logged;
    };
    // text is the index with fox added and a later generated date; each case withholds a valid
    // signature for it in some way.
    const std::string text = catalog.indexJson();
    const std::vector<Case> cases = {
        {"signed with another key",
         [&] {
             catalog.publish();
             dir.write("server/catalog/index.json.sig", KeyPair().sign(text));
         },
         checkFailed, "catalog: index.json rejected: its signature does not verify; kept the cached index"},
        {"signature of other bytes", [&] { dir.write("server/catalog/index.json", text + " "); }, checkFailed,
         "catalog: index.json rejected: its signature does not verify; kept the cached index"},
        {"garbage signature",
         [&] {
             catalog.publish();
             dir.write("server/catalog/index.json.sig", "not base64 at all\n");
         },
         checkFailed, "catalog: index.json rejected: its signature does not verify; kept the cached index"},
        {"no signature", [&] { fs::remove(dir / "server/catalog/index.json.sig"); }, loadFailed,
         "catalog: the index could not be fetched: status(404, \"index.json.sig\")"},
        {"another format",
         [&] { catalog.publishIndex(R"({"format": 2, "generated": "soon", "packs": {}})"); }, checkFailed,
         "catalog: index.json rejected: unsupportedFormat(2); kept the cached index"},
        {"signed nonsense", [&] { catalog.publishIndex("[1, 2"); }, checkFailed,
         "catalog: index.json rejected: not valid JSON"},
    };
    // Each case changes the server folder in place, so later cases start from whatever earlier
    // cases left there.
    for (const auto& c : cases) {
        c.publish();
        lines.clear();
        // Moving the clock lets the check below show whether lastSuccessfulRefresh advanced.
        clock = clock.adding(60);
        refresh(*service);
        EXPECT_EQ(service->state(), CatalogState::failed(c.state)) << c.name;
        EXPECT_EQ(service->index(), held) << c.name;
        EXPECT_EQ(kept("index.json"), keptIndex) << c.name;
        EXPECT_EQ(service->lastSuccessfulRefresh(), Date::fromUnix(1'750'000'000)) << c.name;
        EXPECT_TRUE(lines.contains(c.logged)) << c.name << ": " << ::testing::PrintToString(lines.lines());
    }
}

// A duplicate, a bad id and an unsafe file name are dropped entry by entry on the real download
// path, which leaves bo and ok.
TEST_F(Refresh, DropsBadEntriesAndTakesTheRest) {
    catalog.add("bo");
    catalog.add("bo", "2.0");
    catalog.add("Bad_Id");
    auto& badFile = catalog.add("fox");
    // A name containing .. is refused as not a plain name, even though its sha256 and size are
    // well formed.
    badFile.entry.files["../escape"] = FileRef{std::string(64, 'a'), 1};
    catalog.add("ok");
    auto service = ready();
    ASSERT_TRUE(service->index());
    std::vector<std::string> ids;
    for (const auto& e : service->index()->packs)
        ids.push_back(e.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"bo", "ok"}));
    EXPECT_TRUE(lines.contains("catalog: dropped entry bo: a second entry for bo"));
    EXPECT_TRUE(lines.contains("catalog: dropped entry Bad_Id: id \"Bad_Id\" is not 1-40 of a-z, 0-9 and -"));
    EXPECT_TRUE(lines.contains("catalog: dropped entry fox: file name \"../escape\" is not a plain name"));
}

// The held index has a later generated date, so the server's copy is refused without failing. The
// state is ready and lastSuccessfulRefresh advances, but neither the held index nor the kept file
// changes.
TEST_F(Refresh, NeverRollsBackToAnOlderIndex) {
    catalog.add("bo");
    auto service = ready();
    const auto keptIndex = kept("index.json");

    catalog.generated = "2025-02-01T10:00:00Z";
    catalog.add("fox");
    catalog.publish();
    clock = clock.adding(3600);
    refresh(*service);
    EXPECT_EQ(service->state(), CatalogState::ready());
    EXPECT_EQ(service->index()->packs.size(), 1u);
    EXPECT_EQ(service->lastSuccessfulRefresh(), clock);
    EXPECT_EQ(kept("index.json"), keptIndex);
    EXPECT_TRUE(
        lines.contains("catalog: the server's index (2025-02-01 10:00:00 +0000) is older than the cached "
                       "one (2025-03-01 10:00:00 +0000); kept the cached one"));

    // The same date is taken.
    catalog.generated = "2025-03-01T11:00:00+01:00";
    // With its offset applied, this generated value is the same instant as the held one. An equal
    // date is not older, so the index is replaced.
    catalog.publish();
    refresh(*service);
    EXPECT_EQ(service->index()->packs.size(), 2u);
    EXPECT_EQ(kept("index.json"), served("index.json"));
}

// At start the kept pair is verified just like a download. A failed check logs once and leaves the
// files on disk until a refresh overwrites them.
TEST_F(Refresh, ATamperedKeptIndexIsIgnoredAndFetchedAgain) {
    catalog.add("bo");
    ready();
    dir.write("home/Catalog/Index/index.json", kept("index.json") + " ");
    lines.clear();
    auto service = make();
    EXPECT_FALSE(service->index());
    EXPECT_EQ(lines.lines(), std::vector<std::string>{"catalog: the cached index does not verify; ignored"});
    EXPECT_EQ(kept("index.json"), served("index.json") + " ") << "left for the next refresh to replace";
    refresh(*service);
    EXPECT_EQ(service->state(), CatalogState::ready());
    EXPECT_EQ(kept("index.json"), served("index.json"));

    // A kept pair that verifies but is no index of this format is silently not used.
    dir.write("home/Catalog/Index/index.json", "{\"format\": 7}");
    // The pair is signed with the real key, so only decoding can reject it.
    dir.write("home/Catalog/Index/index.json.sig", catalog.keys.sign("{\"format\": 7}"));
    lines.clear();
    EXPECT_FALSE(make()->index());
    EXPECT_TRUE(lines.lines().empty());
    // Without a key nothing verifies, the kept index included.
    EXPECT_FALSE(make(std::nullopt)->index());
}

// At construction only entries whose names start with .incoming are removed, whether folders or
// plain files. Other names stay, hidden or not.
TEST_F(Refresh, SweepsStagingLeftoversAtStart) {
    dir.write("home/Catalog/.incoming-1234/index.json", "half");
    dir.write("home/Catalog/.incoming-file", "x");
    dir.write("home/Catalog/Thumbs/bo-1.0.webp", "x");
    dir.write("home/Catalog/Index-old/index.json", "x");
    dir.write("home/Catalog/.other", "x");
    make();
    EXPECT_EQ(dir.list("home/Catalog"), (std::vector<std::string>{".other", "Index-old", "Thumbs"}));
}

// With no public key the download cannot verify, so the refresh ends in checkFailed and no index
// is held.
TEST_F(Refresh, WithoutAKeyNothingIsTaken) {
    catalog.add("bo");
    catalog.publish();
    auto service = make(std::nullopt);
    refresh(*service);
    EXPECT_EQ(service->state(), CatalogState::failed(checkFailed));
    EXPECT_FALSE(service->index());
}

// A connection refused on a closed port counts as offline, not failed. offline carries the kept
// index's date, or nullopt when nothing is kept.
TEST_F(Refresh, AnUnreachableCatalogIsOffline) {
    const std::string closed = "http://127.0.0.1:" + std::to_string(TestServer::closedPort()) + "/catalog/";
    {
        auto service = make(catalog.keys.publicKey, closed);
        refresh(*service);
        EXPECT_EQ(service->state(), CatalogState::offline(std::nullopt));
        EXPECT_TRUE(lines.contains("catalog: offline (cannot connect to host (URLError -1004)"));
        EXPECT_TRUE(lines.contains("; using the cached index"));
    }
    catalog.add("bo");
    ready();
    // This service loads the kept index, so offline now carries that date and the index stays in
    // use. A fresh service has no lastSuccessfulRefresh even when an index is kept.
    auto service = make(catalog.keys.publicKey, closed);
    const auto date = service->cachedIndexDate();
    ASSERT_TRUE(date);
    refresh(*service);
    EXPECT_EQ(service->state(), CatalogState::offline(date));
    EXPECT_EQ(service->index()->packs.size(), 1u) << "the kept index stays in use";
    EXPECT_FALSE(service->lastSuccessfulRefresh());
}

// The server never answers index.json. With timeouts of 5, 1 and 20 the request is cut off and
// logged as timed out, which also counts as offline.
TEST_F(Refresh, AHangingCatalogTimesOutAsOffline) {
    catalog.add("bo");
    catalog.publish();
    server.setRules(R"({"/catalog/index.json": {"hang": true}})");
    timeouts = {5, 1, 20};
    auto service = make();
    refresh(*service);
    EXPECT_EQ(service->state(), CatalogState::offline(std::nullopt));
    EXPECT_TRUE(lines.contains("timed out (URLError -1001)"));
}

// Both 404 and 503 fail with loadFailed after exactly one request and with no recorded sleeps, so
// no retry happens.
TEST_F(Refresh, StatusErrorsFailWithoutRetrying) {
    catalog.add("bo");
    catalog.publish();
    for (const int status : {404, 503}) {
        server.setRules(R"({"/catalog/index.json": {"statuses": [)" + std::to_string(status) + "]}}");
        server.clearLog();
        auto service = make();
        refresh(*service);
        EXPECT_EQ(service->state(), CatalogState::failed(loadFailed)) << status;
        EXPECT_EQ(server.requests("/catalog/index.json"), 1u) << status;
        EXPECT_TRUE(sleeps.empty());
    }
}

// A 404 on index.json ends the refresh while the signature request still hangs, and the callback
// must arrive within the 20 second wait.
TEST_F(Refresh, TheIndexRequestDecidesAndStopsTheSignatureRequest) {
    catalog.add("bo");
    catalog.publish();
    server.setRules(
        R"({"/catalog/index.json": {"statuses": [404]}, "/catalog/index.json.sig": {"hang": true}})");
    timeouts = {5, 60, 120};
    auto service = make();
    bool done = false;
    service->refresh([&] { done = true; });
    waitFor([&] { return done; }, std::chrono::seconds(20));
    EXPECT_EQ(service->state(), CatalogState::failed(loadFailed));
    EXPECT_TRUE(lines.contains("status(404, \"index.json\")"));

    // The signature's failure decides when the index arrived.
    server.setRules(R"({"/catalog/index.json.sig": {"statuses": [500]}})");
    refresh(*service);
    EXPECT_EQ(service->state(), CatalogState::failed(loadFailed));
    EXPECT_TRUE(lines.contains("status(500, \"index.json.sig\")"));
}

// Two calls during one slowed download both get their callbacks, yet each file is requested only
// once. isRefreshing is true while the download runs.
TEST_F(Refresh, OverlappingCallsShareOneFlight) {
    catalog.add("bo");
    catalog.publish();
    server.setRules(R"({"/catalog/index.json": {"rate": 2000}})");
    auto service = make();
    int done = 0;
    service->refresh([&] { ++done; });
    service->refresh([&] { ++done; });
    EXPECT_TRUE(service->isRefreshing());
    waitFor([&] { return done == 2; });
    EXPECT_EQ(server.requests("/catalog/index.json"), 1u);
    EXPECT_EQ(server.requests("/catalog/index.json.sig"), 1u);
    refresh(*service);
    EXPECT_EQ(server.requests("/catalog/index.json"), 2u) << "a call after the flight starts another";
}

// An oversized body or a redirect fails as loadFailed with a tooLarge or status error that names
// the file. The limits shown are 16777216 bytes for the index and 65536 for the signature.
TEST_F(Refresh, RefusesOversizedBodiesAndRedirectsOutOfTheCatalog) {
    catalog.add("bo");
    catalog.publish();
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"({"/catalog/index.json": {"extra": 17000000}})", "tooLarge(16777216, \"index.json\")"},
        {R"({"/catalog/index.json.sig": {"endless": true}})", "tooLarge(65536, \"index.json.sig\")"},
        {R"({"/catalog/index.json": {"redirect": {"status": 302, "location": "/elsewhere/index.json"}}})",
         "status(302, \"index.json\")"},
    };
    for (const auto& [rules, error] : cases) {
        server.setRules(rules);
        lines.clear();
        auto service = make();
        refresh(*service);
        EXPECT_EQ(service->state(), CatalogState::failed(loadFailed)) << rules;
        EXPECT_TRUE(lines.contains("catalog: the index could not be fetched: " + error)) << rules;
    }
    // The redirect case also logs its own refusal line.
    EXPECT_TRUE(lines.contains("catalog: refused a redirect from "));
}

// Only writing index.json.sig fails, with ENOSPC. The fetched index is still published and ready,
// while the kept index.json stays the old one and no staging folder is left, so a partial save
// never replaces the kept pair.
TEST_F(Refresh, AFailedSaveStillPublishesTheIndex) {
    catalog.add("bo");
    auto service = ready();
    const auto keptIndex = kept("index.json");
    catalog.add("fox");
    catalog.generated = "2025-05-01T00:00:00Z";
    catalog.publish();
    service->writeFile = [](std::string_view bytes,
                            const fs::path& file) -> std::expected<void, std::error_code> {
        if (file.filename() == "index.json.sig")
            return std::unexpected(std::error_code(ENOSPC, std::generic_category()));
        return PackCache::plainWrite(bytes, file);
    };
    refresh(*service);
    EXPECT_EQ(service->state(), CatalogState::ready());
    EXPECT_EQ(service->index()->packs.size(), 2u);
    EXPECT_EQ(kept("index.json"), keptIndex);
    EXPECT_EQ(dir.list("home/Catalog"), std::vector<std::string>{"Index"});
    EXPECT_TRUE(lines.contains("catalog: could not keep the index for offline use: " +
                               std::error_code(ENOSPC, std::generic_category()).message()));
}

// When the folder-swap function reports EINVAL, saveIndex still succeeds. Two saves in a row leave
// a single Index folder that holds the second pair, and nothing is logged.
TEST(IndexStorage, SavesWhereTheFileSystemCannotSwap) {
    wrenlings::testing::TempDir dir;
    wrenlings::testing::LogLines lines;
    const auto noFlags = [](const fs::path&, const fs::path&, bool) -> AtomicFolder::Result {
        return std::unexpected(std::error_code(EINVAL, std::generic_category()));
    };
    CatalogService::saveIndex(dir / "Catalog", "one", "sig1", PackCache::plainWrite, lines.function(),
                              noFlags);
    CatalogService::saveIndex(dir / "Catalog", "two", "sig2", PackCache::plainWrite, lines.function(),
                              noFlags);
    EXPECT_EQ(dir.list("Catalog"), std::vector<std::string>{"Index"});
    EXPECT_EQ(dir.read("Catalog/Index/index.json"), "two");
    EXPECT_EQ(dir.read("Catalog/Index/index.json.sig"), "sig2");
    EXPECT_TRUE(lines.lines().empty());
}

// isOffline is true for the first list of transport codes. It is false for the other codes, for
// HTTP statuses and for bad paths. needsRefresh is true with no previous refresh or when the last
// one is more than 86400 seconds old; exactly 86400 seconds still counts as fresh.
TEST(CatalogServiceRules, OfflineErrorsAndRefreshAge) {
    const auto transport = [](int code) { return ClientError{TransportError{code, "x"}}; };
    for (int code : {-1009, -1005, -1003, -1004, -1006, -1001, -1020})
        EXPECT_TRUE(CatalogService::isOffline(transport(code))) << code;
    for (int code : {-999, -1007, -1200, -1})
        EXPECT_FALSE(CatalogService::isOffline(transport(code))) << code;
    EXPECT_FALSE(CatalogService::isOffline(ClientError{CatalogClientError::status(500, "index.json")}));
    EXPECT_FALSE(CatalogService::isOffline(ClientError{CatalogClientError::badPath("x")}));

    const Date now = Date::fromUnix(2'000'000'000);
    EXPECT_TRUE(CatalogService::needsRefresh(std::nullopt, now));
    EXPECT_FALSE(CatalogService::needsRefresh(now.adding(-86'400), now));
    EXPECT_TRUE(CatalogService::needsRefresh(now.adding(-86'400.5), now));
}

} // namespace
