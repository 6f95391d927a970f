/*
 * Tests UpdateChecker's static rules first: version and build parsing, minimum-system comparison,
 * staging paths, names, status texts and os-release reading. It then runs whole checks against a
 * loopback HTTP server through CurlUpdateTransport. The Checker fixture gives each test a fresh
 * signing key, a temporary home holding the staging folder, and a source bound to the first
 * server. `offer` serves signed package bytes and `publish` serves the feed. Each test calls
 * `check` and then inspects the returned state, the staging folder's names and modes, and the
 * servers' request logs.
 */
#include "updates/UpdateChecker.h"
#include "updates/CurlUpdateTransport.h"

#include "LoopbackServer.h"
#include "TestSigning.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace wrenlings {
namespace {

using testing::LoopbackServer;
using testing::TempDir;
using testing::TestKey;

// A plain version is one or more digit groups joined by single dots, and leading zeros are
// accepted. Empty groups, suffixes, signs, letters, trailing spaces, commas and a non-ASCII
// character are all rejected.
TEST(UpdateCheckerRules, PlainVersions) {
    for (const char* plain : {"1", "1.4", "1.4.2", "01.4", "10.20.30.40"}) {
        EXPECT_TRUE(UpdateChecker::isPlainVersion(plain)) << plain;
    }
    for (const char* other : {"", "1..4", ".1", "1.", "1.5-beta", "v1", "+1", "1.4 ", "1,4", "\u0661"}) {
        EXPECT_FALSE(UpdateChecker::isPlainVersion(other)) << other;
    }
}

// The running system is fixed at 13.6.1, and each case states whether an item with that minimum
// may be installed on it.
TEST(UpdateCheckerRules, MinimumSystemVersions) {
    const OperatingSystemVersion system{13, 6, 1};
    struct Case {
        std::optional<std::string> minimum;
        bool runs;
    };
    for (const auto& c :
         {Case{std::nullopt, true}, Case{"14", false}, Case{"13.6", true}, Case{"13.6.1", true},
          Case{"13.6.2", false}, Case{"13.6.1.1", false}, Case{"", false}, Case{"...", false},
          Case{"13.x", false}, Case{"13..6", true}, Case{"+13.6", true}, Case{"-1", true},
          Case{"13.07", false}, Case{"12.99.99", true}, Case{"99999999999999999999", false}}) {
        EXPECT_EQ(UpdateChecker::runs(c.minimum, system), c.runs) << c.minimum.value_or("(none)");
    }
}

TEST(UpdateCheckerRules, RunningBuild) {
    struct Case {
        std::optional<std::string_view> text;
        std::optional<std::int64_t> release, development;
    };
    // Only digits are accepted, so "0142" reads as 142. Any other text, or no text at all, yields
    // no build in a release build and build 0 in a development build.
    for (const auto& c : {Case{"142", 142, 142}, Case{"0142", 142, 142}, Case{"1.4", std::nullopt, 0},
                          Case{"", std::nullopt, 0}, Case{std::nullopt, std::nullopt, 0},
                          Case{"1234567890123456789012345", std::nullopt, 0}, Case{"+5", std::nullopt, 0},
                          Case{" 5", std::nullopt, 0}}) {
        EXPECT_EQ(UpdateChecker::runningBuild(c.text, false), c.release) << c.text.value_or("(none)");
        EXPECT_EQ(UpdateChecker::runningBuild(c.text, true), c.development) << c.text.value_or("(none)");
    }
}

// A release build ignores WRENLINGS_HOME and uses HOME/.local/share. A development build expands a
// leading ~ of WRENLINGS_HOME against HOME. An empty override falls back to XDG_DATA_HOME, with
// Wrenlings/Updates appended.
TEST(UpdateCheckerRules, StagingFolderIgnoresTheDataFolderOverrideOfAReleaseBuild) {
    const FileStore::Environment env{{"HOME", "/home/ann"}, {"WRENLINGS_HOME", "~/dev"}};
    EXPECT_EQ(UpdateChecker::stagingDirectory(env, false), "/home/ann/.local/share/Wrenlings/Updates");
    EXPECT_EQ(UpdateChecker::stagingDirectory(env, true), "/home/ann/dev/Updates");
    EXPECT_EQ(UpdateChecker::stagingDirectory(
                  {{"HOME", "/home/ann"}, {"XDG_DATA_HOME", "/data"}, {"WRENLINGS_HOME", ""}}, true),
              "/data/Wrenlings/Updates");
}

// The package name comes from the build number and the download URL comes from the version string.
TEST(UpdateCheckerRules, NamesAddressesAndTexts) {
    EXPECT_EQ(UpdateChecker::packageName(142), "Wrenlings-142.deb");
    EXPECT_EQ(UpdateChecker::downloadURL("1.4.2"),
              "https://updates.wrenlings.example/downloads/Wrenlings-1.4.2.deb");
    // The item fields, in order, are version, build, URL, length, signature text and optional
    // minimum system version. The package path and the verification date follow the item.
    const StagedUpdate staged{{"1.5", 150, "https://h/p", 1, "s", std::nullopt}, "/x", Date{}};
    struct Case {
        UpdateState state;
        const char* text;
    };
    for (const auto& c : {Case{UpdateState::ready(staged), "Version 1.5 is ready to install."},
                          Case{UpdateState::failed(UpdateFailure::unreachable),
                               "The update couldn't be checked. Wrenlings will try again tomorrow."},
                          Case{UpdateState::failed(UpdateFailure::changedOnDisk),
                               "The update couldn't be checked. Wrenlings will try again tomorrow."},
                          Case{UpdateState::idle(), "Wrenlings checks for updates once a day."},
                          Case{UpdateState::checking(), "Checking for updates"},
                          Case{UpdateState::upToDate(), "Wrenlings is up to date."}}) {
        EXPECT_EQ(c.state.statusText(), c.text);
    }
    // Two failures share one status text, yet failed states still compare unequal when their
    // failure kinds differ.
    EXPECT_NE(UpdateState::failed(UpdateFailure::unreachable),
              UpdateState::failed(UpdateFailure::didNotVerify));
    EXPECT_EQ(name(UpdateFailure::didNotVerify), "didNotVerify");
}

// VERSION_ID may be double-quoted, single-quoted or bare, and missing components read as zero, so
// 22.04 gives {22, 4, 0}. A missing or non-numeric VERSION_ID gives all zeros.
TEST(UpdateCheckerRules, SystemVersionFromOsRelease) {
    TempDir dir;
    struct Case {
        const char* file;
        OperatingSystemVersion version;
    };
    for (const auto& c : {Case{"NAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n", {12, 0, 0}},
                          Case{"VERSION_ID=22.04\n", {22, 4, 0}}, Case{"VERSION_ID='1.2.3'", {1, 2, 3}},
                          Case{"NAME=sid\n", {0, 0, 0}}, Case{"VERSION_ID=rolling\n", {0, 0, 0}}}) {
        EXPECT_EQ(UpdateChecker::runningSystemVersion(dir.write("os-release", c.file)), c.version) << c.file;
    }
    EXPECT_EQ(UpdateChecker::runningSystemVersion(dir / "missing"), OperatingSystemVersion{});
}

// `server` is the trusted source. `elsewhere` is a second host whose request log must stay empty
// wherever a feed or item points at it.
class Checker : public ::testing::Test {
  protected:
    LoopbackServer server;
    LoopbackServer elsewhere;
    TestKey key;
    TempDir home;
    // This path matches the "Wrenlings/Updates/..." relative paths that the tests pass to
    // home.write and home.read.
    std::filesystem::path staging = home / "Wrenlings" / "Updates";
    // The source pins the scheme, host and port that the checker holds the chosen item's URL to.
    UpdateSource source{server.url("/appcast.xml"), "http", "127.0.0.1", server.port()};
    const Date now = Date::fromUnix(1'700'000'000);

    // The running system is 12.0.0, so a minimum of "13" is too high and "12.0" runs. The key is
    // optional so that a checker without a key can be built.
    UpdateChecker checker(std::optional<Ed25519PublicKey> publicKey) const {
        return UpdateChecker(source, {12, 0, 0}, std::make_shared<CurlUpdateTransport>(source), staging,
                             publicKey);
    }
    // The default current build of 142 means that only offered builds above 142 count as newer.
    UpdateState check(std::int64_t currentBuild = 142) const {
        return checker(key.key()).check(now, currentBuild);
    }

    // Serves a signed package for a build and yields its item.
    AppcastItem offer(std::int64_t build, std::string version, std::size_t size = 4096) const {
        // The seed depends on build % 7, so neighbouring builds get different bytes. Build 150
        // gives 150 % 7 = 3, so the seed is 'd'. Tests recompute the same expression to compare
        // the staged file.
        const std::string bytes = testing::packageBytes(size, static_cast<char>('a' + build % 7));
        const std::string path = "downloads/Wrenlings-" + version + ".deb";
        server.serve(path, bytes);
        // The item's length and signature describe exactly the bytes just served, so any later
        // change to the item or to the response breaks verification.
        return key.item(bytes, build, std::move(version), server.url("/" + path));
    }
    void publish(const std::vector<AppcastItem>& items) const {
        server.serve("appcast.xml", testing::feedOf(items));
    }

    std::vector<std::string> staged() const {
        std::vector<std::string> names;
        std::error_code ec;
        // The error_code overload turns a missing or unreadable staging folder into an empty list
        // instead of an exception.
        for (const auto& entry : std::filesystem::directory_iterator(staging, ec)) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }
    std::size_t downloads() const {
        // The server logs one line per request. Only package fetches start with "GET /downloads/",
        // so feed requests are not counted.
        const auto asked = server.requests();
        return static_cast<std::size_t>(
            std::count_if(asked.begin(), asked.end(),
                          [](const std::string& line) { return line.starts_with("GET /downloads/"); }));
    }
    static mode_t modeOf(const std::filesystem::path& path) {
        // If stat fails, the zero-initialised struct leaves the mode at 0, so a later comparison
        // fails instead of reading garbage.
        struct stat info {};
        ::stat(path.c_str(), &info);
        // The 07777 mask keeps the permission, setuid, setgid and sticky bits and drops the
        // file-type bits.
        return info.st_mode & 07777;
    }
};

TEST_F(Checker, StagesTheNewestSuitablePackage) {
    const auto item = offer(150, "1.5");
    // The feed is not in build order (149, 150, 148), so choosing 150 shows that the highest build
    // wins and not the first or last entry.
    publish({offer(149, "1.4.9"), item, offer(148, "1.4.8")});
    const auto state = check();
    ASSERT_EQ(state.kind(), UpdateState::Kind::ready);
    const StagedUpdate expected{item, staging / "Wrenlings-150.deb", now};
    EXPECT_EQ(*state.staged(), expected);
    EXPECT_EQ(home.read("Wrenlings/Updates/Wrenlings-150.deb"), testing::packageBytes(4096, 'a' + 150 % 7));
    // The staging folder is created as 0700 and the package is written as 0600.
    EXPECT_EQ(modeOf(staging), 0700u);
    EXPECT_EQ(modeOf(expected.package), 0600u);
    EXPECT_EQ(staged(), std::vector<std::string>{"Wrenlings-150.deb"});
    EXPECT_TRUE(UpdateChecker::stagedPackageIsIntact(expected, key.key()));
    EXPECT_EQ(server.requests().front(), "GET /appcast.xml Wrenlings");
}

TEST_F(Checker, NothingNewerEmptiesTheStagingFolder) {
    home.write("Wrenlings/Updates/Wrenlings-142.deb", "old");
    home.write("Wrenlings/Updates/notes.txt", "kept");
    // Build 142 equals the running build and "1.5-beta" is not a plain version, so neither is a
    // candidate. The old package is removed, notes.txt stays, and nothing is downloaded.
    publish({offer(142, "1.4.2"), offer(150, "1.5-beta")});
    EXPECT_EQ(check(), UpdateState::upToDate());
    EXPECT_EQ(staged(), std::vector<std::string>{"notes.txt"});
    EXPECT_EQ(downloads(), 0u);
}

TEST_F(Checker, SkipsItemsWithAnUnplainVersionOrATooHighMinimum) {
    auto tooNew = offer(152, "1.5.2");
    tooNew.minimumSystemVersion = "13";
    auto runs = offer(151, "1.5.1");
    runs.minimumSystemVersion = "12.0";
    // Build 153 is skipped for its version and 152 for its minimum of 13 against system 12.0.0.
    // Build 151 runs and outranks 149.
    publish({offer(153, "1.5.3-beta"), tooNew, runs, offer(149, "1.4.9")});
    const auto state = check();
    ASSERT_EQ(state.kind(), UpdateState::Kind::ready);
    EXPECT_EQ(state.staged()->item, runs);
}

TEST_F(Checker, OnlyTheChosenItemIsHeldToTheSource) {
    elsewhere.serve("p.deb", testing::packageBytes(4096, 'a' + 150 % 7));
    const auto home = offer(150, "1.5");
    auto foreign = home;
    foreign.url = elsewhere.url("/p.deb");
    publish({home, foreign});
    // Both items have build 150, so the first one in the feed is chosen. The foreign URL that
    // follows it is never checked or fetched.
    EXPECT_EQ(check().kind(), UpdateState::Kind::ready) << "equal builds: the first in the feed";

    publish({foreign, home});
    // When the foreign item comes first it is chosen, fails the source check, and leaves the
    // staging folder empty.
    EXPECT_EQ(check(), UpdateState::failed(UpdateFailure::untrustedSource));
    EXPECT_TRUE(staged().empty());
    auto relative = home;
    relative.url = "/downloads/Wrenlings-1.5.deb";
    // A relative URL also fails the source check. The check stops there instead of falling back to
    // build 149.
    publish({relative, offer(149, "1.4.9")});
    EXPECT_EQ(check(), UpdateState::failed(UpdateFailure::untrustedSource))
        << "an older candidate is not tried";
    EXPECT_TRUE(elsewhere.requests().empty());
}

TEST_F(Checker, ReusesAStagedPackageThatStillVerifies) {
    publish({offer(150, "1.5")});
    ASSERT_EQ(check().kind(), UpdateState::Kind::ready);
    // The folder is widened to 0755 so the next step can show whether a reused package rewrites
    // the folder mode.
    ASSERT_EQ(::chmod(staging.c_str(), 0755), 0);
    const Date later = now.adding(3600);
    const auto again = checker(key.key()).check(later, 142);
    ASSERT_EQ(again.kind(), UpdateState::Kind::ready);
    EXPECT_EQ(again.staged()->verifiedAt, later);
    EXPECT_EQ(downloads(), 1u) << "no second download";
    EXPECT_EQ(modeOf(staging), 0755u) << "a reused package leaves the folder as it is";

    // One byte changed on disk: downloaded again and replaced.
    std::string bytes = home.read("Wrenlings/Updates/Wrenlings-150.deb");
    // Flipping the low bit of one byte breaks the signature while keeping the length, so the
    // package must be fetched again.
    bytes[10] ^= 1;
    home.write("Wrenlings/Updates/Wrenlings-150.deb", bytes);
    ASSERT_EQ(check().kind(), UpdateState::Kind::ready);
    EXPECT_EQ(downloads(), 2u);
    EXPECT_EQ(home.read("Wrenlings/Updates/Wrenlings-150.deb"), testing::packageBytes(4096, 'a' + 150 % 7));
    // The replacement download recreates the folder with 0700.
    EXPECT_EQ(modeOf(staging), 0700u);
}

TEST_F(Checker, KeepsExactlyOneStagedPackage) {
    home.write("Wrenlings/Updates/Wrenlings-149.deb", "older");
    home.write("Wrenlings/Updates/Wrenlings-notes.txt", "notes");
    home.write("Wrenlings/Updates/Other-1.deb", "other");
    // This path makes a directory named Wrenlings-148.deb. It is expected to disappear along with
    // Wrenlings-149.deb. Wrenlings-notes.txt and Other-1.deb are expected to stay.
    home.write("Wrenlings/Updates/Wrenlings-148.deb/inside", "a folder of that name");
    publish({offer(150, "1.5")});
    ASSERT_EQ(check().kind(), UpdateState::Kind::ready);
    EXPECT_EQ(staged(),
              (std::vector<std::string>{"Other-1.deb", "Wrenlings-150.deb", "Wrenlings-notes.txt"}));
}

// Each case alters the item or the server's rules for the package path. It names the expected
// failure and how many package requests the check should make. A length of zero or a length over
// the cap is refused before any download.
TEST_F(Checker, BadPackagesAreNeverStaged) {
    home.write("Wrenlings/Updates/Wrenlings-149.deb", "older");
    struct Case {
        const char* name;
        std::function<AppcastItem(AppcastItem)> change;
        std::string rules;
        UpdateFailure failure;
        std::size_t downloads;
    };
    // This is the path that `offer` serves for version 1.5, so the rules below apply to that
    // package's URL.
    const std::string path = "/downloads/Wrenlings-1.5.deb";
    const Case cases[] = {
        {"length zero",
         [](AppcastItem i) {
             i.length = 0;
             return i;
         },
         "{}", UpdateFailure::didNotVerify, 0},
        {"length over the cap",
         [](AppcastItem i) {
             // One byte over packageLimit is enough to be refused without a request.
             i.length = UpdateChecker::packageLimit + 1;
             return i;
         },
         "{}", UpdateFailure::didNotVerify, 0},
        {"bad signature",
         [&](AppcastItem i) {
             // The signature is valid under the test key but covers other bytes, so it fails only
             // after the download.
             i.edSignature = key.sign("something else");
             return i;
         },
         "{}", UpdateFailure::didNotVerify, 1},
        {"one byte long", [](AppcastItem i) { return i; }, R"({")" + path + R"(": {"extra": 1}})",
         UpdateFailure::didNotVerify, 1},
        {"one byte short",
         [](AppcastItem i) {
             // The item now claims one byte more than the server sends.
             ++i.length;
             return i;
         },
         "{}", UpdateFailure::didNotVerify, 1},
        {"missing", [](AppcastItem i) { return i; }, R"({")" + path + R"(": {"status": 404}})",
         UpdateFailure::unreachable, 1},
        {"redirected elsewhere", [](AppcastItem i) { return i; },
         R"({")" + path + R"(": {"redirect": "http://localhost:1/p.deb"}})", UpdateFailure::untrustedSource,
         1},
    };
    for (const auto& c : cases) {
        server.setRules(c.rules);
        // The server's log grows across cases, so each case counts only the requests made since it
        // began.
        const std::size_t before = downloads();
        publish({c.change(offer(150, "1.5"))});
        EXPECT_EQ(check(), UpdateState::failed(c.failure)) << c.name;
        EXPECT_EQ(downloads() - before, c.downloads) << c.name;
        // Every failure also empties the folder of packages. The stale build-149 file is rewritten
        // before the next case so that each case proves the cleanup again.
        EXPECT_TRUE(staged().empty()) << c.name << ": the folder is emptied of packages";
        home.write("Wrenlings/Updates/Wrenlings-149.deb", "older");
    }
}

TEST_F(Checker, BadFeedsFailWithTheirKind) {
    const auto item = offer(150, "1.5");
    std::string huge = testing::feedOf({item});
    // The offset 9 is the length of "<channel>". Spaces are inserted just after it so the feed
    // becomes exactly feedLimit + 1 bytes: a feed of N bytes receives feedLimit + 1 - N spaces.
    huge.insert(huge.find("<channel>") + 9, std::string(UpdateChecker::feedLimit + 1 - huge.size(), ' '));
    ASSERT_EQ(huge.size(), static_cast<std::size_t>(UpdateChecker::feedLimit) + 1);
    std::string fits = huge;
    // Removing one padding space makes `fits` exactly feedLimit bytes, which must still be
    // accepted.
    fits.erase(fits.find("<channel>") + 9, 1);
    const std::string whole = testing::feedOf({item, offer(149, "1.4.9"), offer(148, "1.4.8")});
    struct Case {
        const char* name;
        std::string feed;
        std::string rules;
        UpdateState state;
    };
    // Only the exact-limit feed is expected to stage a package. An oversized feed fails as
    // didNotVerify. A 404, a truncated feed, items without builds and a DTD declaring entities
    // fail as unreachable. A redirect to another host fails as untrustedSource.
    const Case cases[] = {
        {"exactly the limit", fits, "{}", UpdateState::ready({item, staging / "Wrenlings-150.deb", now})},
        {"one byte over the limit", huge, "{}", UpdateState::failed(UpdateFailure::didNotVerify)},
        {"not found", whole, R"({"/appcast.xml": {"status": 404}})",
         UpdateState::failed(UpdateFailure::unreachable)},
        {"redirected to another host", whole,
         R"({"/appcast.xml": {"redirect": ")" + elsewhere.url("/appcast.xml") + "\"}}",
         UpdateState::failed(UpdateFailure::untrustedSource)},
        {"cut off", whole.substr(0, whole.find("Wrenlings-1.4.8")), "{}",
         UpdateState::failed(UpdateFailure::unreachable)},
        {"no builds", "<rss><channel><item><enclosure url=\"" + item.url + "\"/></item></channel></rss>",
         "{}", UpdateState::failed(UpdateFailure::unreachable)},
        {"entities",
         "<?xml version=\"1.0\"?><!DOCTYPE rss [<!ENTITY a \"aaaaaaaaaaaaaaaa\"><!ENTITY b "
         "\"&a;&a;&a;&a;&a;&a;&a;\">]>"
         "<rss><channel><item><title>&b;&b;</title><enclosure url=\"" +
             item.url + "\" sparkle:version=\"150\"/></item></channel></rss>",
         "{}", UpdateState::failed(UpdateFailure::unreachable)},
    };
    for (const auto& c : cases) {
        server.setRules(c.rules);
        server.serve("appcast.xml", c.feed);
        EXPECT_EQ(check(), c.state) << c.name;
    }
    // The redirect case never fetches from the other host.
    EXPECT_TRUE(elsewhere.requests().empty());
}

TEST_F(Checker, WithoutAKeyNothingIsEverStaged) {
    publish({offer(150, "1.5")});
    // Without a key the package is still downloaded once, but it can never verify and nothing is
    // staged.
    EXPECT_EQ(checker(std::nullopt).check(now, 142), UpdateState::failed(UpdateFailure::didNotVerify));
    EXPECT_EQ(downloads(), 1u);
    EXPECT_TRUE(staged().empty());
}

TEST_F(Checker, AFileWhereTheFolderShouldBe) {
    // A regular file occupies the staging folder's path.
    home.write("Wrenlings/Updates", "not a folder");
    publish({offer(150, "1.5")});
    // The download succeeds and verifies first. Writing then fails and is reported as unreachable,
    // and the file at that path is left unchanged.
    EXPECT_EQ(check(), UpdateState::failed(UpdateFailure::unreachable));
    EXPECT_EQ(downloads(), 1u) << "verified first, then the write fails";
    EXPECT_EQ(home.read("Wrenlings/Updates"), "not a folder");
}

TEST_F(Checker, AnUnreachableHostFailsAndCleansUp) {
    home.write("Wrenlings/Updates/Wrenlings-150.deb", "staged before");
    // This source points at port 1 on the loopback address, where the test expects nothing to
    // answer.
    const UpdateSource closed{"http://127.0.0.1:1/appcast.xml", "http", "127.0.0.1", 1};
    UpdateChecker offline(closed, {12, 0, 0}, std::make_shared<CurlUpdateTransport>(closed), staging,
                          key.key());
    EXPECT_EQ(offline.check(now, 142), UpdateState::failed(UpdateFailure::unreachable));
    // A package staged before the check is removed even though the feed could not be fetched.
    EXPECT_TRUE(staged().empty());
}

} // namespace
} // namespace wrenlings
