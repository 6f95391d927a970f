#include "catalog/PackCache.h"

#include "LogLines.h"
#include "SignedCatalog.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cerrno>

namespace {

using namespace wrenlings;
using wrenlings::testing::LogLines;
using wrenlings::testing::SignedCatalog;
using wrenlings::testing::TempDir;
namespace fs = std::filesystem;

class PackStore : public ::testing::Test {
  protected:
    PackCache& cache() {
        if (!cache_)
            cache_ = std::make_unique<PackCache>(dir / "Packs", lines.function());
        return *cache_;
    }
    void installed(std::string_view id, std::string_view version) {
        dir.write("Packs/" + std::string(id) + "/" + std::string(version) + "/pack.json", "{}");
    }
    std::vector<std::string> list(std::string_view relative = "Packs") const { return dir.list(relative); }

    TempDir dir;
    LogLines lines;
    std::unique_ptr<PackCache> cache_;
};

TEST_F(PackStore, ListsTheNewestVersionOfEachValidPack) {
    installed("fox", "1.2");
    installed("fox", "1.10");
    installed("bo", "2.0");
    dir.write("Packs/bo/3.0/atlas.png", "no pack.json");
    dir.write("Packs/bo/9.0-old/pack.json", "{}");
    installed("Upper", "1.0");
    installed("a.b", "1.0");
    installed(std::string(41, 'a'), "1.0");
    installed("stray", "latest");
    fs::create_directories(dir / "elsewhere" / "5.0");
    dir.write("elsewhere/5.0/pack.json", "{}");
    fs::create_directory_symlink(dir / "elsewhere", dir / "Packs" / "linked");
    // A version that is a link is not installed either, however new it claims to be.
    fs::create_directory_symlink(dir / "elsewhere" / "5.0", dir / "Packs" / "fox" / "9.0");

    EXPECT_EQ(cache().installed(), (std::vector<PackCache::Installed>{
                                       {"bo", "2.0", dir / "Packs/bo/2.0"},
                                       {"fox", "1.10", dir / "Packs/fox/1.10"},
                                   }));
    EXPECT_EQ(cache().installedVersion("fox"), "1.10");
    EXPECT_EQ(cache().installedVersion("linked"), std::nullopt);
    EXPECT_EQ(cache().installedVersion(""), std::nullopt);
    EXPECT_EQ(cache().installedVersion("Upper"), std::nullopt);
    EXPECT_EQ(PackCache(dir / "missing").installed(), std::vector<PackCache::Installed>{});
}

TEST_F(PackStore, SweepsStagingLeftoversAndOlderVersions) {
    installed("fox", "1.2");
    installed("fox", "1.10");
    dir.write("Packs/fox/1.10-old/pack.json", "{}");
    dir.write("Packs/fox/notes.txt", "keep");
    dir.write("Packs/bo/2.0/atlas.png", "without pack.json, alone");
    installed("cy", "1.0");
    dir.write("Packs/cy/2.0/atlas.png", "without pack.json, beside an installed version");
    dir.write("Packs/.incoming-ABC/pack.json", "{}");
    dir.write("Packs/.outgoing-DEF", "a file");
    dir.write("Packs/.incoming", "no hyphen");
    installed("Upper", "1.0");
    installed("Upper", "2.0");
    fs::create_directories(dir / "elsewhere" / "1.0");
    dir.write("elsewhere/2.0/pack.json", "{}");
    fs::create_directory_symlink(dir / "elsewhere", dir / "Packs" / "linked");
    // A linked version, however new, does not make the real ones older: only the link goes.
    fs::create_directory_symlink(dir / "elsewhere" / "2.0", dir / "Packs" / "fox" / "9.0");

    cache();
    EXPECT_EQ(list(), (std::vector<std::string>{".incoming", "Upper", "bo", "cy", "fox", "linked"}));
    EXPECT_EQ(list("Packs/fox"), (std::vector<std::string>{"1.10", "1.10-old", "notes.txt"}));
    EXPECT_EQ(dir.list("elsewhere/2.0"), std::vector<std::string>{"pack.json"});
    EXPECT_EQ(list("Packs/bo"), std::vector<std::string>{"2.0"});
    EXPECT_EQ(list("Packs/cy"), std::vector<std::string>{"1.0"});
    EXPECT_EQ(list("Packs/Upper"), (std::vector<std::string>{"1.0", "2.0"}));
    EXPECT_EQ(list("elsewhere"), (std::vector<std::string>{"1.0", "2.0"})) << "links are never followed";
    EXPECT_TRUE(lines.lines().empty());
}

TEST_F(PackStore, RemovesAWholePack) {
    installed("fox", "1.0");
    cache().remove("fox");
    cache().remove("missing");
    cache().remove("../x");
    EXPECT_EQ(list(), std::vector<std::string>{});
    EXPECT_TRUE(lines.lines().empty());
}

class VerifiedInstall : public PackStore {
  protected:
    VerifiedInstall() : catalog(dir / "server") {}

    std::expected<fs::path, PackCacheError> install(const SignedCatalog::Pack& pack) {
        return cache().install(pack.entry, pack.files, SignedCatalog::moments());
    }
    static void editPackJson(SignedCatalog::Pack& pack, const std::function<void(nlohmann::json&)>& edit) {
        auto document = nlohmann::json::parse(pack.files["pack.json"]);
        edit(document);
        pack.files["pack.json"] = document.dump();
        SignedCatalog::resign(pack);
    }

    SignedCatalog catalog;
};

TEST_F(VerifiedInstall, InstallsAVerifiedPackAndPrunesOlderVersions) {
    auto& fox = catalog.add("fox", "2.0", true);
    installed("fox", "1.0");
    installed("fox", "1.5");
    dir.write("Packs/fox/keep.txt", "not a version");
    auto files = fox.files;
    files["extra.bin"] = "not signed";
    const auto folder = cache().install(fox.entry, files, SignedCatalog::moments());
    ASSERT_TRUE(folder) << folder.error().debugText();
    EXPECT_EQ(*folder, dir / "Packs/fox/2.0");
    EXPECT_EQ(list("Packs/fox"), (std::vector<std::string>{"2.0", "keep.txt"}));
    EXPECT_EQ(list("Packs/fox/2.0"), (std::vector<std::string>{"atlas.png", "pack.json", "thumb.webp"}));
    EXPECT_EQ(dir.read("Packs/fox/2.0/atlas.png"), fox.files["atlas.png"]);
    EXPECT_EQ(list(), std::vector<std::string>{"fox"}) << "no staging folder stays";

    // The same version again replaces the folder with the freshly verified copy.
    dir.write("Packs/fox/2.0/stray", "from before");
    ASSERT_TRUE(install(fox));
    EXPECT_EQ(list("Packs/fox/2.0"), (std::vector<std::string>{"atlas.png", "pack.json", "thumb.webp"}));
    EXPECT_EQ(list(), std::vector<std::string>{"fox"});
    EXPECT_TRUE(lines.lines().empty());
}

TEST_F(VerifiedInstall, RefusesWhatDoesNotMatchTheEntryAndWritesNothing) {
    struct Case {
        std::string name;
        std::function<void(SignedCatalog::Pack&)> change;
        PackCacheError error;
    };
    const std::vector<Case> cases = {
        {"one byte of the atlas", [](auto& p) { p.files["atlas.png"][100] ^= 1; },
         PackCacheError::hashMismatch("atlas.png")},
        {"a longer file", [](auto& p) { p.files["pack.json"] += " "; },
         PackCacheError::sizeMismatch("pack.json")},
        {"missing and wrong length: sorted order decides",
         [](auto& p) {
             p.entry.files["a.webp"] = FileRef{std::string(64, 'a'), 3};
             p.files["pack.json"] += " ";
         },
         PackCacheError::sizeMismatch("a.webp")},
        {"entry with problems",
         [](auto& p) {
             p.entry.files["../x"] = FileRef{std::string(64, 'a'), 1};
         },
         PackCacheError::invalidPack({"file name \"../x\" is not a plain name"})},
        {"unreadable pack.json",
         [](auto& p) {
             p.files["pack.json"] = "{";
             SignedCatalog::resign(p);
         },
         PackCacheError::invalidPack({})},
        {"pack.json of another id and name",
         [](auto& p) { editPackJson(p, [](auto& d) { d["id"] = "other", d["name"] = "Other"; }); },
         PackCacheError::invalidPack({"pack.json is for other, not fox"})},
        {"name and addOn differ",
         [](auto& p) { editPackJson(p, [](auto& d) { d["name"] = "Renamed", d["addOn"] = true; }); },
         PackCacheError::invalidPack({"the catalog says name Char fox, pack.json says Renamed",
                                      "the catalog says addOn false, pack.json says true"})},
        {"theme differs", [](auto& p) { editPackJson(p, [](auto& d) { d["theme"] = "sleep"; }); },
         PackCacheError::invalidPack({"the catalog says theme water, pack.json says sleep"})},
        {"atlas not signed",
         [](auto& p) { editPackJson(p, [](auto& d) { d["expressions"]["file"] = "other.png"; }); },
         PackCacheError::invalidPack({"expressions: other.png is not one of the pack's signed files"})},
        {"atlas not an image",
         [](auto& p) {
             p.files["atlas.png"] = "not an image";
             SignedCatalog::resign(p);
         },
         PackCacheError::invalidPack({"atlas.png is not a readable image"})},
    };
    for (const auto& c : cases) {
        SignedCatalog local(dir / "server");
        auto& fox = local.add("fox", "2.0");
        c.change(fox);
        const auto result = install(fox);
        ASSERT_FALSE(result) << c.name;
        if (c.name == "unreadable pack.json") {
            ASSERT_EQ(result.error().kind, PackCacheError::Kind::invalidPack);
            ASSERT_EQ(result.error().problems.size(), 1u);
            EXPECT_TRUE(result.error().problems[0].starts_with("pack.json could not be read ("))
                << result.error().problems[0];
        } else {
            EXPECT_EQ(result.error(), c.error) << c.name << ": " << result.error().debugText();
        }
        EXPECT_TRUE(list().empty() || list() == std::vector<std::string>{}) << c.name;
        EXPECT_EQ(lines.lines().size(), 1u) << c.name;
        EXPECT_EQ(lines.lines().back(),
                  "Wrenlings: pack fox 2.0 not installed: " + result.error().debugText());
        lines.clear();
    }
}

TEST_F(VerifiedInstall, NeverGoesBackToAnOlderVersion) {
    installed("fox", "1.4");
    const auto& older = catalog.add("fox", "1.3");
    const auto result = install(older);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), PackCacheError::olderThanInstalled("1.4"));
    EXPECT_EQ(list("Packs/fox"), std::vector<std::string>{"1.4"});
}

TEST_F(VerifiedInstall, ReportsWriteFailuresAndCleansUp) {
    const auto& fox = catalog.add("fox", "1.0");
    cache().writeFile = [](std::string_view bytes,
                           const fs::path& file) -> std::expected<void, std::error_code> {
        if (file.filename() == "pack.json")
            return std::unexpected(std::error_code(ENOSPC, std::generic_category()));
        return PackCache::plainWrite(bytes, file);
    };
    const auto result = install(fox);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(),
              PackCacheError::writeFailed("pack.json (" +
                                          std::error_code(ENOSPC, std::generic_category()).message() + ")"));
    EXPECT_EQ(list(), std::vector<std::string>{});
}

TEST_F(VerifiedInstall, WorksWhereTheFileSystemCannotSwap) {
    cache().rename = [](const fs::path&, const fs::path&, bool) -> AtomicFolder::Result {
        return std::unexpected(std::error_code(EOPNOTSUPP, std::generic_category()));
    };
    const auto& fox = catalog.add("fox", "1.0");
    ASSERT_TRUE(install(fox));
    dir.write("Packs/fox/1.0-old/pack.json", "left by an interrupted replacement");
    ASSERT_TRUE(install(fox));
    EXPECT_EQ(list("Packs/fox"), std::vector<std::string>{"1.0"});
    EXPECT_EQ(list(), std::vector<std::string>{"fox"});

    // When only the last move of the parked copy fails, the new version is installed all the same.
    int calls = 0;
    cache().plainRename = [&](const fs::path& from, const fs::path& to) -> AtomicFolder::Result {
        if (++calls == 3)
            return std::unexpected(std::error_code(EACCES, std::generic_category()));
        return AtomicFolder::plainRename(from, to);
    };
    ASSERT_TRUE(install(fox));
    EXPECT_EQ(list("Packs/fox"), (std::vector<std::string>{"1.0", "1.0-old"}));
    EXPECT_TRUE(lines.contains("its previous copy stays at"));
}

TEST_F(VerifiedInstall, AVersionFolderThatIsALinkIsReplacedNotWrittenThrough) {
    dir.write("elsewhere/1.0/pack.json", "{}");
    fs::create_directories(dir / "Packs" / "fox");
    fs::create_directory_symlink(dir / "elsewhere" / "1.0", dir / "Packs" / "fox" / "1.0");
    ASSERT_TRUE(install(catalog.add("fox", "1.0")));
    EXPECT_FALSE(fs::is_symlink(dir / "Packs" / "fox" / "1.0"));
    EXPECT_TRUE(fs::is_directory(dir / "Packs" / "fox" / "1.0"));
    for (const auto& name : list("Packs/fox/1.0"))
        EXPECT_FALSE(fs::is_symlink(dir / "Packs" / "fox" / "1.0" / name)) << name;
    EXPECT_EQ(dir.list("elsewhere/1.0"), std::vector<std::string>{"pack.json"});
    EXPECT_EQ(dir.read("elsewhere/1.0/pack.json"), "{}");
}

TEST_F(VerifiedInstall, APackFolderThatIsALinkIsNotWrittenThrough) {
    fs::create_directories(dir / "elsewhere");
    fs::create_directories(dir / "Packs");
    fs::create_directory_symlink(dir / "elsewhere", dir / "Packs" / "fox");
    const auto result = install(catalog.add("fox", "1.0"));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, PackCacheError::Kind::writeFailed);
    EXPECT_TRUE(dir.list("elsewhere").empty());
}

} // namespace
