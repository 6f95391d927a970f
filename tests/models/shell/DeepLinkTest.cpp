#include "WrenlingsUI/models/shell/DeepLink.h"
#include "WrenlingsCore/UriComponents.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace wrenlings {

void PrintTo(const DeepLink& link, std::ostream* os) {
    if (const auto* add = link.as<DeepLink::Add>())
        *os << "add(" << add->id << ")";
    else
        *os << "browse";
}

namespace {

const std::string id40(40, 'a');
const std::string id41(41, 'a');

TEST(UriComponents, TellsAbsentPartsFromEmptyOnes) {
    const auto plain = UriComponents::split("wrenlings://add/x");
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->scheme, "wrenlings");
    EXPECT_EQ(plain->host, "add");
    EXPECT_EQ(plain->path, "/x");
    EXPECT_FALSE(plain->user || plain->password || plain->port || plain->query || plain->fragment);

    const auto empties = UriComponents::split("wrenlings://:@add:/x?#");
    ASSERT_TRUE(empties);
    EXPECT_EQ(empties->user, "");
    EXPECT_EQ(empties->password, "");
    EXPECT_EQ(empties->host, "add");
    EXPECT_EQ(empties->port, "");
    EXPECT_EQ(empties->path, "/x");
    EXPECT_EQ(empties->query, "");
    EXPECT_EQ(empties->fragment, "");

    const auto userOnly = UriComponents::split("wrenlings://@add/x");
    ASSERT_TRUE(userOnly);
    EXPECT_EQ(userOnly->user, "");
    EXPECT_FALSE(userOnly->password);

    const auto noAuthority = UriComponents::split("mailto:someone@example.org");
    ASSERT_TRUE(noAuthority);
    EXPECT_FALSE(noAuthority->host);
    EXPECT_EQ(noAuthority->path, "someone@example.org");

    const auto emptyHost = UriComponents::split("file:///etc/hosts");
    ASSERT_TRUE(emptyHost);
    EXPECT_EQ(emptyHost->host, "");
    EXPECT_EQ(emptyHost->path, "/etc/hosts");
}

TEST(UriComponents, SplitsEveryPartOfAFullAddress) {
    const auto parts = UriComponents::split("HTTPS://me:secret@Example.org:8443/a/b%20c?q=1&r=/?#frag/?");
    ASSERT_TRUE(parts);
    EXPECT_EQ(*parts, (UriComponents{"HTTPS", "me", "secret", "Example.org", "8443", "/a/b%20c", "q=1&r=/?",
                                     "frag/?"}));
    const auto literal = UriComponents::split("http://[2001:db8::1]:80/");
    ASSERT_TRUE(literal);
    EXPECT_EQ(literal->host, "[2001:db8::1]");
    EXPECT_EQ(literal->port, "80");
    EXPECT_TRUE(UriComponents::split("http://[v1.fe:80]/"));
}

TEST(UriComponents, RefusesWhatTheSyntaxDoesNotAllow) {
    for (const char* text : {
             "",
             "add/x",                       // no scheme
             ":x",                          // empty scheme
             "1abc:x",                      // scheme must begin with a letter
             "wren lings://add/x",          // space in the scheme
             "wrenlings://add/a b",         // space in the path
             "wrenlings://add/\xc3\xa9",    // non-ASCII
             "wrenlings://add/x\n",         // control character
             "wrenlings://add/%zz",         // bad escape
             "wrenlings://add/%4",          // short escape
             "wrenlings://add:8o/x",        // port with a letter
             "wrenlings://a@b@add/x",       // two at signs
             "wrenlings://ad d/x",          // space in the host
             "http://[::1/",                // unclosed literal
             "http://[nothex]/",            // not an address
             "http://[::1]x/",              // text after the literal
             "http://[1:2:3:4:5:6:7:8:9]/", // too many groups
             "wrenlings://add/x#a#b",       // "#" inside the fragment
             "wrenlings://add/[x]",         // brackets in the path
         }) {
        EXPECT_FALSE(UriComponents::split(text)) << text;
    }
}

TEST(UriComponents, LeadingSchemeIsReadFromAnyText) {
    EXPECT_EQ(UriComponents::leadingScheme("WrenLings://add/a b"), "wrenlings");
    EXPECT_EQ(UriComponents::leadingScheme("x+y.z-1:"), "x+y.z-1");
    EXPECT_FALSE(UriComponents::leadingScheme("wrenlings"));
    EXPECT_FALSE(UriComponents::leadingScheme("/wrenlings:x"));
    EXPECT_FALSE(UriComponents::leadingScheme("wren lings:x"));
}

struct LinkCase {
    std::string url;
    std::optional<DeepLink> parsed;
    std::optional<DeepLink> linked;
};

TEST(DeepLink, Grammar) {
    const auto add = [](std::string id) { return std::optional(DeepLink::add(std::move(id))); };
    const std::optional<DeepLink> browse = DeepLink::browse();
    const std::optional<DeepLink> nothing;
    const std::vector<LinkCase> cases = {
        {"wrenlings://add/red-fox", add("red-fox"), add("red-fox")},
        {"wrenlings://add/" + id40, add(id40), add(id40)},
        {"wrenlings://add/" + id41, nothing, browse},
        {"WRENLINGS://ADD/moss", add("moss"), add("moss")},
        {"Wrenlings://Add/moss", add("moss"), add("moss")},
        {"wrenlings://add/Moss", nothing, browse},
        {"wrenlings://add/", nothing, browse},
        {"wrenlings://add", nothing, browse},
        {"wrenlings://add/a/b", nothing, browse},
        {"wrenlings://add/a.b", nothing, browse},
        {"wrenlings://add/a_b", nothing, browse},
        {"wrenlings://add/a%2Db", nothing, browse},
        {"wrenlings://add/moss?", nothing, browse},
        {"wrenlings://add/moss?x=1", nothing, browse},
        {"wrenlings://add/moss#", nothing, browse},
        {"wrenlings://add/moss#top", nothing, browse},
        {"wrenlings://@add/moss", nothing, browse},
        {"wrenlings://me@add/moss", nothing, browse},
        {"wrenlings://me:pw@add/moss", nothing, browse},
        {"wrenlings://add:/moss", nothing, browse},
        {"wrenlings://add:80/moss", nothing, browse},
        {"wrenlings://%61dd/moss", nothing, browse},
        // Only a character link parses: every other link of the scheme, however plain, is Browse through
        // `link`.
        {"wrenlings:", nothing, browse},
        {"WRENLINGS:", nothing, browse},
        {"wrenlings://", nothing, browse},
        {"wrenlings:///", nothing, browse},
        {"wrenlings://browse", nothing, browse},
        {"Wrenlings://Browse/", nothing, browse},
        {"wrenlings:/", nothing, browse},
        {"wrenlings:browse", nothing, browse},
        {"wrenlings://browse/x", nothing, browse},
        {"wrenlings://browse?", nothing, browse},
        {"wrenlings://browse#top", nothing, browse},
        {"wrenlings://me@browse", nothing, browse},
        {"wrenlings://browse:80", nothing, browse},
        {"wrenlings://browser", nothing, browse},
        {"wrenlings://nothing/Here?x", nothing, browse},
        {"wrenlings:add/moss", nothing, browse},
        {"wrenlings://add/a b", nothing, browse},
        {"wrenlings://add/" + std::string(DeepLink::maxLength, 'a'), nothing, browse},
        {"https://add/moss", nothing, nothing},
        {"wrenling://add/moss", nothing, nothing},
        {"add/moss", nothing, nothing},
        {"", nothing, nothing},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DeepLink::parse(c.url), c.parsed) << c.url.substr(0, 80);
        EXPECT_EQ(DeepLink::link(c.url), c.linked) << c.url.substr(0, 80);
    }
}

TEST(DeepLink, InputBeyondTheLimitIsNotRead) {
    const std::string base = "https://example.org/";
    const std::string atLimit = base + std::string(DeepLink::maxLength - base.size(), 'a');
    EXPECT_EQ(DeepLink::redacted(atLimit), "https://example.org");
    EXPECT_EQ(DeepLink::redacted(atLimit + "a"), "https:");
    EXPECT_FALSE(DeepLink::link(atLimit + "a"));
    // A scheme that itself runs past the limit is no scheme at all.
    EXPECT_EQ(DeepLink::redacted(std::string(DeepLink::maxLength + 10, 'a') + ":x"), ":");
}

TEST(DeepLink, RedactedKeepsOnlySchemeAndHost) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"https://user:secret@Example.org:8080/private/path?token=abc#frag", "https://example.org"},
        {"HTTPS://EXAMPLE.ORG", "https://example.org"},
        {"mailto:someone@example.org", "mailto:"},
        {"file:///home/me/secret.txt", "file:"},
        {"wrenlings://add/moss", "wrenlings://add"},
        {"wrenlings://my_host/x", "wrenlings://(host)"},
        {"wrenlings://%61dd/x", "wrenlings://(host)"},
        {"http://[::1]:8080/x", "http://(host)"},
        {"wrenlings://add/a b?secret", "wrenlings:"},
        {"not a url at all", ":"},
        {"", ":"},
    };
    for (const auto& [url, redacted] : cases)
        EXPECT_EQ(DeepLink::redacted(url), redacted) << url;
}

} // namespace
} // namespace wrenlings
