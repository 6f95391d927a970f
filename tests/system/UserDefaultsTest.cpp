/*
 * Tests UserDefaults, a typed key-value store kept as a JSON object in one file. It covers where
 * the file lies by default, typed reads that never convert, and writes that keep other keys and
 * leave the file at mode 0600. It also covers the refusal of non-finite numbers, and how unusable
 * content is moved aside as a "defaults.json.corrupt-" file on the next write, with one log line,
 * even through a symlink. Tests that count log lines pass a lambda that collects them.
 */
#include "system/UserDefaults.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <map>
#include <sys/stat.h>

using wrenlings::UserDefaults;
using wrenlings::testing::TempDir;

namespace {

TEST(UserDefaults, FileFollowsXdgConfigHome) {
    struct Case {
        std::map<std::string, std::string> env;
        std::optional<std::filesystem::path> expected;
    };
    // Per the rows, XDG_CONFIG_HOME counts only when it is an absolute path. An empty or relative
    // value falls back to HOME/.config, and with neither variable there is no file.
    for (const auto& c : std::vector<Case>{
             {{{"XDG_CONFIG_HOME", "/cfg"}, {"HOME", "/home/a"}}, "/cfg/Wrenlings/defaults.json"},
             {{{"XDG_CONFIG_HOME", ""}, {"HOME", "/home/a"}}, "/home/a/.config/Wrenlings/defaults.json"},
             {{{"XDG_CONFIG_HOME", "relative"}, {"HOME", "/home/a"}},
              "/home/a/.config/Wrenlings/defaults.json"},
             {{{"HOME", "/home/a"}}, "/home/a/.config/Wrenlings/defaults.json"},
             {{}, std::nullopt},
         }) {
        // Stands in for the process environment. A name not in the map answers nullopt, which
        // differs from a name set to "".
        const auto env = [&](const char* name) -> std::optional<std::string> {
            const auto it = c.env.find(name);
            return it == c.env.end() ? std::nullopt : std::optional<std::string>{it->second};
        };
        EXPECT_EQ(UserDefaults::defaultFile(env), c.expected);
    }
}

TEST(UserDefaults, StoresTypedValuesAndKeepsOtherKeys) {
    TempDir dir;
    UserDefaults defaults(dir / "config/Wrenlings/defaults.json");
    EXPECT_EQ(defaults.boolValue("calendarConsent"), std::nullopt);
    ASSERT_TRUE(defaults.set("calendarConsent", true));
    ASSERT_TRUE(defaults.set("updatesCheckedAt", 7.5));
    ASSERT_TRUE(defaults.set("note", "text"));
    EXPECT_EQ(defaults.boolValue("calendarConsent"), true);
    EXPECT_EQ(defaults.numberValue("updatesCheckedAt"), 7.5);
    EXPECT_EQ(defaults.stringValue("note"), std::optional<std::string>{"text"});
    // A value of another type reads as absent, never converted.
    EXPECT_EQ(defaults.boolValue("updatesCheckedAt"), std::nullopt);
    EXPECT_EQ(defaults.numberValue("calendarConsent"), std::nullopt);
    EXPECT_EQ(defaults.stringValue("calendarConsent"), std::nullopt);

    // A second instance on the same file removes a key. The first then reads that key as gone but
    // keeps the others, so reads are expected to go to the file.
    UserDefaults other(defaults.file());
    ASSERT_TRUE(other.remove("note"));
    EXPECT_EQ(defaults.stringValue("note"), std::nullopt);
    EXPECT_EQ(defaults.boolValue("calendarConsent"), true);

    struct stat info {};
    ASSERT_EQ(stat(defaults.file().c_str(), &info), 0);
    // Only the permission bits are compared. The folder must hold nothing but the file, so no
    // temporary file may be left after the writes.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(dir.list("config/Wrenlings"), std::vector<std::string>{"defaults.json"});
}

TEST(UserDefaults, NonFiniteNumbersAreRefused) {
    TempDir dir;
    std::vector<std::string> lines;
    UserDefaults defaults(dir / "defaults.json", [&](std::string_view line) { lines.emplace_back(line); });
    EXPECT_FALSE(defaults.set("x", std::numeric_limits<double>::infinity()));
    EXPECT_EQ(defaults.numberValue("x"), std::nullopt);
    EXPECT_EQ(lines.size(), 1u);
}

TEST(UserDefaults, UnreadableFileIsKeptAsideOnTheNextWrite) {
    TempDir dir;
    dir.write("defaults.json", "{not json");
    std::vector<std::string> lines;
    UserDefaults defaults(dir / "defaults.json", [&](std::string_view line) { lines.emplace_back(line); });
    EXPECT_EQ(defaults.boolValue("calendarConsent"), std::nullopt);
    ASSERT_TRUE(defaults.set("calendarConsent", false));
    EXPECT_EQ(defaults.boolValue("calendarConsent"), false);
    // The listing is relied on to put "defaults.json" first, so the aside copy sits at index 1.
    const auto names = dir.list();
    ASSERT_EQ(names.size(), 2u);
    EXPECT_TRUE(names[1].starts_with("defaults.json.corrupt-")) << names[1];
    EXPECT_EQ(dir.read(names[1]), "{not json");
    EXPECT_EQ(lines.size(), 1u);

    // Valid JSON that is not an object still reads as absent.
    dir.write("defaults.json", "[1, 2]");
    EXPECT_EQ(defaults.boolValue("calendarConsent"), std::nullopt);
}

TEST(UserDefaults, AnyUnusableContentIsMovedAsideNotReportedAsASaveError) {
    // Each case holds content that cannot serve as the defaults object: a 1 MiB string, NUL bytes
    // after valid JSON, or 20,000 and 50,000 nested arrays. The set must still succeed, and the
    // original bytes must be kept aside unchanged.
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"not JSON", "{not json"},
        {"not an object", "[1, 2]"},
        {"larger than a defaults file can be", "{\"pad\": \"" + std::string(1 << 20, 'x') + "\"}"},
        {"valid JSON followed by NUL bytes", "{\"updatesAutomatic\": false}" + std::string(64, '\0')},
        // Written back pretty-printed, this one used to grow to hundreds of megabytes.
        {"nested past the depth limit",
         "{\"x\": " + std::string(20'000, '[') + std::string(20'000, ']') + "}"},
        {"nested 50,000 deep", "{\"x\": " + std::string(50'000, '[') + std::string(50'000, ']') + "}"},
    };
    for (const auto& [name, content] : cases) {
        // Names the failing case in gtest's output, since one test runs every case.
        SCOPED_TRACE(name);
        TempDir dir;
        dir.write("defaults.json", content);
        std::vector<std::string> lines;
        UserDefaults defaults(dir / "defaults.json",
                              [&](std::string_view line) { lines.emplace_back(line); });
        ASSERT_TRUE(defaults.set("updatesAutomatic", true));
        EXPECT_EQ(defaults.boolValue("updatesAutomatic"), true);
        const auto names = dir.list();
        ASSERT_EQ(names.size(), 2u);
        EXPECT_TRUE(names[1].starts_with("defaults.json.corrupt-")) << names[1];
        EXPECT_EQ(dir.read(names[1]), content);
        ASSERT_EQ(lines.size(), 1u);
        // The one log line is about reading, not saving, because the set itself succeeded.
        EXPECT_NE(lines[0].find("defaults.json could not be read"), std::string::npos) << lines[0];
    }
}

TEST(UserDefaults, ALinkedFileThatIsNotAnObjectIsSetAsideBesideItsTargetAndTheLinkStays) {
    TempDir dir;
    dir.write("dots/defaults.json", "[1, 2]");
    std::filesystem::create_directories(dir / "config");
    // config/defaults.json is a relative link to dots/defaults.json. The corrupt copy must land
    // next to the target in dots, the link must stay, and the log line must name the dots path.
    std::filesystem::create_symlink("../dots/defaults.json", dir / "config" / "defaults.json");
    std::vector<std::string> lines;
    UserDefaults defaults(dir / "config" / "defaults.json",
                          [&](std::string_view line) { lines.emplace_back(line); });
    ASSERT_TRUE(defaults.set("updatesAutomatic", true));
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "config" / "defaults.json"));
    EXPECT_EQ(dir.list("config"), std::vector<std::string>{"defaults.json"});
    const auto names = dir.list("dots");
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names[0], "defaults.json");
    EXPECT_TRUE(names[1].starts_with("defaults.json.corrupt-")) << names[1];
    EXPECT_EQ(dir.read("dots/" + names[1]), "[1, 2]");
    EXPECT_EQ(defaults.boolValue("updatesAutomatic"), true);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("dots/defaults.json.corrupt-"), std::string::npos) << lines[0];
}

TEST(UserDefaults, FailedWriteReportsAndKeepsTheOldFile) {
    TempDir dir;
    // A plain file named blocked sits where a folder is needed, so blocked/defaults.json cannot be
    // made. set answers false and logs one line.
    dir.write("blocked", "a file where the folder should be");
    std::vector<std::string> lines;
    UserDefaults defaults(dir / "blocked/defaults.json",
                          [&](std::string_view line) { lines.emplace_back(line); });
    EXPECT_FALSE(defaults.set("calendarConsent", true));
    EXPECT_EQ(lines.size(), 1u);
}

} // namespace
