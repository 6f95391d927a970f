/*
 * Checks how DataBundle finds the resources folder from an executable's directory, and checks
 * PackLoad's empty state and its lookup by id. Each layout case builds folders under a temporary
 * root, with the executable directory at prefix/bin, and states which candidate wins when several
 * exist. Further tests check that files named like those folders are rejected, that the moments
 * and packs paths derive from resourcesURL, and that the bundle the build produces is found.
 */
#include "WrenlingsData/DataBundle.h"
#include "WrenlingsData/PackLoad.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace wrenlings {
namespace {

namespace fs = std::filesystem;

// Every layout path is built from the bundle name that DataBundle itself declares, so the cases
// follow a rename.
const std::string bundle(DataBundle::resourceBundleName);

struct LayoutCase {
    std::string name;
    std::vector<std::string> folders; // below the temporary root; the executable lives in "prefix/bin"
    std::string expected;             // below the temporary root
};

class Layouts : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(Layouts, FindTheResourcesFolder) {
    testing::TempDir root;
    fs::create_directories(root / "prefix/bin");
    for (const auto& folder : GetParam().folders) {
        fs::create_directories(root.path() / folder);
    }
    const fs::path found = DataBundle::resourcesURL(root / "prefix/bin");
    // weakly_canonical normalises both sides, so a result spelled through bin/.. or through a
    // symbolic link in the temporary root still matches.
    EXPECT_EQ(fs::weakly_canonical(found), fs::weakly_canonical(root.path() / GetParam().expected));
}

// The cases fix the search order: the nested Contents/Resources/Resources beats the flat Resources
// beside the executable, and a bundle beside the executable beats one under share/wrenlings, one
// level above bin. A bundle found with no Resources inside still yields its Resources path. When
// no bundle exists, the path beside the executable is returned.
INSTANTIATE_TEST_SUITE_P(
    DataBundle, Layouts,
    ::testing::Values(LayoutCase{"FlatBesideTheExecutable",
                                 {"prefix/bin/" + bundle + "/Resources"},
                                 "prefix/bin/" + bundle + "/Resources"},
                      LayoutCase{"NestedWinsOverFlat",
                                 {"prefix/bin/" + bundle + "/Resources",
                                  "prefix/bin/" + bundle + "/Contents/Resources/Resources"},
                                 "prefix/bin/" + bundle + "/Contents/Resources/Resources"},
                      LayoutCase{"InstalledUnderShare",
                                 {"prefix/share/wrenlings/" + bundle + "/Resources"},
                                 "prefix/share/wrenlings/" + bundle + "/Resources"},
                      LayoutCase{"BesideWinsOverInstalled",
                                 {"prefix/bin/" + bundle + "/Resources",
                                  "prefix/share/wrenlings/" + bundle + "/Resources"},
                                 "prefix/bin/" + bundle + "/Resources"},
                      LayoutCase{"InstalledBundleWithoutResources",
                                 {"prefix/share/wrenlings/" + bundle},
                                 "prefix/share/wrenlings/" + bundle + "/Resources"},
                      LayoutCase{"NoBundleAnywhere", {}, "prefix/bin/" + bundle + "/Resources"}),
    [](const auto& info) { return info.param.name; });

TEST(DataBundle, ResourcesFolderIgnoresFilesOfThatName) {
    testing::TempDir root;
    root.write("b/Resources", "not a folder");
    root.write("b/Contents/Resources/Resources", "not a folder");
    // resourcesFolder accepts only directories and gives nothing for a missing bundle, whereas
    // resourcesURL falls back to a path when nothing exists.
    EXPECT_EQ(DataBundle::resourcesFolder(root / "b"), std::nullopt);
    EXPECT_EQ(DataBundle::resourcesFolder(root / "missing"), std::nullopt);
}

TEST(DataBundle, MomentsAndPacksLieInTheResourcesFolder) {
    // Whether or not they exist: this test executable has no bundle beside it.
    EXPECT_EQ(DataBundle::momentsURL(), DataBundle::resourcesURL() / "moments.json");
    EXPECT_EQ(DataBundle::packsURL(), DataBundle::resourcesURL() / "Packs");
}

TEST(DataBundle, BuiltBundleBesideTheApplicationIsFound) {
    // WRENLINGS_BUNDLE_DIR comes from the build; its parent is passed as the application
    // directory, and the built bundle is expected to have the flat layout.
    const fs::path bin = fs::path(WRENLINGS_BUNDLE_DIR).parent_path();
    EXPECT_EQ(DataBundle::resourcesURL(bin), fs::path(WRENLINGS_BUNDLE_DIR) / "Resources");
}

// Builds a pack with only id and name set, which is enough for the byID tests.
Pack packWith(std::string id, std::string name) {
    Pack pack;
    pack.id = std::move(id);
    pack.name = std::move(name);
    return pack;
}

TEST(PackLoad, StartsEmpty) {
    const PackLoad load;
    EXPECT_TRUE(load.packs.empty());
    EXPECT_TRUE(load.directories.empty());
    EXPECT_TRUE(load.invalid.empty());
    EXPECT_TRUE(load.versions.empty());
    EXPECT_TRUE(load.bundledVersions.empty());
    EXPECT_TRUE(load.byID().empty());
}

TEST(PackLoad, ByIDKeepsTheFirstOfAnID) {
    PackLoad load;
    // Id b appears twice; byID keeps the first and drops the later one.
    load.packs = {packWith("b", "first"), packWith("a", "only"), packWith("b", "second")};
    const auto byID = load.byID();
    ASSERT_EQ(byID.size(), 2u);
    EXPECT_EQ(byID.at("b").name, "first");
    EXPECT_EQ(byID.at("a").name, "only");
}

} // namespace
} // namespace wrenlings
