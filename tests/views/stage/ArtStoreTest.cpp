/*
 * Tests CharacterArt::make, which reads a pack's atlas image from the pack folder and cuts one
 * frame for each listed expression, and ArtStore, which chooses a pack's folder and record and
 * caches each result by pack id, failures included. The fixtures paint each atlas cell in its own
 * colour, cellColor(i) for cell i, so the colour of a frame's pixel tells which cell it was cut
 * from. SetUp makes sure the Qt application exists, and each test gets a fresh temporary folder.
 */
#include "support/TempDir.h"
#include "tests/views/ArtFixtures.h"
#include "tests/views/QtApp.h"

#include "WrenlingsUI/views/kit/NativeFile.h"
#include "WrenlingsUI/views/kit/PNG.h"
#include "WrenlingsUI/views/stage/ArtStore.h"
#include "WrenlingsUI/views/stage/CharacterArt.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace wrenlings {
namespace {

using E = Expression;
namespace fs = std::filesystem;

// Eight expressions in atlas order; at four columns they fill two rows of 256 px cells, so frame i
// sits in row i / 4 and column i % 4.
const std::vector<E> eight = {E::happy,   E::curious, E::caring, E::sleepy,
                              E::annoyed, E::angry,   E::proud,  E::love};

class ArtTest : public ::testing::Test {
  protected:
    void SetUp() override { testing::qtApp(); }
    testing::TempDir dir;
};

TEST_F(ArtTest, CutsCellsByAtlasWidthOverColumns) {
    ASSERT_TRUE(testing::saveImage(testing::makeAtlas(1024, 512, 4, 256), dir / "p" / "atlas.png"));
    const auto art = CharacterArt::make(testing::makePack("p", eight), dir / "p");
    ASSERT_TRUE(art);
    EXPECT_EQ(art->packID(), "p");
    EXPECT_DOUBLE_EQ(art->ledge(), 0.86);
    ASSERT_EQ(art->frames().size(), 8u);
    // Frame 5 (angry) is cut from x = 256, y = 256.
    const QImage angry = *art->image(E::angry);
    EXPECT_EQ(angry.size(), QSize(256, 256));
    EXPECT_EQ(testing::pixel(angry, 128, 128), testing::cellColor(5));
}

// The pack folder's path contains bytes that are not valid UTF-8, and both PNG::write and
// CharacterArt::make must still reach the file through it.
TEST_F(ArtTest, AFolderWhoseNameIsNotTextStillGivesItsArt) {
    // Bytes that are not UTF-8, as an older system's folder names may hold.
    const std::string notText = "art-\xff\xfe-\xc3";
    for (const std::string& folder : {std::string("plain"), notText}) {
        SCOPED_TRACE(folder == notText ? "not text" : "plain");
        const fs::path packFolder = dir / folder / "p";
        // Written by the application's own writer, which must reach the folder as well.
        ASSERT_TRUE(PNG::write(testing::makeAtlas(1024, 512, 4, 256), packFolder / "atlas.png"));
        const auto art = CharacterArt::make(testing::makePack("p", eight), packFolder);
        ASSERT_TRUE(art);
        EXPECT_EQ(testing::pixel(*art->image(E::angry), 128, 128), testing::cellColor(5));
    }
    // qtName gives a name only for a path that can be held as text; it gives none for the
    // non-UTF-8 folder, yet the atlas was read from that folder above, so the reading cannot
    // depend on that name.
    EXPECT_TRUE(NativeFile::qtName(dir / "plain" / "p"));
    EXPECT_FALSE(NativeFile::qtName(dir / notText / "p"));
}

TEST_F(ArtTest, EveryEncodingGivesTheSameFramesWhetherCutRowByRowOrWhole) {
    // 3 columns of 333 px over 1000 x 600: the last pixel column is unused, and the second row of cells
    // runs 66 px past the bottom, which stays transparent.
    const QImage atlas = testing::makeAtlas(1000, 666, 3, 333).copy(0, 0, 1000, 600);
    const std::vector<E> six = {E::happy, E::curious, E::caring, E::sleepy, E::annoyed, E::angry};
    // Palette entry 0 is transparent and entries 1 to 6 are the six cell colours exactly, so the
    // indexed PNG keeps every pixel of the atlas and its case can use tolerance 0.
    QList<QRgb> palette = {qRgba(0, 0, 0, 0)};
    for (int i = 0; i < 6; ++i)
        palette.push_back(testing::cellColor(i).rgba());
    struct Case {
        const char* name;
        const char* file;
        QImage image;
        const char* format;
        // The largest difference allowed in each channel; the lossy JPEG and WebP cases allow 6.
        int tolerance;
    } const cases[] = {
        {"PNG, cut as it decodes", "atlas.png", atlas, "png", 0},
        {"palette PNG, cut as it decodes", "atlas.png",
         atlas.convertToFormat(QImage::Format_Indexed8, palette), "png", 0},
        {"JPEG, cut as it decodes", "atlas.jpg", atlas, "jpeg", 6},
        {"WebP, decoded whole", "atlas.webp", atlas, "webp", 6},
    };
    const auto near = [](QRgb a, QRgb b, int tolerance) {
        return std::abs(qRed(a) - qRed(b)) <= tolerance && std::abs(qGreen(a) - qGreen(b)) <= tolerance &&
               std::abs(qBlue(a) - qBlue(b)) <= tolerance && std::abs(qAlpha(a) - qAlpha(b)) <= tolerance;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case writes into its own folder, so one case cannot find a file written by another.
        testing::TempDir folder;
        ASSERT_TRUE(testing::saveImage(c.image, folder / c.file, c.format));
        const auto art = CharacterArt::make(testing::makePack("p", six, 3, c.file), folder.path());
        ASSERT_TRUE(art);
        ASSERT_EQ(art->frames().size(), 6u);
        for (std::size_t i = 0; i < six.size(); ++i) {
            const QImage frame = *art->image(six[i]);
            ASSERT_EQ(frame.size(), QSize(333, 333)) << i;
            // Every source format, palette PNG included, comes out as premultiplied ARGB32.
            EXPECT_EQ(frame.format(), QImage::Format_ARGB32_Premultiplied) << i;
            EXPECT_TRUE(near(frame.pixel(166, 100), testing::cellColor(int(i)).rgba(), c.tolerance))
                << i << ": " << std::hex << frame.pixel(166, 100);
            // Cells 3 to 5 are in the second row, which starts at atlas y 333; frame y 300 is
            // therefore atlas y 633, past the last of the 600 rows, so the pixel must be
            // transparent.
            if (i >= 3) {
                EXPECT_EQ(qAlpha(frame.pixel(166, 300)), 0) << i << ": past the atlas's bottom";
            }
        }
    }
}

// The cell width is 1000 / 3 = 333 in integer division, so cell 2 starts at atlas x 666, and frame
// x 0 of caring must take cell 2's colour.
TEST_F(ArtTest, LeftoverPixelsAtTheRightAreIgnored) {
    // 1000 wide with 3 columns: 333-pixel cells; the last pixel column is never used.
    ASSERT_TRUE(testing::saveImage(testing::makeAtlas(1000, 333, 3, 333), dir / "p" / "atlas.png"));
    const auto art =
        CharacterArt::make(testing::makePack("p", {E::happy, E::curious, E::caring}, 3), dir / "p");
    ASSERT_TRUE(art);
    EXPECT_EQ(art->image(E::caring)->size(), QSize(333, 333));
    EXPECT_EQ(testing::pixel(*art->image(E::caring), 0, 100), testing::cellColor(2));
}

TEST_F(ArtTest, MeasuresTheBlankSpaceAboveEachCharacter) {
    // Cell 0 blank for 5 of 64 rows, cell 1 opaque from the first row, cell 2 fully transparent.
    ASSERT_TRUE(
        testing::saveImage(testing::makeAtlas(768, 256, 3, 256, {5, 0, 64}), dir / "p" / "atlas.png"));
    const auto art = CharacterArt::make(testing::makePack("p", {E::happy, E::sleepy, E::love}, 3), dir / "p");
    ASSERT_TRUE(art);
    // The top is the cell's blank rows as a fraction of its height: 5 blank rows out of 64 give 5
    // / 64. A fully transparent cell gives 0, not 1.
    EXPECT_DOUBLE_EQ(art->top(E::happy), 5.0 / 64);
    EXPECT_DOUBLE_EQ(art->top(E::sleepy), 0);
    EXPECT_DOUBLE_EQ(art->top(E::love), 0);
    // A missing expression falls back to happy's top.
    EXPECT_DOUBLE_EQ(art->top(E::angry), 5.0 / 64);
}

// happy appears twice; the later entry, cell 2 with 10 blank rows, wins for both the image and the
// top, which is 10 / 64.
TEST_F(ArtTest, RepeatedExpressionKeepsTheLaterCell) {
    ASSERT_TRUE(
        testing::saveImage(testing::makeAtlas(768, 256, 3, 256, {0, 0, 10}), dir / "p" / "atlas.png"));
    const auto art =
        CharacterArt::make(testing::makePack("p", {E::happy, E::sleepy, E::happy}, 3), dir / "p");
    ASSERT_TRUE(art);
    EXPECT_EQ(testing::pixel(*art->image(E::happy), 128, 200), testing::cellColor(2));
    EXPECT_DOUBLE_EQ(art->top(E::happy), 10.0 / 64);
}

TEST_F(ArtTest, ImageFallsBackToHappyThenAnyFrame) {
    ASSERT_TRUE(testing::saveImage(testing::makeAtlas(512, 256, 2, 256), dir / "p" / "atlas.png"));
    const auto both = CharacterArt::make(testing::makePack("p", {E::happy, E::sleepy}, 2), dir / "p");
    ASSERT_TRUE(both);
    EXPECT_EQ(testing::pixel(*both->image(E::angry), 128, 128), testing::cellColor(0));
    // Here sleepy is the only frame, so it is cut from cell 0; angry has no frame and no happy to
    // fall back to, so it gets that frame.
    const auto onlySleepy = CharacterArt::make(testing::makePack("p", {E::sleepy}, 2), dir / "p");
    ASSERT_TRUE(onlySleepy);
    EXPECT_EQ(testing::pixel(*onlySleepy->image(E::angry), 128, 128), testing::cellColor(0));
    EXPECT_DOUBLE_EQ(onlySleepy->top(E::angry), 0);
}

// None of these give art. "../p/atlas.png" leads back to the very same file and is still refused,
// so the path is judged by its form and not by where it leads. With 1024 columns, 512 / 1024 gives
// cells 0 px wide.
TEST_F(ArtTest, UnusableAtlasesYieldNoArt) {
    ASSERT_TRUE(testing::saveImage(testing::makeAtlas(512, 256, 2, 256), dir / "p" / "atlas.png"));
    // The file starts with the PNG signature but has nothing usable after it, so reading fails
    // only when the image is decoded.
    dir.write("p/broken.png", "\x89PNG\r\n\x1a\n not really");
    struct Case {
        const char* what;
        Pack pack;
    };
    const Case cases[] = {
        {"missing file", testing::makePack("p", eight, 4, "none.png")},
        {"corrupt file", testing::makePack("p", eight, 4, "broken.png")},
        {"no columns", testing::makePack("p", eight, 0)},
        {"negative columns", testing::makePack("p", eight, -2)},
        {"no frames", testing::makePack("p", {}, 2)},
        {"cells wider than the atlas", testing::makePack("p", eight, 1024)},
        {"path outside the folder", testing::makePack("p", eight, 2, "../p/atlas.png")},
        {"absolute path", testing::makePack("p", eight, 2, (dir / "p" / "atlas.png").string())},
        {"dot dot", testing::makePack("p", eight, 2, "..")},
    };
    for (const auto& c : cases)
        EXPECT_FALSE(CharacterArt::make(c.pack, dir / "p")) << c.what;
}

// Opening a FIFO for reading waits until a writer opens it, so if make opened this path as it
// would a plain file, this test would hang rather than fail.
TEST_F(ArtTest, AtlasThatIsAPipeIsRefusedWithoutBlocking) {
    fs::create_directories(dir / "p");
    ASSERT_EQ(::mkfifo((dir / "p" / "atlas.png").c_str(), 0600), 0);
    EXPECT_FALSE(CharacterArt::make(testing::makePack("p", eight, 2), dir / "p"));
}

// Frames 2 and 3 would lie at y 256 to 512 of an atlas only 256 tall, so they are dropped. angry,
// now absent, falls back to happy in cell 0.
TEST_F(ArtTest, FramesBelowTheAtlasAreSkippedTheOthersCount) {
    // Two cells of 256 in one row, but four frames listed: the second row lies wholly outside.
    ASSERT_TRUE(testing::saveImage(testing::makeAtlas(512, 256, 2, 256), dir / "p" / "atlas.png"));
    const auto art =
        CharacterArt::make(testing::makePack("p", {E::happy, E::sleepy, E::angry, E::love}, 2), dir / "p");
    ASSERT_TRUE(art);
    EXPECT_EQ(art->frames().size(), 2u);
    EXPECT_EQ(testing::pixel(*art->image(E::angry), 128, 128), testing::cellColor(0));
}

// The refusal comes from the size in the file's header, so the 9000 x 16 image is never decoded.
TEST_F(ArtTest, OversizedAtlasIsRefusedBeforeDecoding) {
    // A PNG header declaring 9000 x 16 pixels: refused from the header alone.
    ASSERT_TRUE(testing::saveImage(QImage(9000, 16, QImage::Format_ARGB32), dir / "big" / "atlas.png"));
    EXPECT_FALSE(CharacterArt::make(testing::makePack("big", eight), dir / "big"));
}

// The store is made with a built-in folder, an empty folder map and an empty record map, so each
// pack id resolves to builtIn / id.
TEST_F(ArtTest, StoreCachesArtAndFailures) {
    const fs::path builtIn = dir / "Packs";
    ArtStore store(builtIn, {}, {});
    const Pack pack = testing::makePack("kapi", eight);
    // Not there yet: a failure, cached; creating the atlas afterwards changes nothing.
    EXPECT_FALSE(store.art(pack));
    EXPECT_TRUE(store.isCached("kapi"));
    ASSERT_TRUE(testing::saveImage(testing::makeAtlas(1024, 512, 4, 256), builtIn / "kapi" / "atlas.png"));
    EXPECT_FALSE(store.art(pack));
    EXPECT_FALSE(store.image(pack, E::happy));
    // Trimmed away, the next request reads the disk again.
    store.keepOnly({});
    EXPECT_EQ(store.cacheSize(), 0u);
    const auto art = store.art(pack);
    ASSERT_TRUE(art);
    // A second request returns the same cached object, so both calls yield an equal pointer.
    EXPECT_EQ(store.art(pack), art); // the same object from the cache
}

TEST_F(ArtTest, StoreUsesTheLoadedFolderAndRecordBeforeTheOneAskedFor) {
    const fs::path installed = dir / "Installed" / "kapi";
    ASSERT_TRUE(testing::saveImage(testing::makeAtlas(1024, 512, 4, 256), installed / "atlas.png"));
    Pack loaded = testing::makePack("kapi", eight);
    Pack stale = testing::makePack("kapi", eight, 4, "old.png");
    ArtStore store(dir / "Packs", {{"kapi", installed}}, {{"kapi", loaded}});
    // A mapped id gives its mapped folder; an unmapped plain id gives the built-in folder joined
    // with the id. "../etc" gives no folder, and so does "Kapi", which differs from a known id
    // only in case.
    EXPECT_EQ(store.directory("kapi"), installed);
    EXPECT_EQ(store.directory("ollie"), dir / "Packs" / "ollie");
    EXPECT_FALSE(store.directory("../etc"));
    EXPECT_FALSE(store.directory("Kapi"));
    // The atlas named by the stale record, old.png, does not exist; art still succeeds because the
    // store uses its own loaded record for kapi, whose atlas file is there.
    EXPECT_TRUE(store.art(stale)); // the store's own record names the right atlas
}

// setDirectories drops a cached entry only when the pack's folder changes. Folders are compared
// once normalised: "A/./kapi" is A/kapi, and "Packs/x/../ollie" is Packs/ollie, the built-in
// fallback for ollie. A changed record alone, such as a new name, keeps the entry.
TEST_F(ArtTest, RepointingDropsOnlyPacksWhoseFolderMoved) {
    const fs::path a = dir / "A" / "kapi", b = dir / "B" / "kapi";
    ASSERT_TRUE(testing::saveImage(testing::makeAtlas(1024, 512, 4, 256), a / "atlas.png"));
    ASSERT_TRUE(testing::saveImage(testing::makeAtlas(1024, 512, 4, 256), b / "atlas.png"));
    const Pack kapi = testing::makePack("kapi", eight), ollie = testing::makePack("ollie", eight);
    ArtStore store(dir / "Packs", {{"kapi", a}, {"ollie", dir / "Packs" / "ollie"}}, {});
    store.art(kapi);
    store.art(ollie); // a cached failure
    // Same folders, written differently, and a changed record: both entries stay.
    Pack renamed = kapi;
    renamed.name = "Kapi 2";
    store.setDirectories(
        {{"kapi", dir / "A" / "." / "kapi"}, {"ollie", dir / "Packs" / "x" / ".." / "ollie"}},
        {{"kapi", renamed}});
    EXPECT_TRUE(store.isCached("kapi"));
    EXPECT_TRUE(store.isCached("ollie"));
    // kapi moves to B; ollie drops out of the map but falls back to the same built-in folder.
    store.setDirectories({{"kapi", b}}, {});
    EXPECT_FALSE(store.isCached("kapi"));
    EXPECT_TRUE(store.isCached("ollie"));
    // An id missing from the new map whose old folder was elsewhere is dropped.
    store.art(kapi);
    // kapi was cached again from B; with an empty map it now falls back to Packs/kapi, which
    // differs from B, so its entry is dropped.
    store.setDirectories({}, {});
    EXPECT_FALSE(store.isCached("kapi"));
}

TEST_F(ArtTest, KeepOnlyTrimsToTheGivenIDs) {
    ArtStore store(dir / "Packs", {}, {});
    for (const char* id : {"a", "b", "c"})
        store.art(testing::makePack(id, eight));
    // Listed ids that are cached stay; "zzz" was never cached, and listing it does nothing.
    store.keepOnly({"b", "zzz"});
    EXPECT_FALSE(store.isCached("a"));
    EXPECT_TRUE(store.isCached("b"));
    EXPECT_FALSE(store.isCached("c"));
}

TEST_F(ArtTest, BuiltInPacksCutCleanly) {
    const fs::path packs = fs::path(WRENLINGS_SOURCE_DIR) / "resources" / "Packs";
    std::size_t seen = 0;
    std::error_code ec;
    // The error_code overload does not throw when resources/Packs is missing; the loop then runs
    // zero times and the test is skipped below.
    for (const auto& entry : fs::directory_iterator(packs, ec)) {
        const auto pack = Pack::load(entry.path() / "pack.json");
        // Folder entries without a loadable pack.json are skipped and not counted.
        if (!pack)
            continue;
        ++seen;
        const auto art = CharacterArt::make(*pack, entry.path());
        ASSERT_TRUE(art) << pack->id;
        for (E e : pack->expressions.frames) {
            ASSERT_TRUE(art->image(e)) << pack->id;
            // A character stands in its cell, with some space above it and never an empty frame.
            EXPECT_LT(art->top(e), pack->expressions.ledge) << pack->id;
        }
    }
    if (seen == 0)
        GTEST_SKIP() << "no built-in packs yet";
}

} // namespace
} // namespace wrenlings
