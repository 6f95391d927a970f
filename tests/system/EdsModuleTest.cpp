/*
 * Tests how the calendar module is located and loaded. candidates derives absolute paths under the
 * executable's prefix, find picks the first regular file among them, and load opens one and checks
 * its ABI version. installed is expected to give the same module as a direct load.
 */
#include "system/EdsModule.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace wrenlings;
using wrenlings::testing::TempDir;

namespace fs = std::filesystem;

namespace {

TEST(EdsModule, IsLookedForOnlyUnderTheExecutablesOwnPrefix) {
    // For /opt/wrenlings/bin/wrenlings the prefix is /opt/wrenlings, so every place must lie under
    // /opt/wrenlings/lib.
    const auto places = EdsModule::candidates("/opt/wrenlings/bin/wrenlings");
    ASSERT_FALSE(places.empty());
    for (const auto& place : places) {
        EXPECT_TRUE(place.is_absolute()) << place;
        EXPECT_EQ(place.filename(), "libwrenlings-eds.so") << place;
        const auto relative = place.lexically_relative("/opt/wrenlings/lib");
        // lexically_relative gives an empty path when no relative form exists and a leading ..
        // when the place is outside lib, so either one means the place escaped the prefix.
        EXPECT_FALSE(relative.empty() || *relative.begin() == "..") << place;
    }
    EXPECT_NE(std::ranges::find(places, fs::path("/opt/wrenlings/lib/wrenlings/libwrenlings-eds.so")),
              places.end())
        << "the build tree and a prefix without a multiarch folder";
    // Sorting puts equal paths side by side, so adjacent_find finds any duplicate.
    auto sorted = places;
    std::ranges::sort(sorted);
    EXPECT_EQ(std::ranges::adjacent_find(sorted), sorted.end()) << "no place twice";

    EXPECT_TRUE(EdsModule::candidates("wrenlings").empty()) << "a relative executable gives no place at all";
    EXPECT_TRUE(EdsModule::candidates("bin/wrenlings").empty());
}

TEST(EdsModule, TheBuildTreesModuleIsFoundAndSpeaksThisVersion) {
    // The test binary sits in the build tree's bin folder, so the module is expected in the
    // sibling lib/wrenlings.
    const fs::path self = fs::read_symlink("/proc/self/exe");
    const auto found = EdsModule::find(EdsModule::candidates());
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(*found, (self.parent_path().parent_path() / "lib" / "wrenlings" / "libwrenlings-eds.so"));

    const auto module = EdsModule::load(*found);
    ASSERT_TRUE(module.has_value()) << module.error();
    EXPECT_EQ((*module)->abiVersion, WRENLINGS_EDS_ABI_VERSION);
    // installed must succeed and compare equal to the module loaded directly above.
    const auto& installed = EdsModule::installed();
    ASSERT_TRUE(installed.has_value()) << installed.error();
    EXPECT_EQ(*installed, *module);
}

TEST(EdsModule, RefusesWhatIsNotThisVersionsModule) {
    TempDir dir;
    const auto text = dir.write("libwrenlings-eds.so", "not a library\n");
    struct Case {
        const char* name;
        fs::path file;
    };
    for (const auto& c : {
             Case{"a bare name, which the loader would search for", "libwrenlings-eds.so"},
             Case{"a relative path", "lib/wrenlings/libwrenlings-eds.so"},
             Case{"a missing file", dir / "missing.so"},
             Case{"a file that is no library", text},
             Case{"a module of another version", WRENLINGS_OTHER_VERSION_MODULE},
         }) {
        // Every case must fail and carry a non-empty error text.
        const auto module = EdsModule::load(c.file);
        ASSERT_FALSE(module.has_value()) << c.name;
        EXPECT_FALSE(module.error().empty()) << c.name;
    }
}

TEST(EdsModule, ASearchFindsOnlyRegularFiles) {
    TempDir dir;
    // A folder with the module's name comes before the real file in the list, so find must skip it
    // rather than stop at the first path that exists.
    fs::create_directories(dir / "folder" / "libwrenlings-eds.so");
    const auto file = dir.write("lib/libwrenlings-eds.so", "");
    EXPECT_EQ(EdsModule::find(
                  {dir / "missing" / "libwrenlings-eds.so", dir / "folder" / "libwrenlings-eds.so", file}),
              std::optional<fs::path>{file});
    // With no match at all the result is nullopt.
    EXPECT_EQ(EdsModule::find({dir / "missing" / "libwrenlings-eds.so"}), std::nullopt);
}

} // namespace
