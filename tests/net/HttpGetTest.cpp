/*
 * Runs net::httpGet against a local TestServer whose behaviour per path is set by JSON rules in
 * each test. The tests cover redirects and the policy asked at each hop, body limits, time-outs,
 * refused URLs, proxy bypass for loopback and cancellation. The fixture serves files written under
 * a TempDir and builds requests whose bounds are loose enough that only the case under test fails.
 * The server's per-path request counters show whether a refused request ever reached it.
 */
#include "net/HttpGet.h"

#include "TestServer.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>
#include <utility>
#include <vector>

namespace {

using namespace wrenlings;
using namespace std::chrono_literals;
using net::HttpFailure;
using net::HttpRequest;
using net::Url;
using wrenlings::testing::TempDir;
using wrenlings::testing::TestServer;
using Kind = HttpFailure::Kind;

class HttpGetAgainstServer : public ::testing::Test {
  protected:
    void SetUp() override {
        dir.write("root/a/end", "end");
        dir.write("root/b/x", "foreign");
        // An assertion in SetUp stops the test before any request is made against a server that
        // did not start.
        ASSERT_TRUE(server.running());
    }

    HttpRequest request(const std::string& path) {
        HttpRequest r{*Url::parse(server.url(path))};
        // All three bounds are generous; single tests tighten one of them to provoke a time-out.
        r.timeouts = {5s, 5s, 20s};
        return r;
    }

    TempDir dir;
    // Declared after dir, so the folder exists when the server is built and outlives it, since
    // members are destroyed in reverse order.
    TestServer server{dir / "root", dir / "work"};
};

// Follows hops only inside /a/, the way a caller's policy would.
bool insideA(const Url&, const Url& to) {
    // Only the destination is judged, so a chain may wander inside /a/ for as long as the redirect
    // limit allows.
    return to.path().starts_with("/a/");
}

// The chain /a/start → /a/middle → "end" has the relative location resolved against /a/middle,
// giving /a/end, so the policy sees two hops and the third response is the 200.
TEST_F(HttpGetAgainstServer, AsksThePolicyAtEveryHop) {
    const std::string port = std::to_string(server.port());
    server.setRules(R"({
        "/a/start": {"redirect": {"status": 301, "location": "/a/middle"}},
        "/a/middle": {"redirect": {"status": 307, "location": "end"}},
        "/a/out": {"redirect": {"status": 302, "location": "/a/leaves"}},
        "/a/leaves": {"redirect": {"status": 308, "location": "/b/x"}},
        "/a/credentials": {"redirect": {"status": 302, "location": "http://me:pw@127.0.0.1:)" +
                    port + R"(/a/end"}},
        "/a/nowhere": {"redirect": {"status": 303}},
        "/a/loop": {"redirect": {"status": 302, "location": "/a/loop"}}
    })");
    std::vector<std::pair<std::string, std::string>> asked;
    auto r = request("/a/start");
    r.followRedirect = [&](const Url& from, const Url& to) {
        asked.emplace_back(from.path(), to.path());
        return insideA(from, to);
    };
    const auto followed = net::httpGet(r);
    ASSERT_TRUE(followed) << followed.error().message;
    EXPECT_EQ(followed->status, 200);
    EXPECT_EQ(followed->body, "end");
    EXPECT_EQ(followed->url.text(), server.url("/a/end"));
    EXPECT_EQ(asked, (std::vector<std::pair<std::string, std::string>>{{"/a/start", "/a/middle"},
                                                                       {"/a/middle", "/a/end"}}));

    struct Case {
        std::string path;
        long status;
        std::optional<std::string> location;
    };
    for (const auto& c : {
             // /a/out's first hop to /a/leaves is allowed and its second, to /b/x, is refused. The
             // error then carries that last response's 308 status and its location as an absolute
             // URL.
             Case{"/a/out", 308, server.url("/b/x")}, // the second hop leaves
             Case{"/a/credentials", 302, "http://me:pw@127.0.0.1:" + port + "/a/end"},
             Case{"/a/nowhere", 303, std::nullopt},
         }) {
        auto refused = request(c.path);
        refused.followRedirect = insideA;
        const auto result = net::httpGet(refused);
        ASSERT_FALSE(result) << c.path;
        EXPECT_EQ(result.error().kind, Kind::redirectRefused) << c.path;
        EXPECT_EQ(result.error().status, c.status) << c.path;
        EXPECT_EQ(result.error().location, c.location) << c.path;
    }
    // Without a followRedirect policy, the very first redirect is refused.
    auto noPolicy = request("/a/start");
    EXPECT_EQ(net::httpGet(noPolicy).error().kind, Kind::redirectRefused);
    // The only request for /a/end came from the first followed chain; the credentials case stopped
    // before reaching it.
    EXPECT_EQ(server.requests("/b/x"), 0u);
    EXPECT_EQ(server.requests("/a/end"), 1u) << "a redirect carrying credentials is never followed";

    auto loop = request("/a/loop");
    loop.followRedirect = insideA;
    loop.maxRedirects = 3;
    const auto tooMany = net::httpGet(loop);
    ASSERT_FALSE(tooMany);
    EXPECT_EQ(tooMany.error().kind, Kind::tooManyRedirects);
    // With maxRedirects 3, the original request and three followed hops reach the server, and the
    // fourth redirect response gives tooManyRedirects.
    EXPECT_EQ(server.requests("/a/loop"), 4u);
}

TEST_F(HttpGetAgainstServer, CapsBodiesOnTheDeclaredLengthAndWhileTheyArrive) {
    server.setRules(R"({
        "/declared": {"body": "0123456789", "extra": 1000000, "rate": 10},
        "/endless": {"body": "0123456789", "endless": true},
        "/exact": {"body": "0123456789"}
    })");
    struct Case {
        std::string path;
        std::optional<std::size_t> limit;
        HttpRequest::Overflow overflow;
        std::optional<std::string> body; // absent: tooLarge
    };
    // Each limit fails or succeeds depending only on how it compares with the bytes sent. A limit
    // equal to the ten-byte body passes, nine fails, and no limit passes. With truncate, the
    // endless response is cut to exactly the 11 bytes allowed.
    for (const auto& c : {
             // At ten bytes a second the total time-out would end it long before the limit was read.
             Case{"/declared", 100, HttpRequest::Overflow::fail, std::nullopt},
             Case{"/endless", 1000, HttpRequest::Overflow::fail, std::nullopt},
             Case{"/endless", 11, HttpRequest::Overflow::truncate, "0123456789x"},
             Case{"/exact", 10, HttpRequest::Overflow::fail, "0123456789"},
             Case{"/exact", 9, HttpRequest::Overflow::fail, std::nullopt},
             Case{"/exact", std::nullopt, HttpRequest::Overflow::fail, "0123456789"},
         }) {
        auto r = request(c.path);
        r.maxBytes = c.limit;
        r.overflow = c.overflow;
        // A three-second total keeps the endless responses from running forever if a limit were
        // not applied.
        r.timeouts.total = 3s;
        const auto result = net::httpGet(r);
        if (c.body) {
            ASSERT_TRUE(result) << c.path << ": " << result.error().message;
            EXPECT_EQ(result->body, *c.body) << c.path;
        } else {
            ASSERT_FALSE(result) << c.path;
            EXPECT_EQ(result.error().kind, Kind::tooLarge) << c.path << ": " << result.error().message;
        }
    }
}

TEST_F(HttpGetAgainstServer, TimesOutWhenNothingArrivesOrTheWholeRunsLate) {
    server.setRules(R"({
        "/hang": {"hang": true},
        "/trickle": {"body": "0123456789", "rate": 4}
    })");
    auto hang = request("/hang");
    // Nothing ever arrives, so the 300 ms bound trips even though there is no total bound.
    hang.timeouts = {5s, 300ms, std::nullopt};
    EXPECT_EQ(net::httpGet(hang).error().kind, Kind::timedOut);

    auto trickle = request("/trickle");
    // Ten bytes at four a second takes about 2.5 s. Bytes keep arriving within the 5 s bounds, so
    // only the 1 s total ends it.
    trickle.timeouts = {5s, 5s, 1s};
    EXPECT_EQ(net::httpGet(trickle).error().kind, Kind::timedOut);
}

TEST_F(HttpGetAgainstServer, RefusesCredentialsAndOtherSchemesWithoutAsking) {
    const std::string port = std::to_string(server.port());
    // Url::parse accepts each of these, with user and password, user only, an empty user part or
    // an ftp scheme. httpGet must reject them itself as badURL.
    for (const std::string& text :
         {"http://me:pw@127.0.0.1:" + port + "/a/end", "http://me@127.0.0.1:" + port + "/a/end",
          "http://@127.0.0.1:" + port + "/a/end", "ftp://127.0.0.1:" + port + "/a/end"}) {
        const auto url = Url::parse(text);
        ASSERT_TRUE(url) << text;
        const auto result = net::httpGet(HttpRequest{*url});
        ASSERT_FALSE(result) << text;
        EXPECT_EQ(result.error().kind, Kind::badURL) << text;
    }
    // The counter at zero shows the refusal happened before any connection.
    EXPECT_EQ(server.requests("/a/end"), 0u);
}

TEST_F(HttpGetAgainstServer, NeverAsksTheLoopbackThroughAProxy) {
    // Every proxy variable points at a closed port, so a request sent through a proxy would fail.
    // Setting no_proxy to empty keeps it from exempting loopback on its own.
    const std::string dead = "http://127.0.0.1:" + std::to_string(TestServer::closedPort());
    for (const char* name : {"http_proxy", "https_proxy", "all_proxy", "HTTPS_PROXY", "ALL_PROXY"})
        ::setenv(name, dead.c_str(), 1);
    ::setenv("no_proxy", "", 1);
    for (const std::string host : {"127.0.0.1", "localhost"}) {
        HttpRequest r{*Url::parse("http://" + host + ":" + std::to_string(server.port()) + "/a/end")};
        r.timeouts = {5s, 5s, 20s};
        const auto result = net::httpGet(r);
        ASSERT_TRUE(result) << host << ": " << result.error().message;
        EXPECT_EQ(result->body, "end");
    }
    for (const char* name :
         {"http_proxy", "https_proxy", "all_proxy", "HTTPS_PROXY", "ALL_PROXY", "no_proxy"})
        ::unsetenv(name);
}

TEST_F(HttpGetAgainstServer, CancelsBeforeAndDuringTheRequest) {
    server.setRules(R"({"/hang": {"hang": true}})");
    std::atomic<bool> early{true};
    auto before = request("/a/end");
    // The flag is already set, so httpGet returns cancelled without the server ever seeing the
    // request.
    before.cancel = {&early};
    EXPECT_EQ(net::httpGet(before).error().kind, Kind::cancelled);
    EXPECT_EQ(server.requests("/a/end"), 0u);

    std::atomic<bool> late{false};
    auto during = request("/hang");
    // The hanging route would otherwise hold the request for its 5 s bounds. The thread sets the
    // flag after 200 ms, while httpGet is waiting.
    during.cancel = {nullptr, &late};
    std::thread canceller([&] {
        std::this_thread::sleep_for(200ms);
        late = true;
    });
    const auto result = net::httpGet(during);
    canceller.join();
    EXPECT_EQ(result.error().kind, Kind::cancelled);
}

} // namespace
