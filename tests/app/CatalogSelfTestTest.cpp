/*
 * Tests CatalogSelfTest::run, which installs every catalog character into a throw-away or a kept
 * home folder. It prints one JSON summary line, writes diagnostics and returns 0 on success or 1
 * on any failure. The fixture points the run at its own test server and collects the output and
 * diagnostics of each run separately.
 */
#include "Wrenlings/CatalogSelfTest.h"

#include "LogLines.h"
#include "SignedCatalog.h"
#include "TestServer.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

namespace {

using namespace wrenlings;
using wrenlings::testing::KeyPair;
using wrenlings::testing::LogLines;
using wrenlings::testing::SignedCatalog;
using wrenlings::testing::TempDir;
using wrenlings::testing::TestServer;

class SelfTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(server.running()); }

    // The catalog URL is always set here, so a caller's environment cannot point the run
    // elsewhere; output and diagnostics are cleared so each run's lines stand alone.
    int run(FileStore::Environment environment = {}) {
        environment["WRENLINGS_CATALOG_URL"] = server.url("/catalog/");
        output.clear();
        diagnostics.clear();
        return CatalogSelfTest::run(
            environment, key, [&](std::string_view line) { output.emplace_back(line); },
            diagnostics.function(), options);
    }

    // Members initialize in declaration order: catalog and server need dir, and key needs catalog,
    // so reordering them would use members not yet built.
    TempDir dir;
    SignedCatalog catalog{dir / "server"};
    TestServer server{dir / "server", dir / "work"};
    std::string key = catalog.keys.publicKeyBase64();
    // The moments file, a temporary directory under dir/tmp, and a deadline of 60 seconds.
    CatalogSelfTest::Options options{SignedCatalog::momentsFile(), dir / "tmp", std::chrono::seconds(60)};
    std::vector<std::string> output;
    LogLines diagnostics;
};

TEST_F(SelfTest, InstallsEveryCharacterIntoAThrowAwayFolder) {
    std::filesystem::create_directories(dir / "tmp");
    catalog.add("bo");
    catalog.add("cy", "2.1", true);
    catalog.add("fox");
    catalog.publish();
    EXPECT_EQ(run(), 0);
    // All three published characters were installed, so the catalog and installed counts are both
    // 3.
    EXPECT_EQ(output, std::vector<std::string>{R"({"catalog":3,"installed":3,"rejected":0})"});
    const auto lines = diagnostics.lines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], "catalog: " + server.url("/catalog/"));
    EXPECT_TRUE(lines[1].starts_with("home: " + (dir / "tmp").string() + "/wrenlings-catalog-selftest-"))
        << lines[1];
    // The home line is the prefix, the tmp path, a slash, the folder prefix and a 36-character
    // suffix, with nothing after it.
    EXPECT_EQ(lines[1].size(), std::string("home: ").size() + (dir / "tmp").string().size() + 1 +
                                   std::string("wrenlings-catalog-selftest-").size() + 36);
    EXPECT_EQ(lines.size(), 2u) << ::testing::PrintToString(lines);
    EXPECT_TRUE(dir.list("tmp").empty()) << "the throw-away folder is removed";

    // An empty WRENLINGS_HOME counts as unset.
    EXPECT_EQ(run({{"WRENLINGS_HOME", ""}}), 0);
    EXPECT_TRUE(dir.list("tmp").empty());
}

TEST_F(SelfTest, AKeptDataFolderStaysAndItsPacksTakePart) {
    catalog.add("bo");
    catalog.publish();
    // WRENLINGS_HOME names a folder that is kept, so its Packs folder still holds bo after the
    // run.
    const FileStore::Environment environment{{"WRENLINGS_HOME", (dir / "home").string()}};
    EXPECT_EQ(run(environment), 0);
    EXPECT_EQ(dir.list("home/Packs"), std::vector<std::string>{"bo"});
    // A pack left from before that no longer loads is reported; the catalog's own characters decide.
    dir.write("home/Packs/zed/1.0/pack.json", "{");
    EXPECT_EQ(run(environment), 0);
    EXPECT_EQ(output, std::vector<std::string>{R"({"catalog":1,"installed":1,"rejected":0})"});
    // The leftover zed pack is reported as invalid, yet the run still returns 0 because only the
    // catalog's own characters count.
    EXPECT_TRUE(diagnostics.contains(R"(catalog self-test: 1 of 2 installed packs load; invalid: ["zed"])"));
}

TEST_F(SelfTest, ARejectedCharacterFailsTheCheckButNotTheOthers) {
    catalog.add("bo");
    catalog.add("fox");
    catalog.add("zed");
    catalog.publish();
    dir.write("server/catalog/packs/fox/1.0/atlas.png", "wrong");
    server.setRules(R"({"/catalog/packs/zed/1.0/pack.json": {"statuses": [404]}})");
    options.temporaryDirectory = dir.path();
    // Of three characters, fox's tampered atlas is rejected and zed's 404 leaves it not installed,
    // so only bo counts as installed and the run returns 1; zed appears in neither count.
    EXPECT_EQ(run(), 1);
    EXPECT_EQ(output, std::vector<std::string>{R"({"catalog":3,"installed":1,"rejected":1})"});
    EXPECT_TRUE(
        diagnostics.contains("catalog self-test: fox 1.0 rejected: atlas.png does not match the catalog"));
    EXPECT_TRUE(diagnostics.contains("catalog self-test: zed 1.0 not installed: network(\"status(404, "
                                     "\\\"packs/zed/1.0/pack.json\\\")\")"));
}

TEST_F(SelfTest, FailuresBeforeAnyCharacter) {
    // The throw-away folders go straight under dir, so the final listing shows whether each one
    // was removed.
    options.temporaryDirectory = dir.path();
    struct Case {
        std::string name;
        std::function<void()> arrange;
        std::string report;
        std::string line;
    };
    // Cases run in order against the same fixture and each builds on the state the one before
    // left; "no key" keeps the index published earlier, and the next case restores the real key.
    const std::vector<Case> cases = {
        {"no index", [] {}, R"({"catalog":0,"installed":0,"rejected":0})",
         "catalog self-test: the index could not be fetched: status(404, \"index.json\")"},
        {"another key",
         [&] {
             catalog.add("bo");
             catalog.publish();
             // A freshly made key pair, whose public key cannot verify the index's signature.
             key = KeyPair().publicKeyBase64();
         },
         R"({"catalog":0,"installed":0,"rejected":1})",
         "catalog self-test: index.json rejected: its signature does not verify with the shipped key"},
        {"no key", [&] { key = ""; }, R"({"catalog":0,"installed":0,"rejected":1})",
         "catalog self-test: index.json rejected: its signature does not verify with the shipped key"},
        {"a signed index of another format",
         [&] {
             key = catalog.keys.publicKeyBase64();
             catalog.publishIndex(R"({"format": 2})");
         },
         R"({"catalog":0,"installed":0,"rejected":1})",
         "catalog self-test: the service did not take the index (failed(\"Couldn't check the "
         "characters.\"))"},
        {"no characters",
         [&] {
             // With no packs, the republished index lists no characters, and the run still returns
             // 1.
             catalog.packs.clear();
             catalog.publish();
         },
         R"({"catalog":0,"installed":0,"rejected":0})", ""},
        {"no moments catalog", [&] { options.moments = dir / "missing.json"; },
         R"({"catalog":0,"installed":0,"rejected":0})",
         "catalog self-test: the bundled moment catalog could not be read: "},
    };
    for (const auto& c : cases) {
        c.arrange();
        EXPECT_EQ(run(), 1) << c.name;
        EXPECT_EQ(output, std::vector<std::string>{c.report}) << c.name;
        // An empty line means the case checks the return value and report only.
        if (!c.line.empty()) {
            EXPECT_TRUE(diagnostics.contains(c.line))
                << c.name << ": " << ::testing::PrintToString(diagnostics.lines());
        }
    }
    // Only the server and work folders remain, so every throw-away folder was removed, whichever
    // way the run failed.
    EXPECT_EQ(dir.list(), (std::vector<std::string>{"server", "work"})) << "every throw-away folder is gone";
}

TEST_F(SelfTest, GivesUpAtTheDeadlineAndCleansUp) {
    catalog.add("bo");
    catalog.publish();
    // The index request never answers, so the 500 ms deadline ends the run before any character is
    // counted.
    server.setRules(R"({"/catalog/index.json": {"hang": true}})");
    options.temporaryDirectory = dir.path();
    options.deadline = std::chrono::milliseconds(500);
    EXPECT_EQ(run(), 1);
    EXPECT_EQ(output, std::vector<std::string>{R"({"catalog":0,"installed":0,"rejected":0})"});
    EXPECT_EQ(diagnostics.lines().back(), "catalog self-test: timed out");
    EXPECT_EQ(dir.list(), (std::vector<std::string>{"server", "work"}));
}

} // namespace
