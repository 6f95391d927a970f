/*
 * Tests the update source's URL rule and the curl transport against a local loopback HTTP server.
 * The source accepts only URLs with its exact scheme, host and port and no user part. The
 * transport fetches only such URLs and follows redirects only while they stay on the source, up to
 * sixteen hops. It refuses bodies over the caller's limit, whether announced or counted, judges
 * the status after the size, and ends timeouts, refused connections and cancels as network errors.
 * Tests set paths with serve or setRules, then read server.requests() to prove which requests were
 * sent.
 */
#include "updates/CurlUpdateTransport.h"
#include "updates/UpdateChecker.h"
#include "updates/UpdateSource.h"

#include "LoopbackServer.h"

#include <gtest/gtest.h>

#include <thread>

namespace wrenlings {
namespace {

using testing::LoopbackServer;
using Kind = UpdateTransportError::Kind;

TEST(UpdateSource, AllowsOnlyItsSchemeHostAndPort) {
    const UpdateSource& live = UpdateSource::live();
    EXPECT_EQ(live.scheme, "https");
    EXPECT_EQ(live.host, "updates.wrenlings.example");
    EXPECT_EQ(live.feedURL, "https://updates.wrenlings.example/appcast.xml");
    // With no port in the live source a URL must name none; even an explicit :443 is refused
    // below.
    EXPECT_FALSE(live.port.has_value());
    struct Case {
        const char* url;
        bool allowed;
    };
    for (const auto& c : {
             Case{"https://updates.wrenlings.example/appcast.xml", true},
             Case{"HTTPS://UPDATES.Wrenlings.Example/downloads/W.deb", true},
             Case{"https://updates.wrenlings.example/other?q=1#top", true},
             Case{"https://updates.wrenlings.example:443/appcast.xml", false},
             Case{"http://updates.wrenlings.example/appcast.xml", false},
             Case{"https://user@updates.wrenlings.example/appcast.xml", false},
             Case{"https://:secret@updates.wrenlings.example/appcast.xml", false},
             Case{"https://@updates.wrenlings.example/appcast.xml", false},
             Case{"https://updates.wrenlings.example.evil.example/appcast.xml", false},
             Case{"https://evil.example/updates.wrenlings.example", false},
             Case{"/downloads/W.deb", false},
             Case{"//updates.wrenlings.example/downloads/W.deb", false},
             Case{"https:///downloads/W.deb", false},
             Case{"file:///etc/passwd", false},
             Case{"", false},
         }) {
        // Scheme and host compare without case, so the upper-case URL passes. Any user part is
        // refused, even an empty @, as are a longer host that starts with the source's and
        // relative or scheme-relative URLs.
        EXPECT_EQ(live.allows(c.url), c.allowed) << c.url;
    }
    const UpdateSource capitals{"https://Updates.example/appcast.xml", "https", "Updates.example",
                                std::nullopt};
    // Its own feed URL is refused because its host holds capitals.
    EXPECT_FALSE(capitals.allows("https://Updates.example/appcast.xml"))
        << "a source must be written in lower case";
    const UpdateSource withPort{"http://127.0.0.1:8080/a", "http", "127.0.0.1", 8080};
    EXPECT_TRUE(withPort.allows("http://127.0.0.1:8080/a"));
    // With a port in the source, a URL must name exactly that port; leaving it out is refused too.
    EXPECT_FALSE(withPort.allows("http://127.0.0.1/a"));
    EXPECT_FALSE(withPort.allows("http://127.0.0.1:8081/a"));
    // With the second argument true, a URL given in the environment is ignored and the live source
    // comes back unchanged.
    EXPECT_EQ(UpdateSource::resolve({{"WRENLINGS_UPDATE_URL", "http://evil.example"}}, true), live);
}

class Transport : public ::testing::Test {
  protected:
    LoopbackServer server;
    // The source is the server's own address, so every server.url is on it and anything with
    // another scheme, host or port is off it.
    UpdateSource source{server.url("/appcast.xml"), "http", "127.0.0.1", server.port()};
    // The third value, 16, is the redirect count GivesUpAfterSixteenRedirects expects to be
    // followed.
    CurlUpdateTransport transport{source, {5, 2, 16}};

    std::expected<std::string, UpdateTransportError> fetch(std::string_view path,
                                                           std::optional<std::int64_t> limit = std::nullopt) {
        return transport.fetch(server.url(path), limit);
    }
};

TEST_F(Transport, YieldsTheBodyUpToTheLimitAndSendsItsName) {
    server.serve("a.txt", "0123456789");
    const auto body = fetch("/a.txt", 10);
    ASSERT_TRUE(body.has_value());
    EXPECT_EQ(*body, "0123456789");
    EXPECT_EQ(server.requests(), std::vector<std::string>{"GET /a.txt Wrenlings"});
    EXPECT_EQ(fetch("/a.txt", std::nullopt).value_or(""), "0123456789") << "no limit, no size check";
}

TEST_F(Transport, RefusesBodiesOverTheLimit) {
    server.serve("a.txt", "0123456789");
    server.setRules(R"({"/unannounced.txt": {"body": "0123456789", "unannounced": true},
                        "/small-unannounced.txt": {"body": "012345678", "unannounced": true},
                        "/announced-404.txt": {"status": 404, "body": "0123456789abc"},
                        "/announced-hang.txt": {"announce": 100000, "hang": true},
                        "/slow.txt": {"body": "0123456789ABCDEFGHIJ", "unannounced": true, "chunk": 4, "pause": 0.05}})");
    struct Case {
        const char* path;
        std::int64_t limit;
        std::optional<Kind> error;
    };
    // /a.txt has 10 bytes against a limit of 9 and is refused, while /small-unannounced.txt has 9
    // against 9 and passes. /announced-404.txt has 13 bytes against 12 and fails as tooLarge, not
    // as a 404, because size is judged first. /announced-hang.txt announces 100000 against 1000
    // and is refused before any body, so the hang never stalls the test. /slow.txt sends 20
    // unannounced bytes four at a time and is stopped once the count passes 10.
    for (const auto& c :
         {Case{"/a.txt", 9, Kind::tooLarge}, Case{"/unannounced.txt", 9, Kind::tooLarge},
          Case{"/small-unannounced.txt", 9, std::nullopt}, Case{"/announced-404.txt", 12, Kind::tooLarge},
          Case{"/announced-hang.txt", 1000, Kind::tooLarge} /* cancelled before any body */,
          Case{"/slow.txt", 10, Kind::tooLarge}}) {
        const auto body = fetch(c.path, c.limit);
        EXPECT_EQ(body.has_value(), !c.error) << c.path;
        if (!body && c.error) {
            EXPECT_EQ(body.error().kind, *c.error) << c.path << " " << body.error().message;
        }
    }
}

TEST_F(Transport, StatusesAreJudgedAfterTheBody) {
    server.setRules(R"({"/304": {"status": 304}, "/300": {"status": 300, "body": "choices"},
                        "/404": {"status": 404}, "/500": {"status": 500, "body": "oops"},
                        "/204": {"status": 204, "body": ""},
                        "/302-nowhere": {"status": 302}})");
    struct Case {
        const char* path;
        std::expected<std::string, UpdateTransportError> expected;
    };
    // A redirect status that leads nowhere (304, 300, or a 302 with no target) ends as offSource,
    // not as a status error, and a 204 with an empty body is a success.
    const Case cases[] = {
        {"/304", std::unexpected(UpdateTransportError::offSource())},
        {"/300", std::unexpected(UpdateTransportError::offSource())},
        {"/302-nowhere", std::unexpected(UpdateTransportError::offSource())},
        {"/404", std::unexpected(UpdateTransportError::status(404))},
        {"/500", std::unexpected(UpdateTransportError::status(500))},
        {"/204", std::string()},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fetch(c.path, 100), c.expected) << c.path;
    }
}

TEST_F(Transport, FollowsRedirectsInsideTheSourceOnly) {
    LoopbackServer elsewhere;
    elsewhere.serve("b.txt", "foreign");
    server.serve("b.txt", "home");
    server.setRules(R"({"/same-host": {"redirect": "/b.txt"},
                        "/absolute": {"redirect": ")" +
                    server.url("/b.txt") + R"(", "status": 308},
                        "/twice": {"redirect": "/absolute", "status": 301},
                        "/other-port": {"redirect": ")" +
                    elsewhere.url("/b.txt") + R"("},
                        "/other-host": {"redirect": "http://localhost:)" +
                    std::to_string(server.port()) + R"(/b.txt"},
                        "/other-scheme": {"redirect": "https://127.0.0.1:)" +
                    std::to_string(server.port()) + R"(/b.txt"},
                        "/with-user": {"redirect": "http://me@127.0.0.1:)" +
                    std::to_string(server.port()) + R"(/b.txt"}})");
    // /twice goes to /absolute and then to /b.txt, two hops both on the source, and ends on the
    // home body.
    EXPECT_EQ(fetch("/same-host", 100).value_or("failed"), "home");
    EXPECT_EQ(fetch("/twice", 100).value_or("failed"), "home");
    for (const char* path : {"/other-port", "/other-host", "/other-scheme", "/with-user"}) {
        EXPECT_EQ(fetch(path, 100), std::unexpected(UpdateTransportError::offSource())) << path;
    }
    EXPECT_TRUE(elsewhere.requests().empty()) << "nothing is ever asked of a foreign address";
    const auto asked = server.requests();
    // Exactly two GETs of /b.txt: one from /same-host and one at the end of /twice. The redirects
    // to this server's /b.txt under another host name, scheme or user were never followed.
    EXPECT_EQ(std::count_if(asked.begin(), asked.end(),
                            [](const std::string& l) { return l.starts_with("GET /b.txt"); }),
              2);
}

TEST_F(Transport, GivesUpAfterSixteenRedirects) {
    std::string rules = "{";
    // Builds a chain from /r0 to /r17 in which each /ri redirects to /r(i+1) and /r17 serves the
    // body.
    for (int i = 0; i < 17; ++i) {
        rules += "\"/r" + std::to_string(i) + "\": {\"redirect\": \"/r" + std::to_string(i + 1) + "\"},";
    }
    rules += "\"/r17\": {\"body\": \"end\"}}";
    server.setRules(rules);
    // From /r1 it takes 16 redirects to reach /r17.
    EXPECT_EQ(fetch("/r1", 100).value_or("failed"), "end") << "sixteen hops are followed";
    // From /r0 it takes 17, one over the cap, which ends as a network error.
    const auto tooMany = fetch("/r0", 100);
    ASSERT_FALSE(tooMany.has_value());
    EXPECT_EQ(tooMany.error().kind, Kind::network);
}

TEST_F(Transport, RefusesURLsOffTheSourceWithoutAsking) {
    for (const std::string& url : {server.url("/a.txt").replace(0, 4, "https"),
                                   std::string("http://localhost:") + std::to_string(server.port()) + "/a",
                                   std::string("/a.txt"), std::string("http://127.0.0.1/a.txt")}) {
        EXPECT_EQ(transport.fetch(url, 10), std::unexpected(UpdateTransportError::offSource())) << url;
    }
    // Refusal happens before any connection, so the server saw nothing.
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(Transport, NetworkFailuresAndCancellationEndTheFetch) {
    server.setRules(
        R"({"/hang": {"body": "", "announce": 100, "hang": true}, "/slow": {"body": "0123456789", "chunk": 1, "pause": 0.5}})");
    // /hang announces 100 bytes and then sends none, so only the idle timeout can end the fetch.
    const auto hung = fetch("/hang", 100);
    ASSERT_FALSE(hung.has_value());
    EXPECT_EQ(hung.error().kind, Kind::network) << "an idle transfer times out";

    // A source on port 1, where the fetch is expected to be refused at connect.
    const UpdateSource closed{"http://127.0.0.1:1/x", "http", "127.0.0.1", 1};
    CurlUpdateTransport nowhere(closed, {2, 2, 16});
    const auto refused = nowhere.fetch("http://127.0.0.1:1/x", 10);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind, Kind::network);

    // /slow sends its 10 bytes one per half second, about five seconds in all, so a cancel at 300
    // ms lands mid-transfer.
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        transport.cancel();
    });
    const auto cancelled = fetch("/slow", 100);
    canceller.join();
    ASSERT_FALSE(cancelled.has_value());
    EXPECT_EQ(cancelled.error().kind, Kind::network);
    EXPECT_EQ(cancelled.error().message, "cancelled");
    // The cancel is not reset by the fetch ending, so the next fetch on this transport fails too.
    EXPECT_FALSE(fetch("/slow", 100).has_value()) << "a cancelled transport stays cancelled";
}

TEST_F(Transport, ConcurrentFetchesKeepTheirOwnBodiesAndLimits) {
    server.serve("one.txt", std::string(5000, '1'));
    server.serve("two.txt", std::string(7000, '2'));
    std::expected<std::string, UpdateTransportError> one, two, small;
    // Three fetches run on one transport at once. The third reads the same 7000-byte file as the
    // second with a limit one byte short, so only it must fail.
    std::thread a([&] { one = fetch("/one.txt", 5000); });
    std::thread b([&] { two = fetch("/two.txt", 7000); });
    std::thread c([&] { small = fetch("/two.txt", 6999); });
    a.join();
    b.join();
    c.join();
    EXPECT_EQ(one.value_or(""), std::string(5000, '1'));
    EXPECT_EQ(two.value_or(""), std::string(7000, '2'));
    EXPECT_EQ(small, std::unexpected(UpdateTransportError::tooLarge()));
}

} // namespace
} // namespace wrenlings
