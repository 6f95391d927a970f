/*
 * Tests for CardImages in two layers: the static decode, which turns a pack's thumbnail or
 * expression atlas into a picture at most 264 pixels wide at device pixel ratio 2, and a cache
 * object that decodes on the global thread pool, shares requests for the same pack, emits
 * willChange when a picture arrives and prunes itself to the most recent and visible packs. A
 * cache test calls image(), which starts a load and returns nothing, then settle() to pump events,
 * then image() again to read the result.
 */
#include "tests/views/ArtFixtures.h"
#include "tests/views/QtApp.h"
#include "support/TempDir.h"

#include "WrenlingsUI/views/browse/CardImages.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QThreadPool>

namespace wrenlings {
namespace {

using E = Expression;
namespace fs = std::filesystem;

class CardImagesTest : public ::testing::Test {
  protected:
    void SetUp() override { testing::qtApp(); }

    // Pumps the event loop until the background decodes have been delivered.
    static void settle(CardImages& cards) {
        QElapsedTimer timer;
        timer.start();
        // Gives up after ten seconds so a decode that never finishes fails the test instead of
        // hanging it; waitForDone lets pool workers finish and processEvents delivers their queued
        // results.
        while (cards.loadingCount() > 0 && timer.elapsed() < 10000) {
            QThreadPool::globalInstance()->waitForDone(50);
            QCoreApplication::processEvents();
        }
    }

    // Setting rows to 2 together with the 4 passed to makePack describes the 4 x 2 grids that the
    // atlases below are drawn with; with the default frames, happy is frame index 2.
    Pack atlasPack(const std::string& id, std::vector<E> frames = {E::curious, E::sleepy, E::happy}) {
        Pack p = testing::makePack(id, std::move(frames), 4);
        p.expressions.rows = 2;
        return p;
    }

    testing::TempDir dir;
};

TEST_F(CardImagesTest, ThumbnailIsDecodedToAtMost264Pixels) {
    QImage thumb(600, 400, QImage::Format_ARGB32);
    thumb.fill(Qt::darkGreen);
    ASSERT_TRUE(testing::saveImage(thumb, dir / "p" / "thumb.webp", "webp"));
    const auto img = CardImages::decode(atlasPack("p"), dir / "p");
    ASSERT_TRUE(img);
    // Scaled to fit 264 with the aspect kept: 264 / 600 = 0.44, and 400 x 0.44 = 176; the halved
    // logical size shows the ratio of 2.
    EXPECT_EQ(img->size(), QSize(264, 176));
    EXPECT_EQ(img->deviceIndependentSize(), QSizeF(132, 88));
}

TEST_F(CardImagesTest, WithoutThumbnailTheHappyCellIsCutFromAScaledAtlas) {
    // 4 x 2 cells of 512 pixels; happy at frame index 2.
    ASSERT_TRUE(testing::saveImage(testing::makeAtlas(2048, 1024, 4, 512), dir / "p" / "atlas.png"));
    // A 2048-wide atlas split into 4 columns gives 512-pixel cells, so happy's cell at column 2,
    // row 0 is reduced to 264 and (132, 132) is its centre.
    const auto img = CardImages::decode(atlasPack("p"), dir / "p");
    ASSERT_TRUE(img);
    EXPECT_EQ(img->size(), QSize(264, 264));
    EXPECT_EQ(img->deviceIndependentSize(), QSizeF(132, 132));
    EXPECT_EQ(testing::pixel(*img, 132, 132), testing::cellColor(2));
    // Frames without happy give frame 0's cell.
    const auto first = CardImages::decode(atlasPack("p", {E::sleepy, E::love}), dir / "p");
    ASSERT_TRUE(first);
    EXPECT_EQ(testing::pixel(*first, 132, 132), testing::cellColor(0));
}

TEST_F(CardImagesTest, CorruptThumbnailFallsBackToTheAtlas) {
    // A 1024 x 512 atlas in 4 x 2 cells gives 256-pixel cells, smaller than 264.
    ASSERT_TRUE(testing::saveImage(testing::makeAtlas(1024, 512, 4, 256), dir / "p" / "atlas.png"));
    // A file that is not a valid image, so decoding the thumbnail fails and decode reads the atlas
    // instead.
    dir.write("p/thumb.webp", "RIFF....WEBPnot really");
    const auto img = CardImages::decode(atlasPack("p"), dir / "p");
    ASSERT_TRUE(img);
    EXPECT_EQ(img->size(), QSize(256, 256)); // never scaled up
    EXPECT_EQ(testing::pixel(*img, 100, 100), testing::cellColor(2));
}

TEST_F(CardImagesTest, BrokenPacksGiveNoPicture) {
    ASSERT_TRUE(testing::saveImage(testing::makeAtlas(1024, 512, 4, 256), dir / "p" / "atlas.png"));
    Pack noRows = atlasPack("p");
    noRows.expressions.rows = 0;
    Pack noColumns = atlasPack("p");
    noColumns.expressions.columns = 0;
    Pack escaping = atlasPack("p");
    escaping.expressions.file = "../p/atlas.png";
    Pack missing = atlasPack("p");
    missing.expressions.file = "gone.png";
    // Each pack breaks decode in one way: zero rows, zero columns, a file path that climbs out
    // with .. even though it names the same atlas, or a file that does not exist.
    for (const Pack& p : {noRows, noColumns, escaping, missing})
        EXPECT_FALSE(CardImages::decode(p, dir / "p")) << p.expressions.file;
}

TEST_F(CardImagesTest, RequestsShareOneDecodeAndThePictureArrivesWithASignal) {
    ASSERT_TRUE(testing::saveImage(testing::makeAtlas(1024, 512, 4, 256), dir / "Packs" / "p" / "atlas.png"));
    // The store's root is dir/Packs with both maps empty, so the pack's folder is found under that
    // root.
    CardImages cards(std::make_shared<ArtStore>(dir / "Packs", std::map<std::string, fs::path>{},
                                                std::map<std::string, Pack>{}));
    int changes = 0;
    QObject::connect(&cards, &CardImages::willChange, [&] { ++changes; });
    const Pack p = atlasPack("p");
    // Neither call returns a picture yet; the second joins the first request, so only one load is
    // in flight.
    EXPECT_FALSE(cards.image(p));
    EXPECT_FALSE(cards.image(p));
    EXPECT_EQ(cards.loadingCount(), 1u);
    int waited = 0;
    // A callback registered while the decode is running still receives the picture when it lands.
    cards.load(p, [&](std::optional<QImage> img) { waited += img ? 1 : 0; });
    settle(cards);
    // The two requests and the waiting load together produce a single willChange.
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(waited, 1);
    const auto img = cards.image(p);
    ASSERT_TRUE(img);
    EXPECT_EQ(img->size(), QSize(256, 256));
}

TEST_F(CardImagesTest, FailedLoadLeavesNoTraceAndSendsNoSignal) {
    // No atlas is written, so the decode for p fails.
    CardImages cards(std::make_shared<ArtStore>(dir / "Packs", std::map<std::string, fs::path>{},
                                                std::map<std::string, Pack>{}));
    int changes = 0;
    QObject::connect(&cards, &CardImages::willChange, [&] { ++changes; });
    EXPECT_FALSE(cards.image(atlasPack("p")));
    settle(cards);
    EXPECT_EQ(changes, 0);
    // A failure stores nothing and adds no recency entry, so the next image() call starts a fresh
    // load instead of remembering the miss.
    EXPECT_EQ(cards.cachedCount(), 0u);
    EXPECT_TRUE(cards.recency().empty());
    // The next request tries again.
    EXPECT_FALSE(cards.image(atlasPack("p")));
    EXPECT_EQ(cards.loadingCount(), 1u);
    settle(cards);
}

TEST_F(CardImagesTest, KeepsTheMostRecentAndTheVisible) {
    const fs::path packs = dir / "Packs";
    std::vector<Pack> all;
    // Thirty small packs, each a 64 x 32 atlas of two 32-pixel cells with happy as its only frame.
    for (int i = 0; i < 30; ++i) {
        const std::string id = "p" + std::to_string(i);
        ASSERT_TRUE(testing::saveImage(testing::makeAtlas(64, 32, 2, 32), packs / id / "atlas.png"));
        all.push_back(testing::makePack(id, {E::happy}, 2));
    }
    CardImages cards(
        std::make_shared<ArtStore>(packs, std::map<std::string, fs::path>{}, std::map<std::string, Pack>{}));
    // Marks p0 as visible before any loads start, which protects it from pruning.
    cards.appeared("p0");
    for (const auto& p : all) {
        cards.image(p);
        settle(cards); // one at a time, so recency follows the order
    }
    // p0 is visible and was still listed when pruning began, so it keeps its picture.
    EXPECT_EQ(cards.cachedCount(), 25u);
    EXPECT_TRUE(cards.image(all[0]));
    EXPECT_FALSE(cards.isCached(CardImages::key(all[1], packs / "p1")));
    EXPECT_TRUE(cards.isCached(CardImages::key(all[29], packs / "p29")));
    // A hit moves its pack to the front; a hit on the front changes nothing.
    EXPECT_EQ(cards.recency().front(), "p0");
    cards.image(all[20]);
    EXPECT_EQ(cards.recency().front(), "p20");
    const auto before = cards.recency();
    cards.image(all[20]);
    // A second hit on p20, already at the front, leaves the list unchanged.
    EXPECT_EQ(cards.recency(), before);
}

TEST_F(CardImagesTest, MovedPackGetsANewKey) {
    const fs::path a = dir / "A" / "p", b = dir / "B" / "p";
    ASSERT_TRUE(testing::saveImage(testing::makeAtlas(64, 32, 2, 32), a / "atlas.png"));
    ASSERT_TRUE(testing::saveImage(testing::makeAtlas(64, 32, 2, 32), b / "atlas.png"));
    // The directory map points pack p at folder A, overriding the Packs root.
    auto art = std::make_shared<ArtStore>(dir / "Packs", std::map<std::string, fs::path>{{"p", a}},
                                          std::map<std::string, Pack>{});
    CardImages cards(art);
    const Pack p = testing::makePack("p", {E::happy}, 2);
    // A key is the id, the pack folder and the atlas file name joined with |, so moving the folder
    // changes the key.
    EXPECT_EQ(CardImages::key(p, a), "p|" + a.string() + "|atlas.png");
    cards.image(p);
    settle(cards);
    // Moving p to folder B makes the next image() call miss, because the key now holds B's path.
    art->setDirectories({{"p", b}}, {});
    EXPECT_FALSE(cards.image(p)); // decodes again under the new key
    settle(cards);
    EXPECT_TRUE(cards.image(p));
    EXPECT_TRUE(cards.isCached(CardImages::key(p, a))); // the old picture stays while the id is kept
}

} // namespace
} // namespace wrenlings
