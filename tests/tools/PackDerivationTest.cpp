/*
 * Exercises derive(), which turns a built-in pack folder into a new pack under a given id and
 * version and reports the file names it wrote. The fixture loads the moments catalog and a fresh
 * temporary folder for each test. from() builds a valid Derivation, and editedSource() copies a
 * built-in pack and rewrites its pack.json so a test can give derive() a faulty source. Success is
 * checked through PackLoader and Pack::load, and the thumbnail through a WebP decode compared
 * pixel by pixel with the atlas. Failures are checked through the error text and the folders left
 * behind.
 */
#include "tools/catalog-tool/PackDerivation.h"

#include "WrenlingsCore/Json.h"
#include "WrenlingsCore/Pack.h"
#include "WrenlingsData/PackLoader.h"
#include "support/TempDir.h"
#include "tools/ToolTesting.h"
#include "tools/catalog-tool/Thumbnail.h"

#include <gtest/gtest.h>
#include <webp/decode.h>

#include <functional>

namespace wrenlings::catalogtool {
namespace {

using testing::readAll;
using testing::sourcePacks;
using testing::writeAll;
namespace fs = std::filesystem;

class PackDerivationTest : public ::testing::Test {
  protected:
    Catalog catalog = testing::momentsCatalog();
    testing::TempDir dir;

    // Fields go in the order source folder, id, version, name, add-on flag, out folder. Every
    // derivation made here asks for version 1.2.0, leaves the name unset and addOn false, and
    // tests change single fields afterwards.
    Derivation from(const std::string& builtIn, const std::string& id, const fs::path& out) const {
        return Derivation{sourcePacks / builtIn, id, "1.2.0", std::nullopt, false, out};
    }

    // A copy of a built-in pack whose pack.json `change` edits, for sources with faults.
    fs::path editedSource(const std::string& builtIn, const std::function<void(json::Value&)>& change) const {
        // The copy lives under the test's temporary folder, one folder per built-in name, so two
        // edits of the same pack in one test would share a folder.
        const fs::path folder = dir / "source" / builtIn;
        fs::create_directories(folder);
        fs::copy(sourcePacks / builtIn, folder,
                 fs::copy_options::recursive | fs::copy_options::overwrite_existing);
        // The whole pack.json is parsed, handed to change, and written back with two-space
        // indentation, while every other file of the copied pack stays as the source's.
        json::Value document = json::parse(readAll(folder / "pack.json")).value();
        change(document);
        writeAll(folder / "pack.json", document.dump(2));
        return folder;
    }
};

TEST_F(PackDerivationTest, EveryBuiltInPackDerivesIntoAPackTheLoaderAccepts) {
    // Each of the ten built-in packs is derived into packs/<name>-catalog/1.2.0: a version folder
    // inside a pack folder, which is the layout PackLoader::load is given below.
    for (const auto& builtIn : testing::builtInPackIDs) {
        SCOPED_TRACE(builtIn);
        const std::string id = builtIn + "-catalog";
        const fs::path out = dir / "packs" / id / "1.2.0";
        auto derived = derive(from(builtIn, id, out), catalog);
        ASSERT_TRUE(derived) << derived.error();
        const auto source = Pack::load(sourcePacks / builtIn / "pack.json").value();
        // derive() reports the written file names in this order: the source's atlas file under its
        // own name, then pack.json, then thumb.webp.
        EXPECT_EQ(*derived, (std::vector<std::string>{source.expressions.file, "pack.json", "thumb.webp"}));

        // The loader reads it as an installed version folder reads: same lines and art, the new identity.
        const auto load = PackLoader::load(std::vector<fs::path>{dir / "packs" / id}, catalog,
                                           [](std::string_view line) { ADD_FAILURE() << line; });
        EXPECT_TRUE(load.invalid.empty());
        auto pack = Pack::load(out / "pack.json");
        ASSERT_TRUE(pack) << pack.error();
        EXPECT_TRUE(PackLoader::problems(*pack, out, catalog).empty());
        EXPECT_EQ(pack->id, id);
        EXPECT_EQ(PackLoader::version(out), "1.2.0");
        // Apart from the id, the loaded pack must equal the source field for field, and the atlas
        // file must be copied unchanged.
        Pack expected = source;
        expected.id = id;
        EXPECT_EQ(*pack, expected);
        EXPECT_EQ(readAll(out / source.expressions.file),
                  readAll(sourcePacks / builtIn / source.expressions.file));
        // Permissions are checked exactly: 0755 for the version folder and 0644 for pack.json.
        EXPECT_EQ(testing::modeOf(out), 0755u);
        EXPECT_EQ(testing::modeOf(out / "pack.json"), 0644u);
    }
    // Nothing but the packs: no staging folder stays behind.
    EXPECT_EQ(dir.list("packs").size(), testing::builtInPackIDs.size());
}

TEST_F(PackDerivationTest, NameAndAddOnAreTheGivenOnesAndEverythingElseIsKept) {
    // The name holds a non-ASCII character, so derive() must accept this UTF-8 and write it to
    // pack.json unchanged.
    Derivation derivation = from("bolt", "bolt-mini", dir / "out");
    derivation.name = "Bolt Mini ✦";
    derivation.addOn = true;
    ASSERT_TRUE(derive(derivation, catalog));
    const auto written = json::parse(readAll(dir / "out" / "pack.json")).value();
    const auto original = json::parse(readAll(sourcePacks / "bolt" / "pack.json")).value();
    EXPECT_EQ(written["name"], "Bolt Mini ✦");
    EXPECT_EQ(written["addOn"], true);
    EXPECT_EQ(written["version"], "1.2.0");
    // Removing the four keys derive() may set from both documents leaves everything else, which
    // must match the source exactly.
    json::Value rest = written;
    for (const auto* key : {"id", "name", "addOn", "version"}) {
        rest.erase(key);
    }
    json::Value originalRest = original;
    for (const auto* key : {"id", "name", "addOn", "version"}) {
        originalRest.erase(key);
    }
    EXPECT_EQ(rest, originalRest);

    // Without the options the source's name and flag stay.
    ASSERT_TRUE(derive(from("bolt", "bolt-two", dir / "two"), catalog));
    const auto plain = json::parse(readAll(dir / "two" / "pack.json")).value();
    EXPECT_EQ(plain["name"], original["name"]);
    EXPECT_EQ(plain["addOn"], false);
}

TEST_F(PackDerivationTest, TheThumbnailIsTheAtlasFirstCellExactly) {
    for (const std::string builtIn : {"snooze", "sir-pounce"}) {
        SCOPED_TRACE(builtIn);
        ASSERT_TRUE(derive(from(builtIn, builtIn + "-x", dir / builtIn), catalog));
        const std::string webp = readAll(dir / builtIn / "thumb.webp");
        const auto atlas = decodeImage(readAll(sourcePacks / builtIn / "atlas.png")).value();
        const auto pack = Pack::load(sourcePacks / builtIn / "pack.json").value();
        // The atlas is a grid of cells. With, say, a 1024-pixel-wide atlas of 8 columns, a cell is
        // 1024 / 8 = 128 pixels, and the thumbnail must be exactly one square cell.
        const std::int64_t cell = atlas.width / pack.expressions.columns;

        int width = 0, height = 0;
        // WebPDecodeRGBA allocates the pixels, and the unique_ptr returns them to WebPFree on
        // every exit, including a failed ASSERT.
        std::unique_ptr<std::uint8_t, decltype(&WebPFree)> pixels(
            WebPDecodeRGBA(testing::bytesOf(webp).data(), webp.size(), &width, &height), &WebPFree);
        ASSERT_TRUE(pixels);
        ASSERT_EQ(width, cell);
        ASSERT_EQ(height, cell);
        std::size_t differing = 0, visible = 0;
        for (std::int64_t y = 0; y < cell; ++y) {
            for (std::int64_t x = 0; x < cell; ++x) {
                // Atlas pixels are RGBA rows of the full atlas width, so x and y below cell read
                // only the top-left cell. For y = 1 and x = 2 in a 1024-wide atlas, the offset is
                // (1024 + 2) * 4 = 4104.
                const auto* a = &atlas.pixels[static_cast<std::size_t>((y * atlas.width + x) * 4)];
                // The thumbnail's rows are cell pixels wide, so the same x and y address the
                // matching pixel there.
                const auto* t = &pixels.get()[static_cast<std::size_t>((y * cell + x) * 4)];
                visible += a[3] != 0;
                // Colour under fully transparent pixels carries nothing.
                differing += a[3] != t[3] || (a[3] != 0 && !std::equal(a, a + 3, t));
            }
        }
        // For a 128-pixel cell, this needs more than 16384 / 20 = 819 visible pixels.
        EXPECT_GT(visible, static_cast<std::size_t>(cell * cell / 20)); // a character, not an empty corner
        EXPECT_EQ(differing, 0u);
    }
}

// An out folder that already exists is accepted when it holds nothing; the failure cases show that
// a non-empty one is refused.
TEST_F(PackDerivationTest, AnEmptyFolderMayBeTheOut) {
    fs::create_directories(dir / "empty");
    ASSERT_TRUE(derive(from("kapi", "kapi-2", dir / "empty"), catalog));
    EXPECT_TRUE(fs::exists(dir / "empty" / "pack.json"));
}

TEST_F(PackDerivationTest, BadRequestsAndSourcesFailWithoutLeavingAnything) {
    // The symbolic link points at a real pack, so its rejection comes from being a link, not from
    // its content.
    fs::create_directory_symlink(sourcePacks / "bolt", dir / "linked");
    writeAll(dir / "a-file", "x");
    writeAll(dir / "busy" / "keep.txt", "x");
    // Each edited source breaks one thing: melo names an absent atlas, ollie names one outside its
    // folder, roru drops the hello line, ticky loses its expressions, and mirchi keeps its
    // pack.json but gets an atlas that is not an image.
    const fs::path noAtlas =
        editedSource("melo", [](json::Value& d) { d["expressions"]["file"] = "gone.png"; });
    const fs::path escaping =
        editedSource("ollie", [](json::Value& d) { d["expressions"]["file"] = "../atlas.png"; });
    const fs::path invalid = editedSource("roru", [](json::Value& d) { d["lines"].erase("hello"); });
    const fs::path unreadable = editedSource("ticky", [](json::Value& d) { d.erase("expressions"); });
    const fs::path notImage = editedSource("mirchi", [](json::Value&) {});
    writeAll(notImage / "atlas.png", "not an image");

    struct Case {
        std::string what;
        std::function<void(Derivation&)> change;
        std::string message;
    };
    // Each message is a fragment matched anywhere in the error, so the wording around it may
    // change but these fragments must stay.
    const std::vector<Case> cases{
        {"missing source", [&](Derivation& d) { d.from = dir / "absent"; }, "does not exist"},
        {"source is a symbolic link", [&](Derivation& d) { d.from = dir / "linked"; }, "symbolic link"},
        {"source is a file", [&](Derivation& d) { d.from = dir / "a-file"; }, "is not a pack folder"},
        {"upper-case id", [](Derivation& d) { d.id = "Bolt"; }, "is not 1-40 of a-z, 0-9 and -"},
        {"41-character id", [](Derivation& d) { d.id = std::string(41, 'a'); }, "is not 1-40"},
        {"version with a letter", [](Derivation& d) { d.version = "1.0b"; }, "is not dotted numbers"},
        {"version with an empty group", [](Derivation& d) { d.version = "1..2"; }, "is not dotted numbers"},
        {"empty name", [](Derivation& d) { d.name = ""; }, "the name is empty"},
        {"name that is not UTF-8", [](Derivation& d) { d.name = "Bo\xff"; }, "is not UTF-8"},
        {"out holds files", [&](Derivation& d) { d.out = dir / "busy"; }, "already exists and is not empty"},
        {"out is a file", [&](Derivation& d) { d.out = dir / "a-file"; }, "is not a folder"},
        {"atlas missing", [&](Derivation& d) { d.from = noAtlas; }, "gone.png is missing"},
        {"atlas name leaves the folder", [&](Derivation& d) { d.from = escaping; },
         "cannot be served: a catalog file name is"},
        {"atlas not an image", [&](Derivation& d) { d.from = notImage; }, "not a PNG or WebP image"},
        {"pack.json unreadable", [&](Derivation& d) { d.from = unreadable; }, "could not be read"},
        {"pack fails validation", [&](Derivation& d) { d.from = invalid; }, "hello: missing"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Every case starts from a valid bolt derivation into made/new-pack, so only the one
        // change it applies can make derive() fail.
        Derivation derivation = from("bolt", "new-pack", dir / "made" / "new-pack");
        c.change(derivation);
        auto derived = derive(derivation, catalog);
        ASSERT_FALSE(derived);
        EXPECT_NE(derived.error().find(c.message), std::string::npos) << derived.error();
        // The error must be a single line, and the made folder must stay empty: a failure creates
        // neither the out folder nor anything beside it.
        EXPECT_EQ(derived.error().find('\n'), std::string::npos);
        EXPECT_TRUE(dir.list("made").empty());
    }
    // Refusing to write into busy must have left its one existing file in place.
    EXPECT_EQ(dir.list("busy"), std::vector<std::string>{"keep.txt"});
}

} // namespace
} // namespace wrenlings::catalogtool
