// What a launch sweeps before it reads any data file: the temporaries of interrupted saves, also those a
// save through a linked data file left beside the link's target.
#include "Wrenlings/LaunchFolders.h"

#include "WrenlingsCore/AtomicFile.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

using namespace wrenlings;
using wrenlings::testing::TempDir;

namespace {

const std::string uuid = "0F8FAD5B-D9CB-469F-A165-70867728950E";

std::filesystem::path aged(const std::filesystem::path& file, std::time_t seconds) {
    const struct timespec times[2] = {{std::time(nullptr) - seconds, 0}, {std::time(nullptr) - seconds, 0}};
    EXPECT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
    return file;
}

TEST(LaunchFolders, TemporariesBesideTheTargetsOfLinkedDataFilesAreSwept) {
    TempDir temp;
    const FileStore::Environment environment = {{"HOME", (temp / "home").string()},
                                                {"WRENLINGS_HOME", (temp / "data").string()},
                                                {"XDG_CONFIG_HOME", (temp / "config").string()}};
    // A dotfile manager keeps settings.json and defaults.json as links into its own folder, one relative
    // and one absolute, and state.json as a link to a file in the data folder itself.
    temp.write("dots/settings.json", "{}");
    temp.write("dots/wrenlings-defaults.json", "{}");
    temp.write("data/state-real.json", "{}");
    std::filesystem::create_symlink("../dots/settings.json", temp / "data" / "settings.json");
    std::filesystem::create_symlink("state-real.json", temp / "data" / "state.json");
    std::filesystem::create_directories(temp / "config" / "Wrenlings");
    const auto defaultsFile = temp / "config" / "Wrenlings" / "defaults.json";
    std::filesystem::create_symlink(temp / "dots" / "wrenlings-defaults.json", defaultsFile);

    const std::vector<std::filesystem::path> stale = {
        aged(temp.write("dots/" + AtomicFile::temporaryName("settings.json", uuid), "half"), 3600),
        aged(temp.write("dots/" + AtomicFile::temporaryName("wrenlings-defaults.json", uuid), "half"), 3600),
        // The data folder is this instance's alone: a temporary there goes whatever its age.
        temp.write("data/" + AtomicFile::temporaryName("state-real.json", uuid), "half"),
    };
    // The dotfile folder is shared: a save in progress (younger than a minute) and other names stay.
    const std::vector<std::filesystem::path> kept = {
        temp.write("dots/" + AtomicFile::temporaryName("wrenlings-defaults.json", uuid.substr(0, 35) + "F"),
                   "a save in progress"),
        aged(temp.write("dots/" + AtomicFile::temporaryName("other.json", uuid), "not ours"), 3600),
    };

    std::vector<std::string> lines;
    LaunchFolders::prepare(environment, defaultsFile,
                           [&](std::string_view line) { lines.emplace_back(line); });

    for (const auto& file : stale)
        EXPECT_FALSE(std::filesystem::exists(file)) << file;
    for (const auto& file : kept)
        EXPECT_TRUE(std::filesystem::exists(file)) << file;
    EXPECT_EQ(lines.size(), stale.size());
    EXPECT_TRUE(std::filesystem::is_symlink(temp / "data" / "settings.json"));
    EXPECT_EQ(temp.read("dots/settings.json"), "{}");
    EXPECT_EQ(temp.read("dots/wrenlings-defaults.json"), "{}");
}

} // namespace
