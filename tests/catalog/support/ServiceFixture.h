/*
 * Base for catalog service tests. make() builds a CatalogService from an HTTP client aimed at the
 * loopback server, a pack cache under the temporary home, the fixture moments catalog, and fake
 * sleep and clock hooks, all logging into one LogLines. The refresh, download, updateInstalled and
 * thumbnail helpers each start one asynchronous call and then turn the shared run loop until its
 * callback lands, so a test reads top to bottom.
 */
#pragma once

#include "catalog/CatalogService.h"
#include "catalog/HTTPCatalogClient.h"

#include "LogLines.h"
#include "SignedCatalog.h"
#include "TestServer.h"
#include "WrenlingsCore/RunLoop.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace wrenlings::testing {

// A catalog service over a fresh data folder, talking to the loopback server that publishes a catalog
// signed with the test's own key. Work comes back through a run loop the test turns; retry waits are
// recorded and pass at once; the clock stands still unless the test moves it.
class ServiceFixture : public ::testing::Test {
  protected:
    // A sodium_init failure is reported as a test failure rather than thrown, so the fixture still
    // constructs; libsodium accepts repeated calls.
    ServiceFixture() {
        if (sodium_init() < 0)
            ADD_FAILURE() << "sodium_init failed";
    }

    // A server that failed to start or to report its port stops the test here, instead of letting
    // every request time out.
    void SetUp() override { ASSERT_TRUE(server.running()); }

    std::filesystem::path home() const { return dir / "home"; }

    std::shared_ptr<CatalogService> make(std::optional<PublicKey> key, const std::string& base) {
        CatalogService::Parts parts;
        parts.client = std::make_shared<HTTPCatalogClient>(
            HTTPCatalogClient::Environment{{"WRENLINGS_CATALOG_URL", base}}, lines.function(), timeouts);
        parts.cache = std::make_shared<PackCache>(CatalogService::packsDirectory(home()), lines.function());
        parts.directory = home() / "Catalog";
        parts.catalog = SignedCatalog::moments();
        parts.bundledVersions = bundled;
        parts.publicKey = key;
        parts.mainQueue = main;
        // Each wait is recorded in sleeps and completes on a later turn of the run loop, passing
        // sleepsComplete. Retries therefore take no real time, and a test sets sleepsComplete to
        // false to have the waits pass false.
        parts.sleep = [this](double seconds, std::function<void(bool)> done) {
            sleeps.push_back(seconds);
            main->post([done = std::move(done), this] { done(sleepsComplete); });
        };
        parts.log = lines.function();
        // The clock member is read on every call, so a test moves time by assigning clock between
        // calls.
        parts.now = [this] { return clock; };
        auto service = CatalogService::create(std::move(parts));
        // Records every id the service reports as installed, in order.
        service->onInstalled = [this](const std::string& id) { installedIDs.push_back(id); };
        return service;
    }
    std::shared_ptr<CatalogService> make(std::optional<PublicKey> key) {
        return make(key, server.url("/catalog/"));
    }
    std::shared_ptr<CatalogService> make() { return make(catalog.keys.publicKey); }

    // Turns the run loop until `done` holds; fails the test after the bound.
    void waitFor(const std::function<bool()>& done, std::chrono::seconds bound = std::chrono::seconds(30)) {
        ASSERT_TRUE(main->runUntil(done, bound)) << "timed out";
    }

    void refresh(CatalogService& service) {
        bool done = false;
        service.refresh([&] { done = true; });
        waitFor([&] { return done; });
    }

    CatalogService::DownloadResult download(CatalogService& service, const std::string& id) {
        std::optional<CatalogService::DownloadResult> result;
        service.download(id, [&](CatalogService::DownloadResult r) { result = std::move(r); });
        waitFor([&] { return result.has_value(); });
        // ASSERT_TRUE inside waitFor only leaves waitFor, so after a timeout control reaches here
        // with no result and returns a network error saying "no result".
        return result.value_or(std::unexpected(CatalogError::network("no result")));
    }

    void updateInstalled(CatalogService& service) {
        bool done = false;
        service.updateInstalled([&] { done = true; });
        waitFor([&] { return done; });
    }

    std::shared_ptr<const RgbaImage> thumbnail(CatalogService& service, const std::string& id) {
        bool done = false;
        std::shared_ptr<const RgbaImage> image;
        // The callback may deliver a null image, so completion is tracked in done rather than
        // inferred from image.
        service.thumbnail(id, [&](std::shared_ptr<const RgbaImage> i) {
            image = std::move(i);
            done = true;
        });
        waitFor([&] { return done; });
        return image;
    }

    // The service with the published catalog already taken.
    std::shared_ptr<CatalogService> ready() {
        catalog.publish();
        auto service = make();
        refresh(*service);
        // EXPECT rather than ASSERT, because gtest's ASSERT macros need a void function; the
        // service is returned either way.
        EXPECT_EQ(service->state(), CatalogState::ready());
        return service;
    }

    // Replaces a served file without changing what the index signs.
    void serve(const std::string& relative, std::string_view bytes) const {
        // Writes straight into the published tree, so index.json and its signature still carry the
        // old digests and sizes.
        dir.write("server/catalog/" + relative, bytes);
    }

    std::size_t packRequests() const {
        std::size_t count = 0;
        // Counts every access-log line under the packs path, whatever the pack, version or status.
        for (const auto& line : server.accessLog())
            if (line.starts_with("GET /catalog/packs/"))
                ++count;
        return count;
    }

    // Declared first so it is built before, and destroyed after, the catalog and server whose
    // paths lie inside it.
    TempDir dir;
    SignedCatalog catalog{dir / "server"};
    TestServer server{dir / "server", dir / "work"};
    std::shared_ptr<RunLoop> main = std::make_shared<RunLoop>();
    LogLines lines;
    std::vector<double> sleeps;
    bool sleepsComplete = true;
    std::vector<std::string> installedIDs;
    std::map<std::string, std::string> bundled;
    Date clock = Date::fromUnix(1'750'000'000);
    HTTPCatalogClient::Timeouts timeouts{5, 2, 20};
};

} // namespace wrenlings::testing
