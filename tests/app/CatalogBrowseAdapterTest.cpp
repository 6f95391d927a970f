/*
 * Tests how CatalogBrowseAdapter presents a catalog service to a browse view. It covers entries
 * and state across a refresh, the case-for-case mapping of service states and errors, and
 * downloads that pass through. The reload callback runs after each successful download, while
 * refresh actions and thumbnails are handed on unchanged. The fixture's download helper turns the
 * callback-based call into a blocking one by waiting until an optional result is filled.
 */
#include "Wrenlings/CatalogBrowseAdapter.h"

#include "ServiceFixture.h"

namespace {

using namespace wrenlings;
using wrenlings::testing::ServiceFixture;
using wrenlings::testing::TestServer;

class BrowseAdapter : public ServiceFixture {
  protected:
    // Blocks until the adapter's callback fills the result; if waitFor gives up first, the empty
    // optional becomes a network error, so the test fails on a comparison rather than on a bad
    // access.
    BrowseCatalog::DownloadResult download(BrowseCatalog& browse, const std::string& id) {
        std::optional<BrowseCatalog::DownloadResult> result;
        browse.download(id, [&](BrowseCatalog::DownloadResult r) { result = r; });
        waitFor([&] { return result.has_value(); });
        return result.value_or(std::unexpected(BrowseDownloadError::network));
    }
    // Counts calls of the after-download callback that a test hands the adapter, with reloaded
    // recording the id of each call in order.
    int afterDownloads = 0;
    std::vector<std::string> reloaded;
};

TEST_F(BrowseAdapter, ShowsTheIndexAndTheStateOfTheService) {
    auto& fox = catalog.add("fox");
    fox.entry.addOn = true;
    fox.entry.last = true;
    catalog.add("bo");
    catalog.publish();
    // The catalog URL names a port nothing listens on, so the refresh cannot reach the service.
    CatalogBrowseAdapter browse(
        make(catalog.keys.publicKey,
             "http://127.0.0.1:" + std::to_string(TestServer::closedPort()) + "/catalog/"));
    EXPECT_FALSE(browse.entries());
    EXPECT_EQ(browse.state(), BrowseCatalogState::idle());
    int told = 0;
    // Counts each notice that the state is about to change; expecting two follows the state going
    // from idle to loading and then to offline.
    auto watch = browse.subscribeWillChange([&] { ++told; });
    bool done = false;
    browse.refresh([&] { done = true; });
    EXPECT_EQ(browse.state(), BrowseCatalogState::loading());
    waitFor([&] { return done; });
    // The failed fetch leaves the adapter offline with no date and still no entries.
    EXPECT_EQ(browse.state(), BrowseCatalogState::offline(std::nullopt));
    EXPECT_FALSE(browse.entries());
    EXPECT_EQ(told, 2);

    CatalogBrowseAdapter online(make());
    done = false;
    online.refresh([&] { done = true; });
    waitFor([&] { return done; });
    EXPECT_EQ(online.state(), BrowseCatalogState::ready());
    ASSERT_TRUE(online.entries());
    // Entries keep the order they were added in; fox's addOn and last flags show as the two true
    // fields, while bo has both false.
    EXPECT_EQ(*online.entries(), (std::vector<BrowseEntry>{
                                     {"fox",
                                      "Char fox",
                                      "water",
                                      "A small friend.",
                                      "calm",
                                      true,
                                      true,
                                      {"Time for a sip of water.", Expression::caring}},
                                     {"bo",
                                      "Char bo",
                                      "water",
                                      "A small friend.",
                                      "calm",
                                      false,
                                      false,
                                      {"Time for a sip of water.", Expression::caring}},
                                 }));
}

// Each service case maps to the matching browse case. The offline date and the failure message
// carry over, while every error's string argument is dropped.
TEST(BrowseAdapterMapping, StatesAndErrorsCaseForCase) {
    const Date day = Date::fromUnix(1'700'000'000);
    EXPECT_EQ(CatalogBrowseAdapter::state(CatalogState::offline(day)), BrowseCatalogState::offline(day));
    EXPECT_EQ(CatalogBrowseAdapter::state(CatalogState::failed("x")), BrowseCatalogState::failed("x"));
    EXPECT_EQ(CatalogBrowseAdapter::state(CatalogState::idle()), BrowseCatalogState::idle());
    EXPECT_EQ(CatalogBrowseAdapter::state(CatalogState::loading()), BrowseCatalogState::loading());
    EXPECT_EQ(CatalogBrowseAdapter::state(CatalogState::ready()), BrowseCatalogState::ready());
    EXPECT_EQ(CatalogBrowseAdapter::error(CatalogError::notInCatalog("a")),
              BrowseDownloadError::notInCatalog);
    EXPECT_EQ(CatalogBrowseAdapter::error(CatalogError::network("a")), BrowseDownloadError::network);
    EXPECT_EQ(CatalogBrowseAdapter::error(CatalogError::rejected("a")), BrowseDownloadError::rejected);
    EXPECT_EQ(CatalogBrowseAdapter::error(CatalogError::couldNotSave("a")),
              BrowseDownloadError::couldNotSave);
}

TEST_F(BrowseAdapter, DownloadsPassThroughAndReloadOnlyOnSuccess) {
    catalog.add("fox");
    catalog.add("bo");
    auto service = ready();
    // An empty refresh action, and a callback that runs after each successful download.
    CatalogBrowseAdapter browse(service, {}, [this](const std::string& id) {
        ++afterDownloads;
        reloaded.push_back(id);
    });

    std::optional<BrowseCatalog::DownloadResult> result;
    browse.download("fox", [&](auto r) { result = r; });
    // The id is listed as downloading only while its download is in flight, and the set is empty
    // again once the result arrives.
    waitFor([&] { return !browse.downloading().empty(); });
    EXPECT_EQ(browse.downloading(), std::set<std::string>{"fox"});
    waitFor([&] { return result.has_value(); });
    EXPECT_TRUE(*result);
    EXPECT_TRUE(browse.downloading().empty());
    EXPECT_EQ(afterDownloads, 1);

    // Already installed and intact: no traffic, and the packs are still reloaded.
    server.clearLog();
    EXPECT_TRUE(download(browse, "fox"));
    EXPECT_EQ(packRequests(), 0u);
    EXPECT_EQ(afterDownloads, 2);

    EXPECT_EQ(download(browse, "wolf"), std::unexpected(BrowseDownloadError::notInCatalog));
    // A 404 for bo's atlas maps to a network error, and the service records bo's install as
    // failed.
    server.setRules(R"({"/catalog/packs/bo/1.0/atlas.png": {"statuses": [404]}})");
    EXPECT_EQ(download(browse, "bo"), std::unexpected(BrowseDownloadError::network));
    EXPECT_TRUE(browse.downloading().empty()) << "a failed download is not downloading";
    EXPECT_EQ(service->installing().at("bo").kind, InstallState::Kind::failed);
    // With the rule cleared, the served atlas bytes differ from what the catalog lists, so the
    // download is rejected.
    serve("packs/bo/1.0/atlas.png", "wrong");
    server.setRules("{}");
    EXPECT_EQ(download(browse, "bo"), std::unexpected(BrowseDownloadError::rejected));
    // Neither failure ran the callback, so the count stays at two, both for fox.
    EXPECT_EQ(afterDownloads, 2);
    EXPECT_EQ(reloaded, (std::vector<std::string>{"fox", "fox"}));
}

TEST_F(BrowseAdapter, RefreshRunsTheActionAndThumbnailsPassThrough) {
    catalog.add("fox", "1.0", true);
    auto service = ready();
    int refreshes = 0;
    // This refresh action calls done before returning, so done is already true with no waiting.
    CatalogBrowseAdapter browse(service, [&](std::function<void()> done) {
        ++refreshes;
        done();
    });
    bool done = false;
    browse.refresh([&] { done = true; });
    EXPECT_TRUE(done);
    EXPECT_EQ(refreshes, 1);

    std::shared_ptr<const RgbaImage> image;
    bool delivered = false;
    browse.thumbnail("fox", [&](auto i) { image = i, delivered = true; });
    waitFor([&] { return delivered; });
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, 16);
}

} // namespace
