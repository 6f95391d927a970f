/*
 * Drives CatalogService through ServiceFixture, which publishes a SignedCatalog on a local test
 * server and records requests, log lines, retry sleeps and installed ids. Download tests cover
 * where a pack lands under home/Packs/<id>/<version> and when an installed copy is trusted. They
 * also cover how concurrent calls share one install, how failed requests are retried, and how
 * bytes that differ from the index are rejected. QuietUpdate covers updateInstalled, which
 * upgrades bundled and installed packs without showing state. Thumbnails covers fetching,
 * verifying and caching thumbnails in memory and under home/Catalog/Thumbs. Per-path server rules
 * set statuses, slow rates, hangs and endless bodies.
 */
#include "ServiceFixture.h"

#include <nlohmann/json.hpp>

namespace {

using namespace wrenlings;
using wrenlings::testing::ServiceFixture;
using wrenlings::testing::SignedCatalog;
namespace fs = std::filesystem;

class Download : public ServiceFixture {};

// Two pack requests means one per file, atlas.png and pack.json. The install callback reports fox
// once, and the installing map is empty again when the result arrives.
TEST_F(Download, InstallsAVerifiedPackOnce) {
    catalog.add("fox", "1.0");
    auto service = ready();
    std::vector<std::map<std::string, InstallState>> seen;
    auto watch = service->willChange.subscribe([&] { seen.push_back(service->installing()); });
    const auto folder = download(*service, "fox");
    ASSERT_TRUE(folder) << folder.error().debugText();
    EXPECT_EQ(*folder, home() / "Packs/fox/1.0");
    EXPECT_EQ(dir.list("home/Packs/fox/1.0"), (std::vector<std::string>{"atlas.png", "pack.json"}));
    EXPECT_EQ(installedIDs, std::vector<std::string>{"fox"});
    EXPECT_TRUE(service->installing().empty());
    // Told before it became downloading and before the entry went.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_TRUE(seen[0].empty());
    EXPECT_EQ(seen[1].at("fox"), InstallState::downloading());
    EXPECT_EQ(packRequests(), 2u);
}

// An id must match an index entry exactly: unknown, empty, path-like and differently cased ids are
// all refused. None of them sends a request, shows an install state or creates the Packs folder.
TEST_F(Download, AnIdOutsideTheIndexIsNotInTheCatalog) {
    catalog.add("fox");
    auto service = ready();
    for (const char* id : {"wolf", "", "../fox", "FOX"}) {
        const auto result = download(*service, id);
        ASSERT_FALSE(result) << id;
        EXPECT_EQ(result.error(), CatalogError::notInCatalog(id));
    }
    EXPECT_TRUE(service->installing().empty());
    EXPECT_EQ(packRequests(), 0u);
    EXPECT_FALSE(fs::exists(home() / "Packs"));

    // With std::nullopt passed to make, fox is reported as not in the catalog, although the index
    // used by the other services lists it.
    auto empty = make(std::nullopt);
    EXPECT_EQ(download(*empty, "fox").error(), CatalogError::notInCatalog("fox"));
}

// A new service finds the installed 1.0 and checks it against the index without fetching anything.
// The install callback is not called again.
TEST_F(Download, AnIntactInstalledCopyCostsNoRequest) {
    catalog.add("fox");
    auto service = ready();
    ASSERT_TRUE(download(*service, "fox"));
    server.clearLog();
    installedIDs.clear();

    auto later = make();
    const auto folder = download(*later, "fox");
    ASSERT_TRUE(folder);
    EXPECT_EQ(*folder, home() / "Packs/fox/1.0");
    EXPECT_EQ(packRequests(), 0u);
    EXPECT_TRUE(installedIDs.empty());
}

// Changing atlas.png on disk makes the installed copy fail the check. The copy is logged, fetched
// again as both files, and the served atlas bytes replace the altered ones.
TEST_F(Download, AnAlteredInstalledCopyIsFetchedAgain) {
    catalog.add("fox");
    auto service = ready();
    ASSERT_TRUE(download(*service, "fox"));
    dir.write("home/Packs/fox/1.0/atlas.png", "altered");
    server.clearLog();
    installedIDs.clear();
    ASSERT_TRUE(download(*service, "fox"));
    EXPECT_TRUE(lines.contains("catalog: fox 1.0 on disk does not match the catalog; downloading it again"));
    EXPECT_EQ(packRequests(), 2u);
    EXPECT_EQ(installedIDs, std::vector<std::string>{"fox"});
    EXPECT_EQ(dir.read("home/Packs/fox/1.0/atlas.png"), catalog.pack("fox").files.at("atlas.png"));
}

// A higher version folder already on disk is returned as is, with no request. Its pack.json is not
// valid JSON, so that content is not checked here.
TEST_F(Download, ANewerInstalledVersionStands) {
    catalog.add("fox", "1.0");
    auto service = ready();
    dir.write("home/Packs/fox/2.0/pack.json", "not even read");
    const auto folder = download(*service, "fox");
    ASSERT_TRUE(folder);
    EXPECT_EQ(*folder, home() / "Packs/fox/2.0");
    EXPECT_EQ(packRequests(), 0u);
}

// The slowed atlas keeps the first install in flight while the second call arrives. Both callbacks
// get the same folder from one pair of requests and one install.
TEST_F(Download, ConcurrentDownloadsOfOneIdShareOneInstall) {
    catalog.add("fox");
    auto service = ready();
    server.setRules(R"({"/catalog/packs/fox/1.0/atlas.png": {"rate": 4000}})");
    std::vector<CatalogService::DownloadResult> results;
    service->download("fox", [&](auto r) { results.push_back(r); });
    service->download("fox", [&](auto r) { results.push_back(r); });
    waitFor([&] { return results.size() == 2; });
    ASSERT_TRUE(results[0] && results[1]);
    EXPECT_EQ(*results[0], *results[1]);
    EXPECT_EQ(packRequests(), 2u);
    EXPECT_EQ(installedIDs, std::vector<std::string>{"fox"});
    EXPECT_TRUE(service->installing().empty());
}

// A 404 is not retried ("0 retries used", no sleep), and the failure stays visible in installing.
// In the second phase the pack shares two retries across its files, waiting 2 and then 8 seconds.
// The atlas's 503 uses the first retry and pack.json's first 503 the second, so pack.json's second
// 503 ends the download with "2 retries used". In the last phase one 503 costs a single 2-second
// wait, and success clears the recorded failure.
TEST_F(Download, FailedRequestsAreRetriedTwiceForTheWholePack) {
    catalog.add("fox");
    auto service = ready();

    server.setRules(R"({"/catalog/packs/fox/1.0/atlas.png": {"statuses": [404]}})");
    auto result = download(*service, "fox");
    ASSERT_FALSE(result);
    const std::string missing = "status(404, \"packs/fox/1.0/atlas.png\")";
    EXPECT_EQ(result.error(), CatalogError::network(missing));
    EXPECT_EQ(service->installing().at("fox"), InstallState::failed(CatalogError::network(missing)));
    EXPECT_TRUE(lines.contains("catalog: packs/fox/1.0/atlas.png failed (0 retries used): " + missing));
    EXPECT_TRUE(sleeps.empty());

    server.setRules(R"({"/catalog/packs/fox/1.0/atlas.png": {"statuses": [503, 200]},
                        "/catalog/packs/fox/1.0/pack.json": {"statuses": [503, 503, 200]}})");
    result = download(*service, "fox");
    ASSERT_FALSE(result);
    EXPECT_EQ(sleeps, (std::vector<double>{2.0, 8.0}));
    EXPECT_TRUE(lines.contains("catalog: packs/fox/1.0/pack.json failed (2 retries used): status(503, "));

    sleeps.clear();
    server.setRules(R"({"/catalog/packs/fox/1.0/atlas.png": {"statuses": [503, 200]}})");
    result = download(*service, "fox");
    ASSERT_TRUE(result) << result.error().debugText();
    EXPECT_EQ(sleeps, std::vector<double>{2.0});
    EXPECT_TRUE(service->installing().empty()) << "the earlier failure is cleared";
}

// With sleepsComplete false the retry wait reports cancellation. The download ends as
// network("cancelled") and does not log the usual "failed (" line.
TEST_F(Download, ACancelledRetryWaitEndsTheDownload) {
    catalog.add("fox");
    auto service = ready();
    server.setRules(R"({"/catalog/packs/fox/1.0/atlas.png": {"statuses": [503]}})");
    sleepsComplete = false;
    lines.clear();
    const auto result = download(*service, "fox");
    EXPECT_EQ(result.error(), CatalogError::network("cancelled"));
    EXPECT_FALSE(lines.contains("failed ("));
}

// Each case starts from a freshly published catalog and a new service, then serveWrong overrides
// one file. Whatever the way the bytes differ, the error names the file, the failed state is
// recorded and nothing is left under Packs/fox.
TEST_F(Download, FilesThatDoNotMatchTheIndexAreRejected) {
    struct Case {
        std::string name;
        std::function<void()> serveWrong;
        std::string rules;
        CatalogError error;
    };
    const std::vector<Case> cases = {
        {"shorter file", [&] { serve("packs/fox/1.0/atlas.png", "short"); }, "{}",
         CatalogError::rejected("atlas.png does not match the catalog")},
        {"same length, other bytes",
         [&] {
             auto bytes = catalog.pack("fox").files.at("atlas.png");
             // Flipping one bit keeps the length equal to the index's, so only a content check can
             // catch it.
             bytes[50] ^= 1;
             serve("packs/fox/1.0/atlas.png", bytes);
         },
         "{}", CatalogError::rejected("atlas.png does not match the catalog")},
        {"endless body", [] {}, R"({"/catalog/packs/fox/1.0/pack.json": {"endless": true}})",
         CatalogError::rejected("pack.json does not match the catalog")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        catalog.packs.clear();
        catalog.add("fox");
        catalog.publish();
        c.serveWrong();
        server.setRules(c.rules);
        auto service = make();
        refresh(*service);
        const auto result = download(*service, "fox");
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), c.error);
        EXPECT_EQ(service->installing().at("fox"), InstallState::failed(c.error));
        EXPECT_FALSE(fs::exists(home() / "Packs/fox"));
    }
}

// Re-signing makes the altered pack.json pass the signature check. The only thing left to reject
// it is the id mismatch, and no folder is created for either id.
TEST_F(Download, APackThatClaimsAnotherIdIsRejected) {
    auto& fox = catalog.add("fox");
    auto document = nlohmann::json::parse(fox.files["pack.json"]);
    document["id"] = "wolf";
    fox.files["pack.json"] = document.dump();
    SignedCatalog::resign(fox);
    auto service = ready();
    const auto result = download(*service, "fox");
    EXPECT_EQ(result.error(), CatalogError::rejected("pack.json is for wolf, not fox"));
    EXPECT_TRUE(lines.contains(
        "Wrenlings: pack fox 1.0 not installed: invalidPack([\"pack.json is for wolf, not fox\"])"));
    EXPECT_FALSE(fs::exists(home() / "Packs/wolf"));
    EXPECT_FALSE(fs::exists(home() / "Packs/fox"));
}

// These shortened timeouts make the hung atlas request fail. The stall counts as a network error
// and gets the same 2- and 8-second retries as a bad status.
TEST_F(Download, AStalledFileFailsAsANetworkError) {
    catalog.add("fox");
    catalog.publish();
    server.setRules(R"({"/catalog/packs/fox/1.0/atlas.png": {"hang": true}})");
    timeouts = {5, 1, 20};
    auto quick = make();
    refresh(*quick);
    const auto result = download(*quick, "fox");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, CatalogError::Kind::network);
    EXPECT_EQ(sleeps, (std::vector<double>{2.0, 8.0}));
}

// Half-written .incoming- and .outgoing- folders in Packs and Catalog are gone as soon as the live
// service is built, before any refresh. The service then refreshes and installs normally.
TEST_F(Download, InterruptedInstallLeftoversAreSweptByTheLiveService) {
    catalog.add("fox");
    catalog.publish();
    dir.write("home/Packs/.incoming-ABC/pack.json", "half");
    dir.write("home/Packs/.outgoing-DEF/pack.json", "half");
    dir.write("home/Catalog/.incoming-GHI/index.json", "half");
    auto service = CatalogService::live(home(), SignedCatalog::moments(), {},
                                        {{"WRENLINGS_CATALOG_URL", server.url("/catalog/")}},
                                        catalog.keys.publicKey, main);
    EXPECT_TRUE(dir.list("home/Packs").empty());
    EXPECT_TRUE(dir.list("home/Catalog").empty());
    refresh(*service);
    EXPECT_EQ(service->state(), CatalogState::ready());
    ASSERT_TRUE(download(*service, "fox"));
}

class QuietUpdate : public ServiceFixture {};

// bo (bundled 1.0) and dee (installed 1.0) have newer catalog versions, so they are installed in
// id order, and dee's old 1.0 folder is removed. cy matches the catalog, and eve's bundled "3.0.0"
// counts as equal to "3.0". new is neither bundled nor installed. A second run finds nothing to do
// and makes no pack requests.
TEST_F(QuietUpdate, InstallsNewerVersionsOfBuiltInAndInstalledPacksInIdOrder) {
    catalog.add("bo", "2.0");
    catalog.add("cy", "1.0");
    catalog.add("dee", "1.5");
    catalog.add("eve", "3.0");
    catalog.add("new", "1.0");
    bundled = {{"bo", "1.0"}, {"cy", "1.0"}, {"eve", "3.0.0"}};
    auto service = ready();
    dir.write("home/Packs/dee/1.0/pack.json", "{}");
    updateInstalled(*service);
    EXPECT_EQ(installedIDs, (std::vector<std::string>{"bo", "dee"}));
    EXPECT_TRUE(fs::exists(home() / "Packs/bo/2.0/pack.json"));
    EXPECT_TRUE(fs::exists(home() / "Packs/dee/1.5/pack.json"));
    EXPECT_FALSE(fs::exists(home() / "Packs/dee/1.0"));
    EXPECT_FALSE(fs::exists(home() / "Packs/new"));
    EXPECT_TRUE(service->installing().empty());

    server.clearLog();
    installedIDs.clear();
    updateInstalled(*service);
    EXPECT_EQ(packRequests(), 0u);
    EXPECT_TRUE(installedIDs.empty());
}

// bo's 404 is only logged, and cy is still updated afterwards. No quiet update ever appears in
// installing.
TEST_F(QuietUpdate, AFailureIsLoggedAndTheNextPackIsStillTried) {
    catalog.add("bo", "2.0");
    catalog.add("cy", "2.0");
    bundled = {{"bo", "1.0"}, {"cy", "1.0"}};
    auto service = ready();
    server.setRules(R"({"/catalog/packs/bo/2.0/atlas.png": {"statuses": [404]}})");
    updateInstalled(*service);
    EXPECT_TRUE(lines.contains("catalog: quiet update of bo to 2.0 failed: network(\"status(404, "));
    EXPECT_EQ(installedIDs, std::vector<std::string>{"cy"});
    EXPECT_TRUE(service->installing().empty()) << "quiet updates never show";
}

// Without ready() there is no index to compare against, so the update sends no request at all.
TEST_F(QuietUpdate, DoesNothingWithoutAnIndex) {
    bundled = {{"bo", "1.0"}};
    auto service = make();
    updateInstalled(*service);
    EXPECT_TRUE(server.accessLog().empty());
}

// Once the quiet update's slowed atlas request has started, a user download of bo joins it. The
// joined install becomes visible as downloading, and both callers finish from one pair of requests
// and one install.
TEST_F(QuietUpdate, AUserDownloadJoinsAQuietUpdateOfTheSameId) {
    catalog.add("bo", "2.0");
    bundled = {{"bo", "1.0"}};
    auto service = ready();
    server.setRules(R"({"/catalog/packs/bo/2.0/atlas.png": {"rate": 4000}})");
    bool updated = false;
    std::optional<CatalogService::DownloadResult> downloaded;
    service->updateInstalled([&] { updated = true; });
    waitFor([&] { return server.requests("/catalog/packs/bo/2.0/atlas.png") == 1; });
    service->download("bo", [&](auto r) { downloaded = r; });
    EXPECT_EQ(service->installing().at("bo"), InstallState::downloading());
    waitFor([&] { return updated && downloaded; });
    ASSERT_TRUE(*downloaded);
    EXPECT_EQ(installedIDs, std::vector<std::string>{"bo"});
    EXPECT_TRUE(service->installing().empty());
    EXPECT_EQ(packRequests(), 2u);
}

class Thumbnails : public ServiceFixture {};

// Only fox lists a thumbnail. Two overlapping requests share one fetch and get the same shared
// image, which is also saved as fox-1.2.webp. The same service then answers from memory with that
// pointer, and a new service decodes an equal image from disk, with still only one request.
TEST_F(Thumbnails, ComeFromTheCatalogOnceAndThenFromTheCaches) {
    catalog.add("fox", "1.2", true);
    catalog.add("bo");
    auto service = ready();
    EXPECT_FALSE(thumbnail(*service, "bo")) << "no thumbnail listed";
    EXPECT_FALSE(thumbnail(*service, "wolf"));
    EXPECT_EQ(packRequests(), 0u);

    int delivered = 0;
    std::shared_ptr<const RgbaImage> first, second;
    service->thumbnail("fox", [&](auto i) { first = i, ++delivered; });
    service->thumbnail("fox", [&](auto i) { second = i, ++delivered; });
    waitFor([&] { return delivered == 2; });
    ASSERT_TRUE(first);
    EXPECT_EQ(first, second);
    EXPECT_EQ(first->width, 16);
    EXPECT_EQ(server.requests("/catalog/packs/fox/1.2/thumb.webp"), 1u);
    EXPECT_EQ(dir.read("home/Catalog/Thumbs/fox-1.2.webp"), catalog.pack("fox").files.at("thumb.webp"));

    EXPECT_EQ(thumbnail(*service, "fox"), first) << "from memory";
    auto later = make();
    const auto fromDisk = thumbnail(*later, "fox");
    ASSERT_TRUE(fromDisk);
    EXPECT_EQ(*fromDisk, *first);
    EXPECT_EQ(server.requests("/catalog/packs/fox/1.2/thumb.webp"), 1u);
}

// Wrong bytes are neither shown nor saved. The failure is not remembered either, so the next call
// asks the server again.
TEST_F(Thumbnails, BytesThatDoNotMatchAreNeitherShownNorKept) {
    catalog.add("fox", "1.2", true);
    auto service = ready();
    serve("packs/fox/1.2/thumb.webp", "wrong");
    EXPECT_FALSE(thumbnail(*service, "fox"));
    EXPECT_TRUE(lines.contains("catalog: packs/fox/1.2/thumb.webp does not match the catalog; not shown"));
    EXPECT_FALSE(fs::exists(home() / "Catalog/Thumbs/fox-1.2.webp"));
    EXPECT_FALSE(thumbnail(*service, "fox"));
    EXPECT_EQ(server.requests("/catalog/packs/fox/1.2/thumb.webp"), 2u) << "asked again";

    // A file on disk altered by hand is not used, and a good fetch replaces it.
    catalog.publish();
    // After the correct bytes are published again, a hand-altered cache file fails the check and
    // is overwritten by the good fetch.
    dir.write("home/Catalog/Thumbs/fox-1.2.webp", "altered");
    EXPECT_TRUE(thumbnail(*service, "fox"));
    EXPECT_EQ(dir.read("home/Catalog/Thumbs/fox-1.2.webp"), catalog.pack("fox").files.at("thumb.webp"));
}

// Bytes that are correctly signed but do not decode as an image give no thumbnail, and they are
// not saved.
TEST_F(Thumbnails, SignedBytesThatDoNotDecodeGiveNothing) {
    auto& fox = catalog.add("fox", "1.2", true);
    fox.files["thumb.webp"] = "not an image at all";
    SignedCatalog::resign(fox);
    auto service = ready();
    EXPECT_FALSE(thumbnail(*service, "fox"));
    EXPECT_FALSE(fs::exists(home() / "Catalog/Thumbs/fox-1.2.webp"));
}

// The installed pack of the listed version supplies the thumbnail with no request, and its file is
// copied into the Thumbs cache.
TEST_F(Thumbnails, TheInstalledCopyOfTheSameVersionServesWithoutARequest) {
    catalog.add("fox", "1.2", true);
    auto service = ready();
    ASSERT_TRUE(download(*service, "fox"));
    server.clearLog();
    EXPECT_TRUE(thumbnail(*service, "fox"));
    EXPECT_EQ(server.requests("/catalog/packs/fox/1.2/thumb.webp"), 0u);
    EXPECT_TRUE(fs::exists(home() / "Catalog/Thumbs/fox-1.2.webp"));
}

// Once the index lists 1.3, the installed 1.2 is no longer used. The 1.3 thumbnail is fetched
// once, and the cached 1.2 file is removed, leaving only fox-1.3.webp.
TEST_F(Thumbnails, ANewVersionReplacesTheOldThumbnailFile) {
    catalog.add("fox", "1.2", true);
    auto service = ready();
    ASSERT_TRUE(download(*service, "fox"));
    ASSERT_TRUE(thumbnail(*service, "fox"));

    catalog.packs.clear();
    catalog.add("fox", "1.3", true);
    catalog.generated = "2025-06-01T00:00:00Z";
    catalog.publish();
    refresh(*service);
    server.clearLog();
    EXPECT_TRUE(thumbnail(*service, "fox"));
    EXPECT_EQ(server.requests("/catalog/packs/fox/1.3/thumb.webp"), 1u) << "the installed 1.2 is not used";
    EXPECT_EQ(dir.list("home/Catalog/Thumbs"), std::vector<std::string>{"fox-1.3.webp"});
}

} // namespace
