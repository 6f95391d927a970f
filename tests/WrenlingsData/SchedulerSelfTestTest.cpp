/*
 * Exercises the scheduler self-test entry point. It reads a mode from an environment map and a
 * resources folder, sends one JSON report line and any diagnostic lines to two callbacks, and
 * returns an optional exit status. runSelfTest collects both streams and the status into a
 * Captured, and runMode adds the mode variable and a fixed HOME. Mode "1" checks a data tree as it
 * is. Mode "fixture" also writes a broken copy of the first pack under the temporary directory and
 * must remove it afterwards. ScopedTemporaryDirectory points TMPDIR at a test-owned folder so
 * anything left behind can be seen.
 */
#include "WrenlingsData/SchedulerSelfTest.h"
#include "WrenlingsCore/Json.h"
#include "WrenlingsCore/SimulatedDay.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

using namespace wrenlings;
namespace fs = std::filesystem;

namespace {

// The bundled data tree; its visible Packs subfolders give the pack count the report must show.
const fs::path builtIn = fs::path(WRENLINGS_BUNDLE_DIR) / "Resources";
// Each subfolder here is a data tree that FailingTrees expects the self-test to reject.
const fs::path fixtures = fs::path(WRENLINGS_FIXTURES_DIR) / "selftest";

// status stays empty when the self-test declines to run, which is distinct from a run that returns
// 0.
struct Captured {
    std::vector<std::string> output;
    std::vector<std::string> diagnostics;
    std::optional<std::int32_t> status;
};

// Both lambdas capture c by reference and append in the order the self-test emits, so c holds
// every line once run returns.
Captured runSelfTest(const std::map<std::string, std::string>& environment, const fs::path& resources) {
    Captured c;
    c.status = SelfTest::run(
        environment, resources, [&](std::string_view s) { c.output.emplace_back(s); },
        [&](std::string_view s) { c.diagnostics.emplace_back(s); });
    return c;
}

// Fixing HOME gives every run the same environment whatever the machine's own home is.
Captured runMode(const std::string& mode, const fs::path& resources) {
    return runSelfTest({{"WRENLINGS_SELFTEST", mode}, {"HOME", "/nowhere"}}, resources);
}

// True if any line contains text as a substring; an empty vector gives false.
bool mentions(const std::vector<std::string>& lines, std::string_view text) {
    for (const auto& line : lines) {
        if (line.find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// Adding the bool counts one per visible folder: folders a, b and .hidden plus a file x give 2.
std::size_t builtInPackCount() {
    std::size_t count = 0;
    for (const auto& entry : fs::directory_iterator(builtIn / "Packs")) {
        count += entry.is_directory() && entry.path().filename().string().front() != '.';
    }
    return count;
}

// Binary mode keeps the bytes as they are on disk, so a parsed copy can be compared with its
// source.
std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Points the temporary directory at a folder of the test's own for the length of a test.
struct ScopedTemporaryDirectory {
    std::string saved;
    // Tells an unset TMPDIR from an empty one, so the destructor can unset it rather than set it
    // to an empty value.
    bool had = false;
    explicit ScopedTemporaryDirectory(const fs::path& folder) {
        if (const char* old = std::getenv("TMPDIR")) {
            saved = old;
            had = true;
        }
        ::setenv("TMPDIR", folder.c_str(), 1);
    }
    // Puts TMPDIR back exactly as it was, so the redirection never leaks into later tests.
    ~ScopedTemporaryDirectory() {
        if (had) {
            ::setenv("TMPDIR", saved.c_str(), 1);
        } else {
            ::unsetenv("TMPDIR");
        }
    }
};

} // namespace

// Without WRENLINGS_SELFTEST, run returns no status and emits nothing; the overload without
// resources gets FAIL callbacks to prove it writes no line.
TEST(SchedulerSelfTest, NoVariableMeansNoSelfTest) {
    for (const auto& environment : std::vector<std::map<std::string, std::string>>{{}, {{"HOME", "/root"}}}) {
        const Captured c = runSelfTest(environment, builtIn);
        EXPECT_FALSE(c.status);
        EXPECT_TRUE(c.output.empty());
        EXPECT_TRUE(c.diagnostics.empty());
    }
    EXPECT_FALSE(SelfTest::run(
        {}, [](std::string_view) { FAIL(); }, [](std::string_view) { FAIL(); }));
}

TEST(SchedulerSelfTest, ModesMustMatchExactly) {
    // Each value is close to a valid mode (wrong case, padding, empty, other truthy words). Each
    // must give status 2 and exactly one diagnostic that echoes the value.
    for (const std::string mode : {"", "catalog", "Fixture", " 1", "1 ", "2", "true"}) {
        const Captured c = runMode(mode, builtIn);
        EXPECT_EQ(c.status, 2) << mode;
        EXPECT_TRUE(c.output.empty()) << mode;
        EXPECT_EQ(c.diagnostics,
                  std::vector<std::string>{"WRENLINGS_SELFTEST must be 1, fixture or catalog, not " + mode});
    }
}

// Mode 1 on the bundled data must report every visible pack, none invalid, as one line with no
// spaces, and name the data folder first.
TEST(SchedulerSelfTest, BuiltInDataPasses) {
    wrenlings::testing::TempDir temporary;
    ScopedTemporaryDirectory scope(temporary.path());
    const auto packs = builtInPackCount();
    ASSERT_GT(packs, 0u);

    const Captured one = runMode("1", builtIn);
    EXPECT_EQ(one.status, 0);
    ASSERT_EQ(one.output.size(), 1u);
    EXPECT_EQ(one.output[0].find("{\"packs\":" + std::to_string(packs) + ",\"invalid\":0,\"visits\":"), 0u)
        << one.output[0];
    EXPECT_EQ(one.output[0].find(' '), std::string::npos);
    EXPECT_EQ(one.diagnostics.front(), "data: " + builtIn.string());

    const Captured fixture = runMode("fixture", builtIn);
    EXPECT_EQ(fixture.status, 0);
    ASSERT_EQ(fixture.output.size(), 1u);
    // The broken copy is the only difference.
    std::string expected = one.output[0];
    // 11 is the length of "invalid":0. The fixture line must equal mode 1's line with only that
    // count raised to 1, so the broken pack changes neither visits nor hello.
    expected.replace(expected.find("\"invalid\":0"), 11, "\"invalid\":1");
    EXPECT_EQ(fixture.output[0], expected);
    EXPECT_TRUE(mentions(fixture.diagnostics, "selftest-broken"));
    // The fixture run must delete its broken-pack folder from the redirected TMPDIR.
    EXPECT_TRUE(temporary.list().empty()) << "the fixture folder was left behind";
}

TEST(SchedulerSelfTest, FailingTrees) {
    wrenlings::testing::TempDir temporary;
    ScopedTemporaryDirectory scope(temporary.path());
    // The report for a run where nothing was loaded, with hello as null.
    const std::string zeros = R"({"packs":0,"invalid":0,"visits":0,"hello":null})";
    // A mode-1 run on a tree it can read still reports zeros, but fails. When fixture mode cannot
    // write the broken pack, it stops with no report line at all.
    const struct {
        const char* tree;
        const char* mode;
        std::optional<std::string> report; // absent: no report line at all
        const char* diagnostic;
    } cases[] = {
        {"no-catalog", "1", zeros, "the catalog could not be read: "},
        {"no-catalog", "fixture", zeros, "the catalog could not be read: "},
        {"bad-catalog", "1", zeros, "the catalog could not be read: "},
        {"hidden-packs-only", "1", R"({"packs":0,"invalid":0,"visits":0,"hello":null})", "data: "},
        {"hidden-packs-only", "fixture", std::nullopt, "the broken fixture pack could not be written: "},
        {"file-first", "fixture", std::nullopt, "the broken fixture pack could not be written: "},
        {"no-packs", "1", R"({"packs":0,"invalid":0,"visits":0,"hello":null})", "data: "},
        {"no-packs", "fixture", std::nullopt, "the broken fixture pack could not be written: "},
    };
    // Every tree fails with status 1 and still names its data folder in the first diagnostic, even
    // when the catalog is missing.
    for (const auto& c : cases) {
        const Captured r = runMode(c.mode, fixtures / c.tree);
        EXPECT_EQ(r.status, 1) << c.tree << " " << c.mode;
        if (c.report) {
            EXPECT_EQ(r.output, std::vector<std::string>{*c.report}) << c.tree << " " << c.mode;
        } else {
            EXPECT_TRUE(r.output.empty()) << c.tree << " " << c.mode;
        }
        ASSERT_FALSE(r.diagnostics.empty());
        EXPECT_EQ(r.diagnostics.front(), "data: " + (fixtures / c.tree).string());
        EXPECT_TRUE(mentions(r.diagnostics, c.diagnostic)) << c.tree << " " << c.mode;
    }
    // No case, failing or not, may leave a fixture folder in TMPDIR.
    EXPECT_TRUE(temporary.list().empty());
}

// A tree whose first entry is not a readable pack counts zero packs but a nonzero invalid count,
// so the entry is tallied as invalid, not dropped.
TEST(SchedulerSelfTest, InvalidPackFailsModeOne) {
    const Captured r = runMode("1", fixtures / "file-first");
    EXPECT_EQ(r.status, 1);
    ASSERT_EQ(r.output.size(), 1u);
    EXPECT_EQ(r.output[0].find(R"({"packs":0,"invalid":)"), 0u);
    EXPECT_EQ(r.output[0].find(R"({"packs":0,"invalid":0)"), std::string::npos);
}

// Rewrites the copied catalog so hello's rule allows only hours 0 and 1; the simulated day then
// reports hello as null and the run fails.
TEST(SchedulerSelfTest, DayWithoutHelloFails) {
    wrenlings::testing::TempDir tree;
    fs::copy(builtIn, tree.path(), fs::copy_options::recursive);
    auto catalog = json::parse(readAll(tree / "moments.json"));
    ASSERT_TRUE(catalog);
    (*catalog)["universal"]["hello"]["rule"] = json::Value::object();
    (*catalog)["universal"]["hello"]["rule"]["hours"] = json::Value::array({0, 1});
    const auto bytes = json::write(*catalog);
    ASSERT_TRUE(bytes);
    tree.write("moments.json", *bytes);

    const Captured r = runMode("1", tree.path());
    EXPECT_EQ(r.status, 1);
    ASSERT_EQ(r.output.size(), 1u);
    EXPECT_NE(r.output[0].find(R"("hello":null})"), std::string::npos) << r.output[0];
}

// The broken pack goes into a new folder directly under the given temporary path, named with the
// prefix plus 36 more characters.
TEST(SchedulerSelfTest, BrokenPackIsTheFirstPackUnderAnotherId) {
    wrenlings::testing::TempDir temporary;
    const auto folder = SelfTest::writeBrokenPack(builtIn, temporary.path());
    ASSERT_TRUE(folder) << folder.error();
    EXPECT_EQ(folder->parent_path(), temporary.path());
    EXPECT_EQ(folder->filename().string().rfind("wrenlings-selftest-", 0), 0u);
    EXPECT_EQ(folder->filename().string().size(), std::string("wrenlings-selftest-").size() + 36);

    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(builtIn / "Packs")) {
        names.push_back(entry.path().filename().string());
    }
    // With hidden entries dropped and the rest sorted, names.front() is the first pack by name,
    // the one the copy must come from.
    std::erase_if(names, [](const std::string& n) { return n.front() == '.'; });
    std::sort(names.begin(), names.end());

    std::vector<std::string> written;
    for (const auto& entry : fs::recursive_directory_iterator(*folder)) {
        written.push_back(fs::relative(entry.path(), *folder).string());
    }
    std::sort(written.begin(), written.end());
    // The folder holds only the pack folder and its pack.json; no other file of the source pack is
    // copied.
    EXPECT_EQ(written, (std::vector<std::string>{"selftest-broken", "selftest-broken/pack.json"}));

    auto copy = json::parse(readAll(*folder / "selftest-broken" / "pack.json"));
    auto source = json::parse(readAll(builtIn / "Packs" / names.front() / "pack.json"));
    ASSERT_TRUE(copy && source);
    EXPECT_EQ((*copy)["id"], "selftest-broken");
    (*copy)["id"] = (*source)["id"];
    EXPECT_EQ(*copy, *source);
}

TEST(SchedulerSelfTest, FirstEntryThatIsNotAFileIsAReadError) {
    // A pipe or a folder under the name "pack.json" must fail the fixture, not hang or crash it.
    const struct {
        const char* name;
        void (*make)(const fs::path&);
    } cases[] = {
        {"pipe", [](const fs::path& file) { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }},
        {"folder", [](const fs::path& file) { fs::create_directory(file); }},
    };
    for (const auto& c : cases) {
        wrenlings::testing::TempDir tree;
        wrenlings::testing::TempDir temporary;
        // A tree with one pack, aaa, whose pack.json is not a regular file. The error must name
        // pack.json and leave the temporary folder empty.
        fs::create_directories(tree / "Packs" / "aaa");
        c.make(tree / "Packs" / "aaa" / "pack.json");
        const auto folder = SelfTest::writeBrokenPack(tree.path(), temporary.path());
        ASSERT_FALSE(folder) << c.name;
        EXPECT_NE(folder.error().find("pack.json"), std::string::npos) << c.name << ": " << folder.error();
        EXPECT_TRUE(temporary.list().empty()) << c.name;
    }
}

TEST(SchedulerSelfTest, MissingTemporaryDirectoryIsMade) {
    wrenlings::testing::TempDir temporary;
    // Two missing levels: fixture mode must create both, then remove only its own folder inside
    // them.
    const fs::path missing = temporary / "not" / "yet";
    ScopedTemporaryDirectory scope(missing);
    const Captured r = runMode("fixture", builtIn);
    EXPECT_EQ(r.status, 0);
    ASSERT_EQ(r.output.size(), 1u);
    EXPECT_NE(r.output[0].find(R"("invalid":1,)"), std::string::npos) << r.output[0];
    EXPECT_TRUE(fs::is_directory(missing));
    EXPECT_TRUE(temporary.list("not/yet").empty()) << "the fixture folder was left behind";
}

// Fields print in the order packs, invalid, visits, hello, with no spaces; a missing hello prints
// as null.
TEST(SchedulerSelfTest, ReportLine) {
    EXPECT_EQ((SelfTest::Report{10, 1, 19, "08:55"}.json()),
              R"({"packs":10,"invalid":1,"visits":19,"hello":"08:55"})");
    EXPECT_EQ((SelfTest::Report{0, 0, 0, std::nullopt}.json()),
              R"({"packs":0,"invalid":0,"visits":0,"hello":null})");
}

// Hours and minutes are zero-padded and seconds are cut, not rounded: 23:59:59 gives "23:59",
// never "00:00".
TEST(SchedulerSelfTest, ClockDropsSeconds) {
    EXPECT_EQ(SelfTest::clock(AcceptanceDay::at(8, 55, 30), AcceptanceDay::calendar()), "08:55");
    EXPECT_EQ(SelfTest::clock(AcceptanceDay::at(23, 59, 59), AcceptanceDay::calendar()), "23:59");
    EXPECT_EQ(SelfTest::clock(AcceptanceDay::at(0, 0, 0), AcceptanceDay::calendar()), "00:00");
}
