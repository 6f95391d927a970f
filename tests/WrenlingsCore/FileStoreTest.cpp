/*
 * Tests FileStore, which keeps JSON files for crew, settings and scheduler state in one data
 * folder. load returns the given default when a file is missing, and moves an unreadable file
 * aside under a ".corrupt-<seconds>" name, logging one line. save writes through symlinks with
 * private permissions and keeps the old file when writing fails. checkReadable tells a first run
 * apart from a folder that exists but can't be used, and directory resolves the folder from
 * environment variables. The fixture injects the log sink and the clock, so backup names and
 * messages are exact.
 */
#include "WrenlingsCore/FileStore.h"

#include "WrenlingsCore/Crew.h"
#include "WrenlingsCore/SchedulerState.h"
#include "WrenlingsCore/Settings.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <functional>
#include <limits>

using namespace wrenlings;
using wrenlings::testing::TempDir;

namespace {

// 2024-03-05 12:00:00 UTC.
constexpr double fixedUnix = 1'709'640'000;

// Each test gets its own temporary folder, with the store at temp/data, and lines collects every
// log line so tests can count them.
struct StoreFixture : ::testing::Test {
    TempDir temp;
    std::vector<std::string> lines;
    FileStore store{temp.path() / "data"};

    void SetUp() override {
        store.log = [this](std::string_view line) { lines.emplace_back(line); };
        store.now = [] { return Date::fromUnix(fixedUnix); };
        // The folder exists before each test, so load tests start from an empty data folder rather
        // than a missing one.
        std::filesystem::create_directories(store.directory());
    }
    // Takes a name relative to the data folder and returns the full path of the written file.
    std::string write(std::string_view name, std::string_view bytes) {
        return temp.write(std::string("data/") + std::string(name), bytes).string();
    }
    std::vector<std::string> names() const { return temp.list("data"); }
};

using FileStoreTest = StoreFixture;

// A missing file is a normal first run: load creates no file and logs nothing.
TEST_F(FileStoreTest, MissingFileGivesTheDefaultSilently) {
    const Crew crew = store.load(FileStore::crewFile, Crew{});
    EXPECT_EQ(crew, Crew{});
    EXPECT_TRUE(names().empty());
    EXPECT_TRUE(lines.empty());
}

// An absent folder, an empty folder, or a data file reached through a working link count as
// usable. Every other case must fail with text naming both the specific problem and the folder
// path: a file in the folder's place, a folder path beneath a file, a dangling link, or a link
// loop.
TEST(FileStoreFolder, AFolderThatCannotBeLookedIntoIsNotAFirstRun) {
    struct Case {
        const char* name;
        std::function<void(const TempDir&)> make; // builds temp/"data" or what stands in its place
        std::string error;                        // a part of the error line; empty when usable
    };
    const std::vector<Case> cases = {
        {"absent", [](const TempDir&) {}, ""},
        {"empty", [](const TempDir& t) { std::filesystem::create_directories(t / "data"); }, ""},
        {"with a linked data file",
         [](const TempDir& t) {
             t.write("dots/settings.json", "{}");
             std::filesystem::create_directories(t / "data");
             std::filesystem::create_symlink("../dots/settings.json", t / "data" / "settings.json");
         },
         ""},
        {"a file in its place", [](const TempDir& t) { t.write("data", "x"); }, "is not a folder"},
        {"below a file", [](const TempDir& t) { t.write("file", "x"); }, "cannot be reached"},
        {"a dangling link in its place",
         [](const TempDir& t) { std::filesystem::create_symlink("gone", t / "data"); }, "cannot be reached"},
        {"a dangling link as a data file",
         [](const TempDir& t) {
             std::filesystem::create_directories(t / "data");
             std::filesystem::create_symlink("../gone/state.json", t / "data" / "state.json");
         },
         "state.json in the data folder"},
        {"a link loop as a data file",
         [](const TempDir& t) {
             std::filesystem::create_directories(t / "data");
             std::filesystem::create_symlink("crew.json", t / "data" / "crew.json");
         },
         "crew.json in the data folder"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir temp;
        c.make(temp);
        // Only "below a file" needs a folder path lying underneath the regular file; every other
        // case uses temp/data.
        const auto folder = std::string(c.name) == "below a file" ? temp / "file" / "data" : temp / "data";
        const auto result = FileStore(folder).checkReadable();
        if (c.error.empty()) {
            // gtest evaluates the streamed message only when the check fails, that is when result
            // holds an error.
            EXPECT_TRUE(result.has_value()) << result.error();
        } else {
            ASSERT_FALSE(result.has_value());
            EXPECT_NE(result.error().find(c.error), std::string::npos) << result.error();
            EXPECT_NE(result.error().find(folder.string()), std::string::npos) << result.error();
        }
    }
}

// Taking every permission off the folder, or off one data file inside it, must give a "cannot be
// read (Permission denied)" error rather than a first run.
TEST(FileStoreFolder, AFolderOrADataFileWithoutPermissionsIsNotAFirstRun) {
    for (const std::string locked : {"data", "data/crew.json"}) {
        SCOPED_TRACE(locked);
        TempDir temp;
        ::chmod(temp.path().c_str(), 0755);
        std::filesystem::create_directories(temp / "data");
        ::chmod((temp / "data").c_str(), 0755);
        temp.write("data/crew.json", "{}");
        ASSERT_EQ(::chmod((temp / locked).c_str(), 0), 0);
        // Permissions bind only an unprivileged user: the check runs as one, in a child of its own.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            if (::getuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
                ::_exit(3);
            const auto result = FileStore(temp / "data").checkReadable();
            ::_exit(result                                                                           ? 1
                    : result.error().find("cannot be read (Permission denied)") != std::string::npos ? 0
                                                                                                     : 2);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ::chmod((temp / locked).c_str(), 0700);
        ASSERT_TRUE(WIFEXITED(status));
        if (WEXITSTATUS(status) == 3)
            GTEST_SKIP() << "cannot become an unprivileged user here";
        EXPECT_EQ(WEXITSTATUS(status), 0) << "1: treated as usable, 2: another error";
    }
}

// The save goes through the link: the link stays a link, its target gets the new settings, and
// neither folder gains a file. Nothing is logged.
TEST_F(FileStoreTest, ALinkedDataFileStaysALinkAndItsTargetGetsEachSave) {
    // As a dotfile manager keeps it: the data folder holds a link into the user's own folder.
    Settings settings;
    settings.onboarded = true;
    temp.write("dots/settings.json", json::write(settings.toJson()).value());
    std::filesystem::create_symlink("../dots/settings.json", store.directory() / "settings.json");
    ASSERT_EQ(store.load(FileStore::settingsFile, Settings{}), settings);

    settings.startAtLogin = false;
    ASSERT_TRUE(store.save(settings, FileStore::settingsFile).has_value());
    EXPECT_TRUE(std::filesystem::is_symlink(store.directory() / "settings.json"));
    EXPECT_EQ(store.load(FileStore::settingsFile, Settings{}), settings);
    EXPECT_EQ(names(), std::vector<std::string>{"settings.json"});
    EXPECT_EQ(temp.list("dots"), std::vector<std::string>{"settings.json"});
    EXPECT_TRUE(lines.empty());
}

TEST_F(FileStoreTest, ALinkedFileThatDoesNotDecodeIsSetAsideBesideItsTargetAndTheLinkStays) {
    // The backup is renamed beside the link's target in dots, and the log line names that path.
    temp.write("dots/crew.json", "{half a crew");
    std::filesystem::create_symlink("../dots/crew.json", store.directory() / "crew.json");
    EXPECT_EQ(store.load(FileStore::crewFile, Crew{}), Crew{});
    EXPECT_TRUE(std::filesystem::is_symlink(store.directory() / "crew.json"));
    EXPECT_EQ(names(), std::vector<std::string>{"crew.json"});
    EXPECT_EQ(temp.list("dots"), std::vector<std::string>{"crew.json.corrupt-1709640000"});
    EXPECT_EQ(temp.read("dots/crew.json.corrupt-1709640000"), "{half a crew");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].ends_with("dots/crew.json.corrupt-1709640000, using defaults")) << lines[0];

    // The next save goes through the link to a new file where the damaged one was.
    ASSERT_TRUE(store.save(Crew{}, FileStore::crewFile).has_value());
    EXPECT_TRUE(std::filesystem::is_symlink(store.directory() / "crew.json"));
    EXPECT_EQ(temp.list("dots"), (std::vector<std::string>{"crew.json", "crew.json.corrupt-1709640000"}));
    EXPECT_EQ(store.load(FileStore::crewFile, Crew{}), Crew{});
    EXPECT_EQ(lines.size(), 1u);
}

// Each case writes new bytes to settings.json and loads it. Because earlier backup names are
// taken, later backups get "-1", "-2", "-3". Zero bytes counts as unreadable, not as missing.
TEST_F(FileStoreTest, UnreadableFilesAreMovedAsideWithOneLine) {
    struct Case {
        const char* name;
        std::string_view bytes;
    } const cases[] = {
        {"zero bytes", ""},
        {"not JSON", "{nope"},
        {"a list where an object belongs", "[1, 2]"},
        {"a wrong type", R"({"budget": 3})"},
    };
    for (const auto& c : cases) {
        write("settings.json", c.bytes);
        Settings defaults;
        defaults.onboarded = true; // tells the default from a decoded empty object
        const Settings loaded = store.load(FileStore::settingsFile, defaults);
        EXPECT_EQ(loaded, defaults) << c.name;
    }
    EXPECT_EQ(names(), (std::vector<std::string>{
                           "settings.json.corrupt-1709640000", "settings.json.corrupt-1709640000-1",
                           "settings.json.corrupt-1709640000-2", "settings.json.corrupt-1709640000-3"}));
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_TRUE(lines[0].starts_with("Wrenlings: settings.json could not be read ("));
    EXPECT_TRUE(lines[0].ends_with("); moved to settings.json.corrupt-1709640000, using defaults"))
        << lines[0];
    EXPECT_TRUE(lines[1].ends_with("); moved to settings.json.corrupt-1709640000-1, using defaults"));
    // The reason in parentheses is the decoder's own key-path error for the wrongly typed budget.
    EXPECT_EQ(lines[3],
              "Wrenlings: settings.json could not be read (budget: expected a string, found an integer); "
              "moved to settings.json.corrupt-1709640000-3, using defaults");
    EXPECT_EQ(temp.read("data/settings.json.corrupt-1709640000-3"), R"({"budget": 3})");
}

TEST_F(FileStoreTest, OversizedPaddedAndDeepFilesAreMovedAside) {
    // valid is 20 bytes long, so the first NUL appended after it sits at offset 20.
    const std::string valid = R"({"onboarded": false})";
    // 300 nested arrays are past the depth limit, and so is the 50,000-deep case.
    const std::string deep = std::string(300, '[') + std::string(300, ']');
    struct Case {
        const char* name;
        std::string bytes;
        std::uintmax_t sparseSize; // grown with a hole (NUL bytes) after the bytes, when not 0
        const char* reason;
    } const cases[] = {
        {"valid JSON padded past the size limit", valid + std::string(FileStore::maxFileBytes, ' '), 0,
         "(File too large)"},
        {"a sparse file far past it", valid, std::uintmax_t{256} << 20, "(File too large)"},
        {"valid JSON followed by NUL bytes", valid + std::string(64, '\0'), 0, "a NUL byte at offset 20"},
        {"nested past the depth limit", R"({"onboarded": false, "x": )" + deep + "}", 0,
         "nested deeper than"},
        {"nested 50,000 deep",
         R"({"onboarded": false, "x": )" + std::string(50'000, '[') + std::string(50'000, ']') + "}", 0,
         "nested deeper than"},
    };
    std::size_t moved = 0;
    // After each case the settings file is gone and the backup keeps its exact size. One log line
    // is added, holding the reason. The backup is deleted at the end so the next case reuses the
    // same name.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto file = write("settings.json", c.bytes);
        if (c.sparseSize != 0)
            std::filesystem::resize_file(file, c.sparseSize);
        const auto size = std::filesystem::file_size(file);
        Settings defaults;
        defaults.onboarded = true;
        EXPECT_EQ(store.load(FileStore::settingsFile, defaults), defaults);
        const std::string backup = "settings.json.corrupt-1709640000";
        ++moved;
        EXPECT_FALSE(std::filesystem::exists(file));
        EXPECT_EQ(std::filesystem::file_size(store.directory() / backup), size);
        ASSERT_EQ(lines.size(), moved);
        EXPECT_NE(lines.back().find(c.reason), std::string::npos) << lines.back();
        EXPECT_TRUE(lines.back().ends_with("; moved to " + backup + ", using defaults")) << lines.back();
        std::filesystem::remove(store.directory() / backup);
    }
}

// A folder where the file belongs is renamed whole, with its contents intact.
TEST_F(FileStoreTest, AFolderUnderTheNameIsMovedAsideToo) {
    std::filesystem::create_directories(store.directory() / "state.json" / "inner");
    const auto state = store.load(FileStore::stateFile, SchedulerState{});
    EXPECT_EQ(state, SchedulerState{});
    EXPECT_EQ(names(), (std::vector<std::string>{"state.json.corrupt-1709640000"}));
    EXPECT_TRUE(std::filesystem::is_directory(store.directory() / "state.json.corrupt-1709640000" / "inner"));
    ASSERT_EQ(lines.size(), 1u);
}

TEST_F(FileStoreTest, ABackupIsNeverReplaced) {
    // A dangling link under the backup name still counts as taken.
    std::filesystem::create_symlink("nowhere", store.directory() / "crew.json.corrupt-1709640000");
    // The backup name is taken by the link, so the damaged file goes to the "-1" name and the link
    // is left alone.
    write("crew.json", "garbage");
    EXPECT_EQ(store.load(FileStore::crewFile, Crew{}), Crew{});
    EXPECT_EQ(temp.read("data/crew.json.corrupt-1709640000-1"), "garbage");
    EXPECT_TRUE(std::filesystem::is_symlink(store.directory() / "crew.json.corrupt-1709640000"));
}

// Backup seconds truncate toward zero: 1.9 gives 1, -1.5 gives -1 and -0.5 gives 0, not "-0". NaN
// gives 0, and 1e300 is capped at 9200000000000000000.
TEST_F(FileStoreTest, BackupSecondsTruncateTowardsZero) {
    struct Case {
        double unix;
        const char* expected;
    } const cases[] = {
        {1.9, "state.json.corrupt-1"},
        {-1.5, "state.json.corrupt--1"},
        {-0.5, "state.json.corrupt-0"},
        {std::numeric_limits<double>::quiet_NaN(), "state.json.corrupt-0"},
        {1e300, "state.json.corrupt-9200000000000000000"},
    };
    for (const auto& c : cases) {
        // c is captured by reference; it stays valid because each clock is replaced before the
        // next case runs.
        store.now = [&c] { return Date::fromUnix(c.unix); };
        EXPECT_EQ(store.backupName(FileStore::stateFile), c.expected) << c.unix;
    }
}

// When the rename fails, load still returns the default and the file stays where it was. One line
// reports both the read failure and the move failure.
TEST_F(FileStoreTest, AFailedMoveAsideIsReportedAndTheFileStays) {
    write("crew.json", "garbage");
    ::chmod(store.directory().c_str(), 0500); // readable, but nothing can be renamed inside
    // The test skips when the folder permission change would not stop the rename, such as when
    // running as root.
    if (::access((store.directory() / "probe").c_str(), F_OK) == 0 || ::geteuid() == 0) {
        ::chmod(store.directory().c_str(), 0700);
        GTEST_SKIP() << "running with privileges that ignore folder permissions";
    }
    EXPECT_EQ(store.load(FileStore::crewFile, Crew{}), Crew{});
    ::chmod(store.directory().c_str(), 0700);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with("Wrenlings: crew.json could not be read ("));
    EXPECT_TRUE(lines[0].ends_with(") or moved aside (Permission denied); using defaults")) << lines[0];
    EXPECT_EQ(names(), (std::vector<std::string>{"crew.json"}));
}

// save creates each missing folder with mode 0700 and writes the file 0600. The output uses
// two-space indentation with "members" before "order", and nothing besides crew.json is left.
TEST_F(FileStoreTest, SaveCreatesTheFolderAndLeavesNoTemporaryFile) {
    FileStore nested(temp.path() / "a" / "b" / "c");
    Crew crew;
    crew.set("drip", "water");
    ASSERT_TRUE(nested.save(crew, FileStore::crewFile).has_value());
    EXPECT_EQ(temp.list("a/b/c"), (std::vector<std::string>{"crew.json"}));
    EXPECT_EQ(temp.read("a/b/c/crew.json"),
              "{\n  \"members\": {\n    \"water\": \"drip\"\n  },\n  \"order\": [\n    \"water\"\n  ]\n}");
    EXPECT_EQ(nested.load(FileStore::crewFile, Crew{}), crew);

    struct stat info {};
    ASSERT_EQ(::stat((temp.path() / "a").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat((temp.path() / "a/b/c/crew.json").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

// A fractional date, a negative date and a pipe-separated history key all survive a save and load
// unchanged.
TEST_F(FileStoreTest, StateSurvivesASaveAndLoad) {
    SchedulerState state;
    state.lastShownAt = Date{814'158'000.125};
    state.helloDayKey = "2026-10-20";
    state.lineHistory["drip|Sip?"] = Date{-0.1};
    ASSERT_TRUE(store.save(state, FileStore::stateFile).has_value());
    EXPECT_EQ(store.load(FileStore::stateFile, SchedulerState{}), state);
    EXPECT_TRUE(lines.empty());
}

// Saving where a folder holds the name fails with is_a_directory. The folder and its contents
// stay, and no other file is left.
TEST_F(FileStoreTest, RenameOntoAFolderFailsAndCleansUp) {
    std::filesystem::create_directories(store.directory() / "settings.json" / "keep");
    const auto result = store.save(Settings{}, FileStore::settingsFile);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().code, std::errc::is_a_directory);
    EXPECT_EQ(names(), (std::vector<std::string>{"settings.json"}));
    EXPECT_TRUE(std::filesystem::is_directory(store.directory() / "settings.json" / "keep"));
}

// A NaN bedtime can't be written as JSON, so save fails and the earlier settings.json keeps its
// bytes.
TEST_F(FileStoreTest, ANonFiniteValueIsNotSavedAndTheOldFileStays) {
    ASSERT_TRUE(store.save(Settings{}, FileStore::settingsFile).has_value());
    const std::string before = temp.read("data/settings.json");
    Settings broken;
    broken.timing.bedtime = std::nan("");
    EXPECT_FALSE(store.save(broken, FileStore::settingsFile).has_value());
    EXPECT_EQ(temp.read("data/settings.json"), before);
    EXPECT_EQ(names(), (std::vector<std::string>{"settings.json"}));
}

// A regular file in the path makes folder creation fail with not_a_directory.
TEST_F(FileStoreTest, SaveFailsWhenAFileBlocksTheFolder) {
    temp.write("blocker", "x");
    FileStore blocked(temp.path() / "blocker" / "data");
    const auto result = blocked.save(Crew{}, FileStore::crewFile);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().code, std::errc::not_a_directory);
}

// A non-empty WRENLINGS_HOME wins. There, "~" and "~/..." expand with HOME, and any other relative
// value, "~other" included, resolves against the current directory. Otherwise an absolute
// XDG_DATA_HOME gets "Wrenlings" appended. Failing both, HOME/.local/share/Wrenlings is used.
TEST(FileStoreDirectory, Environment) {
    using Env = FileStore::Environment;
    struct Case {
        Env environment;
        std::filesystem::path expected;
    } const cases[] = {
        {{{"HOME", "/home/u"}}, "/home/u/.local/share/Wrenlings"},
        {{{"HOME", "/home/u"}, {"WRENLINGS_HOME", ""}}, "/home/u/.local/share/Wrenlings"},
        {{{"HOME", "/home/u"}, {"XDG_DATA_HOME", "/data"}}, "/data/Wrenlings"},
        {{{"HOME", "/home/u"}, {"XDG_DATA_HOME", "relative"}}, "/home/u/.local/share/Wrenlings"},
        {{{"HOME", "/home/u"}, {"WRENLINGS_HOME", "~/w"}}, "/home/u/w"},
        {{{"HOME", "/home/u"}, {"WRENLINGS_HOME", "~"}}, "/home/u"},
        {{{"HOME", "/home/u"}, {"WRENLINGS_HOME", "/srv/w"}, {"XDG_DATA_HOME", "/data"}}, "/srv/w"},
        {{{"HOME", "/home/u"}, {"WRENLINGS_HOME", "rel/w"}}, std::filesystem::current_path() / "rel/w"},
        {{{"HOME", "/home/u"}, {"WRENLINGS_HOME", "~other/w"}}, std::filesystem::current_path() / "~other/w"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FileStore::directory(c.environment), c.expected) << c.expected;
    // Without HOME the password database names the home folder.
    EXPECT_FALSE(FileStore::defaultDirectory(Env{}).empty());
    EXPECT_TRUE(FileStore::defaultDirectory(Env{}).is_absolute());
}

} // namespace
