#include "catalog/HTTPCatalogClient.h"
#include "catalog/RedirectGuard.h"
#include "net/Url.h"

#include "LogLines.h"

#include <gtest/gtest.h>

namespace {

using namespace wrenlings;
using net::Url;
using wrenlings::testing::LogLines;

TEST(CatalogURLParse, KeepsWhatWasWrittenAndRefusesWhatRfc3986Does) {
    const auto url = Url::parse("HTTP://user:pw@LocalHost:8080/Cat/a%20b?q=1#top");
    ASSERT_TRUE(url);
    // The scheme is read without regard to case, and so written back in lower case.
    EXPECT_EQ(url->scheme(), "http");
    EXPECT_EQ(url->part(CURLUPART_USER), "user");
    EXPECT_EQ(url->part(CURLUPART_PASSWORD), "pw");
    EXPECT_TRUE(url->hasCredentials());
    EXPECT_EQ(url->host(), "LocalHost");
    EXPECT_EQ(url->part(CURLUPART_PORT), "8080");
    EXPECT_EQ(url->path(), "/Cat/a%20b");
    EXPECT_EQ(url->part(CURLUPART_QUERY), "q=1");
    EXPECT_EQ(url->part(CURLUPART_FRAGMENT), "top");
    EXPECT_EQ(url->text(), "http://user:pw@LocalHost:8080/Cat/a%20b?q=1#top");

    // An empty query or fragment asks for the same resource as none.
    const auto empty = Url::parse("http://h/?#");
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->text(), "http://h/");
    EXPECT_EQ(Url::parse("http://[::1]:80/x")->host(), "[::1]");
    EXPECT_FALSE(Url::parse("http://h/x")->hasCredentials());

    for (const char* bad :
         {"", "/relative", "http://h/a b", "http://h/%zz", "http://h/%4", "http://h:99999/", "http://h:8a/",
          "http://[::1/", "http://h/\xC3\xA9", "http://h/\n", "1http://h/", "localhost:8080", "http:///x"})
        EXPECT_FALSE(Url::parse(bad)) << bad;
}

TEST(CatalogURLParse, AppendsPlainPathsAndRemovesDotSegments) {
    const auto base = *Url::parse("http://h:8/a/b/?q#f");
    EXPECT_EQ(base.resolve("packs/x")->text(), "http://h:8/a/b/packs/x");
    EXPECT_EQ(Url::parse("http://h/a/../c/")->resolve("x")->text(), "http://h/c/x");
    EXPECT_EQ(Url::parse("http://h")->resolve("x")->text(), "http://h/x");
    const auto root = *Url::parse("http://h/");
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/a/b/c/./../../g", "/a/g"},
        {"mid/content=5/../6", "/mid/6"},
        {"/../g", "/g"},
        {"/a/.", "/a/"},
        {"/a/..", "/"},
        {"/a/b/", "/a/b/"},
        {"", "/"},
    };
    for (const auto& [path, expected] : cases)
        EXPECT_EQ(root.resolve(path)->path(), expected) << path;
}

struct BaseCase {
    std::string value;
    std::string expected; // "" for the default
    std::string logged;   // "" for silence
};

TEST(CatalogBaseURL, AcceptsOnlyLoopbackOrTheCatalogHostOverHttps) {
    const std::string host = HTTPCatalogClient::catalogHost();
    const std::string notCatalog = " is not a catalog URL";
    const std::string onlyLoopback =
        "WRENLINGS_CATALOG_URL ignored: only a loopback address or " + host + " over https is allowed";
    const std::vector<BaseCase> cases = {
        {"", "", ""},
        {"http://localhost:8080", "http://localhost:8080/", ""},
        {"http://127.0.0.1/cat", "http://127.0.0.1/cat/", ""},
        {"http://[::1]:9/", "http://[::1]:9/", ""},
        {"https://127.0.0.1:8443/a/b/", "https://127.0.0.1:8443/a/b/", ""},
        {"HTTP://LOCALHOST/Cat", "http://LOCALHOST/Cat/", ""},
        {"https://" + host + ":444/other", "https://" + host + ":444/other/", ""},
        {"http://" + host + "/catalog/", "", onlyLoopback},
        {"https://example.org/catalog/", "", onlyLoopback},
        {"ftp://127.0.0.1/", "", onlyLoopback},
        {"foo://localhost/", "", onlyLoopback},
        {"http://127.0.0.2/", "", onlyLoopback},
        {"http://127.1/", "", onlyLoopback},
        {"http://localhost./", "", onlyLoopback},
        {"http://[::ffff:127.0.0.1]/", "", onlyLoopback},
        {"http://[0:0:0:0:0:0:0:1]/", "", onlyLoopback},
        {"http://user@127.0.0.1/", "", "WRENLINGS_CATALOG_URL ignored: http://user@127.0.0.1/" + notCatalog},
        {"http://user:secret@127.0.0.1/", "",
         "WRENLINGS_CATALOG_URL ignored: http://user:***@127.0.0.1/" + notCatalog},
        {"https://u:p@ss@h/x?y", "", "WRENLINGS_CATALOG_URL ignored: https://u:***@h/x?y" + notCatalog},
        {"http://127.0.0.1/?q", "", "WRENLINGS_CATALOG_URL ignored: http://127.0.0.1/?q" + notCatalog},
        {"http://127.0.0.1/#f", "", "WRENLINGS_CATALOG_URL ignored: http://127.0.0.1/#f" + notCatalog},
        {"localhost:8080", "", "WRENLINGS_CATALOG_URL ignored: localhost:8080" + notCatalog},
        {"http:///x", "", "WRENLINGS_CATALOG_URL ignored: http:///x" + notCatalog},
        {"127.0.0.1/catalog", "", "WRENLINGS_CATALOG_URL ignored: 127.0.0.1/catalog" + notCatalog},
    };
    for (const auto& c : cases) {
        LogLines lines;
        const auto url = HTTPCatalogClient::baseURL({{"WRENLINGS_CATALOG_URL", c.value}}, lines.function());
        const std::string expected = c.expected.empty() ? "https://" + host + "/catalog/" : c.expected;
        EXPECT_EQ(url.text(), expected) << c.value;
        EXPECT_EQ(lines.lines(),
                  c.logged.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.logged})
            << c.value;
    }
    LogLines lines;
    EXPECT_EQ(HTTPCatalogClient::baseURL({}, lines.function()).text(), "https://" + host + "/catalog/");
    EXPECT_TRUE(lines.lines().empty());
}

TEST(CatalogRelativePaths, OnlyPlainPiecesResolveBelowTheBase) {
    LogLines lines;
    const HTTPCatalogClient client({{"WRENLINGS_CATALOG_URL", "http://127.0.0.1:1/catalog/"}},
                                   lines.function());
    EXPECT_EQ(client.url("index.json")->text(), "http://127.0.0.1:1/catalog/index.json");
    EXPECT_EQ(client.url("packs/bo/1.2/pack.json")->text(),
              "http://127.0.0.1:1/catalog/packs/bo/1.2/pack.json");
    for (const char* bad : {"", "/index.json", "index.json/", "packs//x", ".", "..", "packs/../x", "a%2e",
                            "a b", "a?b", "a#b", "a:b", "\xC3\xA9", "a\\b"}) {
        const auto url = client.url(bad);
        ASSERT_FALSE(url) << bad;
        EXPECT_EQ(url.error(), CatalogClientError::badPath(bad));
    }
}

struct GuardCase {
    std::string base;
    std::optional<std::string> target;
    bool allowed;
};

TEST(RedirectGuard, FollowsOnlyInsideTheCatalogFolderOfTheSameOrigin) {
    const std::string b = "https://h.example/catalog/";
    const std::vector<GuardCase> cases = {
        {b, "https://h.example/catalog/packs/bo/1.2/pack.json", true},
        {b, "https://h.example/catalog/index.json", true},
        {b, "https://h.example/catalog/", true},
        {b, "https://h.example/catalog/a/../b", true},
        {b, "https://h.example/catalog//x", true},
        {b, "https://h.example:443/catalog/x", true},
        {b, "HTTPS://H.EXAMPLE/catalog/x", true},
        {b, "https://h.example/other/x", false},
        {b, "https://h.example/catalog", false},
        {b, "https://h.example/catalogue/x", false},
        {b, "https://h.example/catalog/../x", false},
        {b, "https://h.example/catalog/%2e%2e/x", false},
        {b, "https://h.example/catalog/%2E%2E%2Fx", false},
        {b, "https://h.example/catalog/.", true}, // the folder itself, as the parser normalises it
        {b, "https://h.example/Catalog/x", false},
        {b, "https://other.example/catalog/x", false},
        {b, "http://h.example/catalog/x", false},
        {b, "https://h.example:8443/catalog/x", false},
        {b, "https://h.example/catalog/%zz", false},
        {b, "https://user@h.example/catalog/x", false},
        {b, "not a url", false},
        {b, std::nullopt, false},
        {"https://h.example/", "https://h.example/anything/at/all", true},
        {"http://127.0.0.1/catalog/", "http://127.0.0.1:80/catalog/x", true},
        {"http://127.0.0.1/catalog/", "http://127.0.0.1:8080/catalog/x", false},
        {"http://127.0.0.1/a/../b/", "http://127.0.0.1/b/x", true}, // the base is read as /b/
    };
    for (const auto& c : cases) {
        const auto base = *Url::parse(c.base);
        const auto target = c.target ? Url::parse(*c.target) : std::nullopt;
        EXPECT_EQ(RedirectGuard::allowed(target, base), c.allowed)
            << c.base << " -> " << c.target.value_or("none");
    }
}

TEST(RedirectGuard, LogsEachRefusal) {
    LogLines lines;
    const RedirectGuard guard(*Url::parse("https://h.example/catalog/"), lines.function());
    EXPECT_TRUE(guard.decide("https://h.example/catalog/a", "https://h.example/catalog/b"));
    EXPECT_TRUE(lines.lines().empty());
    EXPECT_FALSE(guard.decide("https://h.example/catalog/a", "https://evil.example/x"));
    EXPECT_FALSE(guard.decide(std::nullopt, std::nullopt));
    EXPECT_EQ(lines.lines(),
              (std::vector<std::string>{
                  "catalog: refused a redirect from https://h.example/catalog/a to https://evil.example/x",
                  "catalog: refused a redirect from ? to ?",
              }));
}

TEST(RedirectGuard, ResolvedPathDecodesBeforeItResolves) {
    const auto path = [](const char* text) { return Url::parse(text)->resolvedPath(); };
    EXPECT_EQ(path("http://h/a/./b/../c/"), "/a/c/");
    EXPECT_EQ(path("http://h/a/%2e%2e/%2e%2e/x"), "/x");
    EXPECT_EQ(path("http://h/a%2Fb"), "/a/b");
    EXPECT_EQ(path("http://h"), "/");
    EXPECT_EQ(path("http://h/.."), "/");
    EXPECT_EQ(Url::parse("https://h/")->port(), 443);
    EXPECT_EQ(Url::parse("HTTP://h/")->port(), 80);
    EXPECT_EQ(Url::parse("ftp://h/")->port(), std::nullopt);
}

} // namespace
