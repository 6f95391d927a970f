/*
 * Pins how Appcast::parse turns an RSS feed into AppcastItem values, when it fails with an
 * AppcastError, and how AppcastSignature checks a downloaded package. rss() wraps item markup in a
 * channel whose root declares the sparkle prefix. Each test feeds parse one such feed and compares
 * the items' version, build, url, length, edSignature and minimumSystemVersion. The cases fix
 * which source of a field wins when several are present, which items are dropped, and that broken
 * XML or entity declarations fail the whole feed. The Signature fixture signs a 1000-byte package
 * with a TestKey and checks verify and publicKey against single-field changes.
 */
#include "updates/Appcast.h"
#include "updates/AppcastSignature.h"

#include "TestSigning.h"

#include <gtest/gtest.h>

namespace wrenlings {
namespace {

using testing::TestKey;

std::string rss(std::string_view items) {
    return "<?xml version=\"1.0\"?><rss version=\"2.0\" "
           "xmlns:sparkle=\"http://www.andymatuschak.org/xml-namespaces/sparkle\"><channel>" +
           std::string(items) + "</channel></rss>";
}

// 88 characters with two '=' pads, the base64 length of a 64-byte signature; parse keeps it as
// given, as the expected item shows.
constexpr std::string_view signature88 =
    "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA==";

TEST(Appcast, TheMinimalFeedGivesOneItem) {
    const auto items = Appcast::parse(
        rss("<item><sparkle:minimumSystemVersion>13.0</sparkle:minimumSystemVersion>"
            "<enclosure url=\"https://updates.wrenlings.example/downloads/Wrenlings-1.4.2.deb\" "
            "length=\"4718592\" "
            "sparkle:version=\"142\" sparkle:shortVersionString=\"1.4.2\" sparkle:edSignature=\"" +
            std::string(signature88) + "\"/></item>"));
    ASSERT_TRUE(items.has_value());
    ASSERT_EQ(items->size(), 1u);
    // The fields go in this order: display version, build, URL, length, signature, minimum system
    // version. The display version comes from shortVersionString and the minimum from the
    // element's text.
    EXPECT_EQ(items->front(),
              (AppcastItem{"1.4.2", 142, "https://updates.wrenlings.example/downloads/Wrenlings-1.4.2.deb",
                           4718592, std::string(signature88), "13.0"}));
}

TEST(Appcast, FieldsFollowTheirSourcesInOrder) {
    struct Case {
        const char* name;
        std::string item;
        std::int64_t build;
        std::string version;
    };
    // Together the cases fix these rules. Numeric sparkle:version element text beats any enclosure
    // attribute in either order, while text that is not a number leaves the attribute's build.
    // Only the literal sparkle prefix counts. An empty display version falls back to the build's
    // digits. For example, the second case trims "\n  142 \n" to 142, which replaces the
    // attribute's 140.
    const Case cases[] = {
        {"no display version takes the build", "<enclosure url=\"https://h/p\" sparkle:version=\"142\"/>",
         142, "142"},
        {"element text beats the earlier attribute",
         "<enclosure url=\"https://h/p\" sparkle:version=\"140\"/><sparkle:version>\n  142 "
         "\n</sparkle:version>",
         142, "142"},
        {"non-numeric element text keeps the attribute",
         "<enclosure url=\"https://h/p\" sparkle:version=\"140\"/><sparkle:version>beta</sparkle:version>",
         140, "140"},
        {"element before the enclosure wins over its attribute",
         "<sparkle:version>142</sparkle:version><enclosure url=\"https://h/p\" sparkle:version=\"141\"/>",
         142, "142"},
        {"another prefix for the same namespace is ignored",
         "<enclosure url=\"https://h/p\" sparkle:version=\"140\"/><s:version "
         "xmlns:s=\"http://www.andymatuschak.org/xml-namespaces/sparkle\">150</s:version>",
         140, "140"},
        {"text split by a CDATA block is joined",
         "<enclosure url=\"https://h/p\"/><sparkle:version>1<![CDATA[4]]>2</sparkle:version>", 142, "142"},
        {"the element sets the display version even when empty",
         "<enclosure url=\"https://h/p\" sparkle:version=\"7\" sparkle:shortVersionString=\"1.0\"/>"
         "<sparkle:shortVersionString>  </sparkle:shortVersionString>",
         7, "7"},
        {"an attribute only fills an empty display version",
         "<sparkle:shortVersionString>2.0</sparkle:shortVersionString>"
         "<enclosure url=\"https://h/p\" sparkle:version=\"7\" sparkle:shortVersionString=\"1.0\"/>",
         7, "2.0"},
        {"the first enclosure giving a build wins",
         "<enclosure url=\"https://h/a\" sparkle:version=\"5\"/><enclosure url=\"https://h/b\" "
         "sparkle:version=\"6\"/>",
         5, "5"},
        {"a leading plus sign is a number", "<enclosure url=\"https://h/p\" sparkle:version=\"+9\"/>", 9,
         "9"},
        {"unicode spaces are trimmed from text",
         "<enclosure url=\"https://h/p\"/><sparkle:version>\u00a0\u3000 12\u2029</sparkle:version>", 12,
         "12"},
    };
    for (const auto& c : cases) {
        // Each case is the only item of its feed, so front() is the item it built.
        const auto items = Appcast::parse(rss("<item>" + c.item + "</item>"));
        ASSERT_TRUE(items.has_value()) << c.name;
        EXPECT_EQ(items->front().build, c.build) << c.name;
        EXPECT_EQ(items->front().version, c.version) << c.name;
    }
}

TEST(Appcast, TheLastEnclosureGivesURLLengthAndSignature) {
    // The last enclosure supplies url, length and signature even though it gives no build, while
    // the build 3 still comes from the first enclosure.
    const auto items =
        Appcast::parse(rss("<item><enclosure url=\"https://h/a\" length=\"10\" sparkle:edSignature=\"A\" "
                           "sparkle:version=\"3\"/><enclosure url=\"https://h/b\" length=\"20\" "
                           "sparkle:edSignature=\"B\"/></item>"));
    ASSERT_TRUE(items.has_value());
    EXPECT_EQ(items->front().url, "https://h/b");
    EXPECT_EQ(items->front().length, 20);
    EXPECT_EQ(items->front().edSignature, "B");
    EXPECT_EQ(items->front().build, 3);
}

TEST(Appcast, AttributesAreNotTrimmedAndMinimumsKeepEmptyText) {
    // Attribute values are read as written. "4718592 " with its trailing space is not a length and
    // leaves 0, and " 142" is no build. So the first item gets its build from the element, and the
    // second, with only " 143", is dropped.
    const auto items = Appcast::parse(
        rss("<item><enclosure url=\"https://h/a\" length=\"4718592 \" sparkle:version=\" 142\"/>"
            "<sparkle:version>142</sparkle:version><sparkle:minimumSystemVersion> "
            "\n</sparkle:minimumSystemVersion></item>"
            "<item><enclosure url=\"https://h/b\" sparkle:version=\" 143\"/></item>"));
    ASSERT_TRUE(items.has_value());
    ASSERT_EQ(items->size(), 1u) << "the second item has no build";
    EXPECT_EQ(items->front().length, 0);
    // White-space-only element text still sets the minimum to an empty string rather than leaving
    // it unset.
    EXPECT_EQ(items->front().minimumSystemVersion, std::optional<std::string>(""));
}

TEST(Appcast, URLsAreKeptAsWrittenAndOnlyNonURLsDropAnItem) {
    struct Case {
        const char* url;
        bool kept;
    };
    // Relative and scheme-relative paths and valid percent escapes are kept. A raw space, an empty
    // URL, an escape that is not hex, or raw non-ASCII bytes drop the item, and with no item left
    // the feed fails.
    for (const auto& c : {Case{"https://updates.wrenlings.example/d/W.deb", true},
                          Case{"/downloads/W.deb", true}, Case{"//elsewhere.example/W.deb", true},
                          Case{"https://h/a%20b", true}, Case{"https://h/a b", false}, Case{"", false},
                          Case{"https://h/%zz", false}, Case{"https://h/\xc3\xa9", false}}) {
        const auto items = Appcast::parse(
            rss("<item><enclosure url=\"" + std::string(c.url) + "\" sparkle:version=\"1\"/></item>"));
        EXPECT_EQ(items.has_value(), c.kept) << c.url;
        if (items) {
            // A kept URL comes back byte for byte, escapes and all.
            EXPECT_EQ(items->front().url, c.url);
        }
    }
}

TEST(Appcast, BrokenOrEmptyFeedsFail) {
    const std::string complete = "<item><enclosure url=\"https://h/1\" sparkle:version=\"1\"/></item>";
    const std::string whole =
        rss(complete + complete + "<item><enclosure url=\"https://h/3\" sparkle:version=\"3\"/></item>");
    // cut ends just inside the third item's url attribute, so the XML is unfinished rather than
    // merely short of an item.
    const std::string cut = whole.substr(0, whole.find("https://h/3"));
    // The untruncated feed parses to three items, so the cut alone causes the failure below.
    ASSERT_EQ(Appcast::parse(whole)->size(), 3u);
    struct Case {
        const char* name;
        std::string feed;
        AppcastError error;
    };
    // malformedFeed is for text the XML reader rejects, including entity declarations and bad
    // UTF-8 in CDATA. noItems is for well-formed feeds where no item has an enclosure with a
    // build. In the nested-entity case each level repeats the one below ten times, so the four &f;
    // references would expand to 4 * 10^6 = 4000000 characters.
    const Case cases[] = {
        {"cut in the third item", cut, AppcastError::malformedFeed},
        {"not XML", "{\"items\": []}", AppcastError::malformedFeed},
        {"empty", "", AppcastError::malformedFeed},
        {"an item without enclosure", rss("<item><title>x</title></item>"), AppcastError::noItems},
        {"an enclosure without a build", rss("<item><enclosure url=\"https://h/p\"/></item>"),
         AppcastError::noItems},
        {"an enclosure outside any item", rss("<enclosure url=\"https://h/p\" sparkle:version=\"4\"/>"),
         AppcastError::noItems},
        {"undefined entity", rss("<item>&nothing;</item>"), AppcastError::malformedFeed},
        {"billion laughs",
         "<?xml version=\"1.0\"?><!DOCTYPE rss [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b "
         "\"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">"
         "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\"><!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\">"
         "<!ENTITY e \"&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;\"><!ENTITY f \"&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;\">]>"
         "<rss><channel><item><enclosure url=\"https://h/p\" "
         "sparkle:version=\"1\"/><title>&f;&f;&f;&f;</title>"
         "</item></channel></rss>",
         AppcastError::malformedFeed},
        {"an external entity",
         "<?xml version=\"1.0\"?><!DOCTYPE rss [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><rss><item>"
         "<enclosure url=\"https://h/p\" sparkle:version=\"1\"/><title>&x;</title></item></rss>",
         AppcastError::malformedFeed},
        {"a parameter entity",
         "<?xml version=\"1.0\"?><!DOCTYPE rss [<!ENTITY % p SYSTEM \"file:///etc/passwd\"> %p;]><rss><item>"
         "<enclosure url=\"https://h/p\" sparkle:version=\"1\"/></item></rss>",
         AppcastError::malformedFeed},
        {"invalid UTF-8 in CDATA",
         rss("<item><enclosure url=\"https://h/p\" sparkle:version=\"1\"/><![CDATA[\xff]]></item>"),
         AppcastError::malformedFeed},
    };
    for (const auto& c : cases) {
        const auto items = Appcast::parse(c.feed);
        ASSERT_FALSE(items.has_value()) << c.name;
        EXPECT_EQ(items.error(), c.error) << c.name;
    }
}

TEST(Appcast, ADoctypeWithoutEntitiesIsFine) {
    // A bare DOCTYPE, the predefined &amp; and a numeric character reference are accepted, so a
    // DOCTYPE by itself does not make a feed fail.
    const auto items = Appcast::parse(
        "<?xml version=\"1.0\"?><!DOCTYPE rss><rss><channel><item><title>a &amp; b &#65;"
        "</title><enclosure url=\"https://h/p\" sparkle:version=\"1\"/></item></channel></rss>");
    EXPECT_TRUE(items.has_value());
}

class Signature : public ::testing::Test {
  protected:
    TestKey key;
    // archive is declared before item, so it is built first; item's signature and length are made
    // from it, and the two members must keep this order.
    const std::string archive = testing::packageBytes(1000);
    AppcastItem item = key.item(archive, 142, "1.4.2", "https://h/p");
};

TEST_F(Signature, OnlyTheExactSignedBytesOfTheDeclaredLengthVerify) {
    struct Case {
        const char* name;
        std::string archive;
        AppcastItem item;
        bool verifies;
    };
    // Returns a copy of the signed item with one change, so each case differs from the valid one
    // in a single field.
    const auto with = [&](auto change) {
        AppcastItem changed = item;
        change(changed);
        return changed;
    };
    std::string flipped = archive;
    // Flips the lowest bit of byte 500, halfway through the 1000-byte package.
    flipped[500] ^= 1;
    // An empty archive with length 0 fails even with a matching signature of the empty bytes. The
    // signature text must be strict base64 of exactly 64 bytes, with no padding dropped and
    // nothing added.
    const Case cases[] = {
        {"the package", archive, item, true},
        {"one byte changed", flipped, item, false},
        {"declared one byte longer", archive, with([](AppcastItem& i) { ++i.length; }), false},
        {"one byte short", archive.substr(1), item, false},
        {"one byte long", archive + "x", item, false},
        {"length zero of an empty archive", "", with([&](AppcastItem& i) {
             i.length = 0;
             i.edSignature = key.sign("");
         }),
         false},
        {"negative length", archive, with([](AppcastItem& i) { i.length = -1000; }), false},
        {"no signature", archive, with([](AppcastItem& i) { i.edSignature.clear(); }), false},
        {"a line break after the signature", archive, with([](AppcastItem& i) { i.edSignature += "\n"; }),
         false},
        {"a space inside the signature", archive, with([](AppcastItem& i) { i.edSignature.insert(40, " "); }),
         false},
        {"no padding", archive, with([](AppcastItem& i) { i.edSignature.resize(86); }), false},
        {"63 bytes", archive, with([&](AppcastItem& i) {
             unsigned char raw[63] = {};
             i.edSignature = testing::base64(raw, sizeof raw);
         }),
         false},
        {"65 bytes", archive, with([&](AppcastItem& i) {
             unsigned char raw[65] = {};
             i.edSignature = testing::base64(raw, sizeof raw);
         }),
         false},
        {"URL-safe alphabet", archive, with([](AppcastItem& i) {
             // Swapping to the URL-safe alphabet leaves a signature without + or / unchanged, so
             // that case verifies only then; otherwise the swapped characters make it fail.
             for (char& c : i.edSignature) {
                 c = c == '+' ? '-' : c == '/' ? '_' : c;
             }
         }),
         item.edSignature.find_first_of("+/") == std::string::npos},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(AppcastSignature::verify(c.archive, c.item, key.key()), c.verifies) << c.name;
    }
}

TEST_F(Signature, AnotherKeyOrNoKeyVerifiesNothing) {
    TestKey other;
    // A key from another TestKey, and no key at all, both fail on a correctly signed item.
    EXPECT_FALSE(AppcastSignature::verify(archive, item, other.key()));
    EXPECT_FALSE(AppcastSignature::verify(archive, item, std::nullopt));
}

TEST_F(Signature, KeysDecodeOnlyFromStrictBase64OfAValidPoint) {
    // A decoded key equals the fixture's own, and its text form is 44 characters, the base64
    // length of 32 bytes.
    EXPECT_EQ(AppcastSignature::publicKey(key.publicBase64()), key.key());
    EXPECT_TRUE(key.key().has_value());
    EXPECT_EQ(key.publicBase64().size(), 44u);
    unsigned char zeros[32] = {};
    unsigned char longer[33] = {};
    // Each bad text must give no key at all, rather than a key that would only fail later in
    // verify.
    for (const std::string& bad : {std::string(), key.publicBase64() + "\n", key.publicBase64().substr(0, 43),
                                   testing::base64(zeros, 32) /* the identity: small order */,
                                   testing::base64(longer, 33), std::string("not base64 at all!!")}) {
        EXPECT_FALSE(AppcastSignature::publicKey(bad).has_value()) << bad;
    }
}

} // namespace
} // namespace wrenlings
