#include "catalog/HTTPCatalogClient.h"

#include "LogLines.h"
#include "TestServer.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <thread>

namespace {

using namespace wrenlings;
using wrenlings::testing::LogLines;
using wrenlings::testing::TempDir;
using wrenlings::testing::TestServer;

constexpr std::size_t megabyte = 1024 * 1024;

class ClientAgainstServer : public ::testing::Test {
  protected:
    void SetUp() override {
        dir.write("root/catalog/index.json", "{\"format\": 1}");
        dir.write("root/catalog/empty", "");
        dir.write("root/catalog/packs/bo/1.2/pack.json", "pack");
        dir.write("root/elsewhere/secret", "secret");
        ASSERT_TRUE(server.running());
    }

    std::unique_ptr<HTTPCatalogClient> client(const std::string& base,
                                              HTTPCatalogClient::Timeouts timeouts = {}) {
        return std::make_unique<HTTPCatalogClient>(
            HTTPCatalogClient::Environment{{"WRENLINGS_CATALOG_URL", base}}, lines.function(), timeouts);
    }

    GetResult get(const std::string& path, std::size_t limit = megabyte, bool truncate = false,
                  HTTPCatalogClient::Timeouts timeouts = {}) {
        return client(server.url("/catalog/"), timeouts)->fetch(path, GetOptions{limit, truncate, nullptr});
    }

    static HTTPCatalogClient::Timeouts quick() { return {5, 0.5, 20}; }

    TempDir dir;
    TestServer server{dir / "root", dir / "work"};
    LogLines lines;
};

TEST_F(ClientAgainstServer, ReturnsBodiesAndStatusErrors) {
    EXPECT_EQ(get("index.json"), "{\"format\": 1}");
    EXPECT_EQ(get("packs/bo/1.2/pack.json"), "pack");
    EXPECT_EQ(get("empty"), "");
    const auto missing = get("index.json.sig");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), ClientError{CatalogClientError::status(404, "index.json.sig")});

    server.setRules(R"({"/catalog/index.json": {"statuses": [503]}})");
    EXPECT_EQ(get("index.json").error(), ClientError{CatalogClientError::status(503, "index.json")});
    EXPECT_EQ(get("../x").error(), ClientError{CatalogClientError::badPath("../x")});
    EXPECT_TRUE(lines.lines().empty());
}

TEST_F(ClientAgainstServer, FollowsRedirectsOnlyInsideTheCatalog) {
    server.setRules(R"({
        "/catalog/moved": {"redirect": {"status": 301, "location": "/catalog/packs/bo/1.2/pack.json"}},
        "/catalog/relative": {"redirect": {"status": 307, "location": "packs/bo/1.2/pack.json"}},
        "/catalog/out": {"redirect": {"status": 302, "location": "/elsewhere/secret"}},
        "/catalog/climb": {"redirect": {"status": 302, "location": "/catalog/%2e%2e/elsewhere/secret"}},
        "/catalog/offhost": {"redirect": {"status": 302, "location": "http://localhost:1/catalog/index.json"}},
        "/catalog/nowhere": {"redirect": {"status": 302}},
        "/catalog/loop": {"redirect": {"status": 302, "location": "/catalog/loop"}}
    })");
    EXPECT_EQ(get("moved"), "pack");
    EXPECT_EQ(get("relative"), "pack");
    EXPECT_EQ(get("out").error(), ClientError{CatalogClientError::status(302, "out")});
    EXPECT_EQ(get("climb").error(), ClientError{CatalogClientError::status(302, "climb")});
    EXPECT_EQ(get("offhost").error(), ClientError{CatalogClientError::status(302, "offhost")});
    EXPECT_EQ(get("nowhere").error(), ClientError{CatalogClientError::status(302, "nowhere")});
    EXPECT_EQ(server.requests("/elsewhere/secret"), 0u);

    const auto refusals = lines.matching("catalog: refused a redirect from " + server.url("/catalog/"));
    ASSERT_EQ(refusals.size(), 4u);
    EXPECT_EQ(refusals[0], "catalog: refused a redirect from " + server.url("/catalog/out") + " to " +
                               server.url("/elsewhere/secret"));
    EXPECT_TRUE(lines.contains("/catalog/nowhere to ?"));

    const auto loop = get("loop");
    ASSERT_FALSE(loop);
    ASSERT_TRUE(loop.error().transport());
    EXPECT_EQ(loop.error().transport()->code, URLErrorCode::httpTooManyRedirects);
    EXPECT_EQ(server.requests("/catalog/loop"), 1u + HTTPCatalogClient::maxRedirects);
}

TEST_F(ClientAgainstServer, CapsBodiesWhileTheyArrive) {
    server.setRules(R"({
        "/catalog/big": {"body": "0123456789", "extra": 50000000},
        "/catalog/endless": {"body": "0123456789", "endless": true},
        "/catalog/declared": {"body": "0123456789", "contentLength": 5},
        "/catalog/short": {"body": "0123456789", "contentLength": 20}
    })");
    EXPECT_EQ(get("big", 100).error(),
              (ClientError{CatalogClientError{CatalogClientError::Kind::tooLarge, 100, "big"}}));
    EXPECT_EQ(get("endless", 1000).error(),
              (ClientError{CatalogClientError{CatalogClientError::Kind::tooLarge, 1000, "endless"}}));
    // Files whose size is signed are cut one byte past it, so that the size check refuses them.
    EXPECT_EQ(get("big", 11, true), "0123456789x");
    EXPECT_EQ(get("endless", 11, true), "0123456789x");
    EXPECT_EQ(get("declared"), "01234");
    const auto cut = get("short");
    ASSERT_FALSE(cut);
    ASSERT_TRUE(cut.error().transport());
    EXPECT_EQ(cut.error().transport()->code, URLErrorCode::networkConnectionLost);
}

TEST_F(ClientAgainstServer, TimesOutOnAHangingOrStalledServer) {
    server.setRules(R"({
        "/catalog/hang": {"hang": true},
        "/catalog/slow": {"body": "0123456789", "rate": 2}
    })");
    const auto started = std::chrono::steady_clock::now();
    const auto hung = get("hang", megabyte, false, quick());
    ASSERT_FALSE(hung);
    ASSERT_TRUE(hung.error().transport());
    EXPECT_EQ(hung.error().transport()->code, URLErrorCode::timedOut);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));

    // A body that trickles in stays alive between bytes but not past the total time-out.
    const auto slow = get("slow", megabyte, false, {5, 3, 1});
    ASSERT_FALSE(slow);
    ASSERT_TRUE(slow.error().transport());
    EXPECT_EQ(slow.error().transport()->code, URLErrorCode::timedOut);
    server.setRules(R"({"/catalog/slow": {"body": "0123", "rate": 8}})");
    EXPECT_EQ(get("slow", megabyte, false, {5, 3, 10}), "0123");
}

TEST_F(ClientAgainstServer, CancelsOnRequest) {
    server.setRules(R"({"/catalog/hang": {"hang": true}})");
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    auto c = client(server.url("/catalog/"));
    std::thread canceller([cancel] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        *cancel = true;
    });
    const auto result = c->fetch("hang", GetOptions{megabyte, false, cancel});
    canceller.join();
    ASSERT_FALSE(result);
    ASSERT_TRUE(result.error().transport());
    EXPECT_EQ(result.error().transport()->code, URLErrorCode::cancelled);
}

TEST_F(ClientAgainstServer, ClosedPortIsNoConnection) {
    auto c = client("http://127.0.0.1:" + std::to_string(TestServer::closedPort()) + "/catalog/");
    const auto result = c->fetch("index.json", GetOptions{megabyte, false, nullptr});
    ASSERT_FALSE(result);
    ASSERT_TRUE(result.error().transport());
    EXPECT_EQ(result.error().transport()->code, URLErrorCode::cannotConnectToHost);
    EXPECT_TRUE(lines.lines().empty());
}

TEST_F(ClientAgainstServer, GetDeliversOnABackgroundThread) {
    auto c = client(server.url("/catalog/"));
    std::promise<std::pair<GetResult, std::thread::id>> delivered;
    c->get("index.json", GetOptions{megabyte, false, nullptr}, [&](GetResult result) {
        delivered.set_value({std::move(result), std::this_thread::get_id()});
    });
    auto future = delivered.get_future();
    ASSERT_EQ(future.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    const auto [result, thread] = future.get();
    EXPECT_EQ(result, "{\"format\": 1}");
    EXPECT_NE(thread, std::this_thread::get_id());
}

TEST(ClientWithoutServer, AnUnresolvableCatalogHostIsLoggedAsSuch) {
    LogLines lines;
    // The default base names the deployment's catalog host, which does not resolve here.
    HTTPCatalogClient client({}, lines.function(), {5, 5, 10});
    if (HTTPCatalogClient::catalogHost().find(".example") == std::string::npos)
        GTEST_SKIP() << "the configured catalog host may resolve";
    const auto result = client.fetch("index.json", GetOptions{megabyte, false, nullptr});
    ASSERT_FALSE(result);
    ASSERT_TRUE(result.error().transport());
    const int code = result.error().transport()->code;
    if (code != URLErrorCode::cannotFindHost && code != URLErrorCode::dnsLookupFailed)
        GTEST_SKIP() << "name lookup did not fail here: " << result.error().debugText();
    EXPECT_EQ(lines.lines(),
              (std::vector<std::string>{"catalog: " + HTTPCatalogClient::catalogHost() +
                                        " did not resolve (URLError -1003, cannot find host): Browse "
                                        "shows offline until that name exists"}));
}

} // namespace
