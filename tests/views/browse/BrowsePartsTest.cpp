// The Browse window's drawn parts on their own: tiles, placeholders, the notch preview, the banner and the
// empty grid.

#include "tests/views/QtApp.h"
#include "models/BrowseFixtures.h"
#include "support/EventLoop.h"

#include "WrenlingsUI/views/stage/ArtStore.h"
#include "WrenlingsUI/views/browse/BrowseKit.h"
#include "WrenlingsUI/views/browse/BrowseStates.h"
#include "WrenlingsUI/views/browse/BrowseTiles.h"
#include "WrenlingsUI/views/browse/NotchPreview.h"
#include "WrenlingsUI/views/kit/WRButtonStyle.h"
#include "WrenlingsUI/views/kit/WRColor.h"
#include "WrenlingsUI/views/kit/WRLinkStyle.h"
#include "WrenlingsUI/views/kit/WRType.h"

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

namespace wrenlings {
namespace {

using testing::browsePack;
using testing::BrowseWorld;
using testing::entry;

// Each test first makes sure the process's single QApplication exists, since widgets and fonts
// need it.
class BrowseParts : public ::testing::Test {
  protected:
    void SetUp() override { testing::qtApp(); }
};

// MARK: - Tiles

TEST_F(BrowseParts, TileGeometryFollowsItsWidth) {
    // The cell is 200 wide and 263.92 tall; the picture tile takes 172 of that height.
    const QRectF cell(10, 20, 200, 200 * 1.3196);
    EXPECT_EQ(BrowseTiles::pictureTile(cell), QRectF(10, 20, 200, 172));
    // With ledge 0.86 the picture is 168 wide, inset 16 on each side. Its top is 192 − 0.86 × 168
    // = 47.52, so its 0.86 line lands on the tile's bottom at 192.
    const QRectF picture = BrowseTiles::picture(cell, 0.86);
    EXPECT_DOUBLE_EQ(picture.width(), 168);
    EXPECT_DOUBLE_EQ(picture.left(), 10 + 16);
    // The standing line (0.86 of the picture) lies on the picture tile's bottom edge.
    EXPECT_NEAR(picture.top() + 0.86 * 168, 20 + 172, 1e-9);
    EXPECT_NEAR(BrowseTiles::textTop(cell) - (20 + 172), 35.92, 1e-9);
    // Ledges outside [0, 1] are drawn clamped.
    EXPECT_EQ(BrowseTiles::picture(cell, 7), BrowseTiles::picture(cell, 1));
    EXPECT_EQ(BrowseTiles::picture(cell, -3), BrowseTiles::picture(cell, 0));
}

TEST_F(BrowseParts, StatusLineFallsBackToTheDotAlone) {
    BrowseTiles::Tile tile;
    tile.name = "Otter";
    tile.areaName = "Water";
    // Without inCrew there is no status mark, so any width fits and statusMark gives nothing.
    EXPECT_TRUE(BrowseTiles::fullStatusFits(tile, 10)); // no status: nothing to fit
    EXPECT_FALSE(BrowseTiles::statusMark(tile, QRectF(0, 0, 150, 200)).has_value());
    tile.inCrew = true;
    EXPECT_TRUE(BrowseTiles::fullStatusFits(tile, 300));
    EXPECT_FALSE(BrowseTiles::fullStatusFits(tile, 100));
    const auto wide = BrowseTiles::statusMark(tile, QRectF(0, 0, 300, 400));
    const auto narrow = BrowseTiles::statusMark(tile, QRectF(0, 0, 100, 132));
    ASSERT_TRUE(wide && narrow);
    EXPECT_GT(wide->width(), narrow->width());
    // At 100 wide the full status does not fit, and the mark shrinks to the dot alone, 6 wide.
    EXPECT_DOUBLE_EQ(narrow->width(), 6);
}

TEST_F(BrowseParts, TilesPaintTheirStates) {
    // The cell is 150 wide, so the picture tile runs from y 20 to 149; x 95 is its middle and y 40
    // lies inside it.
    const QRectF cell(20, 20, 150, 150 * 1.3196);
    const auto render = [&](BrowseTiles::Tile tile) {
        QImage image(220, 260, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::white);
        QPainter p(&image);
        BrowseTiles::paint(p, cell, tile);
        return image;
    };
    BrowseTiles::Tile tile;
    tile.name = "Otter";
    tile.areaName = "Water";
    // The picture tile's fill, resting and under the pointer.
    EXPECT_EQ(testing::pixel(render(tile), 95, 40), WRColor::mist);
    tile.hovering = true;
    EXPECT_EQ(testing::pixel(render(tile), 95, 40), WRColor::mistHover);
    tile.selected = true; // a selected tile keeps mist under the pointer, inside its ring
    const QImage selected = render(tile);
    EXPECT_EQ(testing::pixel(selected, 95, 40), WRColor::mist);
    // A selected tile draws its ring 3 above the tile's top, and with focus a halo 8 above; these
    // tests read those two rows.
    const auto blue = [](QColor c) { return c.blue() > 200 && c.red() < 120; };
    const auto white = [](QColor c) { return c.red() > 235 && c.green() > 235 && c.blue() > 235; };
    EXPECT_TRUE(blue(testing::pixel(selected, 95, 20 - 3))); // the ring
    // The halo only with keyboard focus.
    EXPECT_TRUE(white(testing::pixel(selected, 95, 20 - 8)));
    tile.focused = true;
    const QColor halo = testing::pixel(render(tile), 95, 20 - 8);
    EXPECT_TRUE(!white(halo) && halo.blue() > halo.red() + 30);
    // Focused without being selected draws nothing around the tile.
    tile.selected = false;
    EXPECT_EQ(testing::pixel(render(tile), 95, 20 - 3), QColor(Qt::white));
    EXPECT_EQ(testing::pixel(render(tile), 95, 20 - 8), QColor(Qt::white));
    // A picture stands on the tile and hangs below it.
    tile.image = QImage(10, 10, QImage::Format_ARGB32_Premultiplied);
    tile.image->fill(QColor(200, 0, 0));
    tile.ledge = 0.86;
    const QImage withPicture = render(tile);
    // y = 20 + 129 + 5 = 154, five below the tile's bottom edge, where only the hanging picture
    // can be red.
    EXPECT_EQ(testing::pixel(withPicture, 95, static_cast<int>(20 + 150 * 0.86 + 5)), QColor(200, 0, 0));
}

TEST_F(BrowseParts, PlaceholderPulse) {
    // Tile 0 pulses with a 2.2 s period, down to 0.55 at 1.1 s and back to 1 at 2.2 s.
    EXPECT_DOUBLE_EQ(BrowseTiles::skeletonOpacity(0, 0), 1);
    EXPECT_NEAR(BrowseTiles::skeletonOpacity(1.1, 0), 0.55, 1e-9);
    EXPECT_NEAR(BrowseTiles::skeletonOpacity(2.2, 0), 1, 1e-9);
    EXPECT_DOUBLE_EQ(BrowseTiles::skeletonOpacity(0.1, 1), 1); // still waiting for its turn
    // Each later tile starts 0.15 s after the one before (1.25 s for tile 1, 1.40 s for tile 2),
    // and tile 3 pulses with tile 0 again.
    EXPECT_NEAR(BrowseTiles::skeletonOpacity(1.25, 1), 0.55, 1e-9);
    EXPECT_NEAR(BrowseTiles::skeletonOpacity(1.40, 2), 0.55, 1e-9);
    EXPECT_NEAR(BrowseTiles::skeletonOpacity(1.1, 3), BrowseTiles::skeletonOpacity(1.1, 0), 1e-12);
}

// MARK: - Notch preview

NotchPreview::Scene sceneOf(const std::string& id, std::optional<Pack> pack = std::nullopt) {
    NotchPreview::Scene s;
    s.id = id;
    // A name with markup checks that labels keep it as literal text.
    s.name = "Otter <b>";
    s.line = Line{"Sip!", Expression::happy};
    s.pack = std::move(pack);
    return s;
}

TEST_F(BrowseParts, PreviewGeometry) {
    // Width 328, scale 1, with a character and ledge 0.86. The height is 276: 10 above the screen
    // plus 266 of screen. The side is (328 − 185) / 2 = 71.5, and the open island is 210 × (0.86 ×
    // 150 + 34) = 210 × 163.
    const auto g = NotchPreview::geometry(328, 1, true, 0.86);
    EXPECT_DOUBLE_EQ(g.height, 276);
    EXPECT_DOUBLE_EQ(g.screen.top(), 10);
    EXPECT_DOUBLE_EQ(g.screen.height(), 266);
    EXPECT_DOUBLE_EQ(g.openWidth, 190);
    EXPECT_DOUBLE_EQ(g.openHeight, 150 * 0.86 + 34);
    EXPECT_DOUBLE_EQ(g.side, (328 - 185) / 2.0);
    EXPECT_EQ(g.island(0), QRectF((328 - 205) / 2.0, 10, 205, 32));
    EXPECT_EQ(g.island(1).size(), QSizeF(210, 150 * 0.86 + 34));
    EXPECT_DOUBLE_EQ(g.character(1).top(), 10 + 34);
    // The character sits at 44 when peeked and starts 0.9 × 0.86 × 150 = 116.1 higher, at −72.1.
    EXPECT_DOUBLE_EQ(g.character(0).top(), 10 + 34 - 0.9 * 0.86 * 150);
    // The bubble starts 12 below the character's square, whatever the ledge.
    for (double ledge : {0.5, 0.86, 1.0})
        EXPECT_DOUBLE_EQ(NotchPreview::geometry(328, 1, true, ledge).bubbleTop() - 10, 34 + 150 + 12)
            << ledge;
    const auto empty = NotchPreview::geometry(328, 0.84, false, 0.9);
    // Without a character the height is 102 scaled, which is 85.68 at scale 0.84.
    EXPECT_DOUBLE_EQ(empty.height, 102 * 0.84);
    // At width 100 the side would be (100 − 185) / 2 = −42.5 and is held at 0.
    EXPECT_DOUBLE_EQ(NotchPreview::geometry(100, 1, true, 0.9).side, 0);
    EXPECT_DOUBLE_EQ(NotchPreview::geometry(328, 1, true, 5).ledge, 1); // drawn clamped
}

TEST_F(BrowseParts, MenuBarDropsTitlesAndIconsWhenNarrow) {
    // At 71.5, the side at width 328, one title still fits. The icons drop from 3 to 2 to 1 as the
    // width falls, and never below one, even at zero.
    EXPECT_EQ(NotchPreview::fit(400, 1).titles, 2);
    EXPECT_EQ(NotchPreview::fit(400, 1).icons, 3);
    EXPECT_EQ(NotchPreview::fit(71.5, 1).titles, 1);
    EXPECT_EQ(NotchPreview::fit(90, 1).icons, 2);
    EXPECT_EQ(NotchPreview::fit(60, 1).icons, 1);
    EXPECT_EQ(NotchPreview::fit(0, 1).icons, 1);
    EXPECT_EQ(NotchPreview::fit(0, 1).titles, 1);
}

TEST_F(BrowseParts, PreviewAccessibleLabel) {
    EXPECT_EQ(NotchPreview::accessibleLabel(std::nullopt), "The notch, empty");
    EXPECT_EQ(NotchPreview::accessibleLabel(sceneOf("otter")), "Otter <b> peeking from the notch: Sip!");
}

TEST_F(BrowseParts, PreviewEntrancePlaysInSteps) {
    double now = 0;
    NotchPreview preview(nullptr, 1);
    preview.setTimeSource([&] { return now; });
    preview.resize(328, 276);
    EXPECT_FALSE(preview.open() || preview.peeked() || preview.bubble());
    // Empty, the preview asks for 102, the no-character height at scale 1.
    EXPECT_EQ(preview.heightForWidth(328), 102);

    preview.setScene(sceneOf("otter"));
    EXPECT_EQ(preview.heightForWidth(328), 276);
    const auto at = [&](double t) {
        now = t;
        // The clock is moved by hand, and testing::idle then gives the event loop time to act on
        // the new time.
        QMetaObject::invokeMethod(
            &preview, [&] {}, Qt::DirectConnection);
        testing::idle(40);
    };
    // Steps from the first scene: the island opens between 0.05 and 0.07 s, the character peeks
    // 0.23 s later and the bubble 0.39 s after that.
    at(0.05);
    EXPECT_FALSE(preview.open());
    at(0.07);
    EXPECT_TRUE(preview.open());
    EXPECT_FALSE(preview.peeked());
    at(0.07 + 0.23);
    EXPECT_TRUE(preview.peeked());
    EXPECT_FALSE(preview.bubble());
    at(0.30 + 0.39);
    EXPECT_TRUE(preview.bubble());

    // Another character: the island stays open, the character and bubble come back after 40 ms and 380 ms.
    preview.setScene(sceneOf("owl"));
    EXPECT_TRUE(preview.open());
    EXPECT_FALSE(preview.peeked());
    EXPECT_FALSE(preview.bubble());
    at(0.69 + 0.05);
    EXPECT_TRUE(preview.peeked());
    at(0.74 + 0.39);
    EXPECT_TRUE(preview.bubble());

    // A new face of the same character only redraws.
    auto same = sceneOf("owl");
    same.face = Expression::sleepy;
    same.cycle = 1;
    preview.setScene(same);
    // The id is unchanged, so there is no new entrance, and peeked and bubble stay true at once.
    EXPECT_TRUE(preview.peeked() && preview.bubble());

    preview.setScene(std::nullopt);
    // An empty scene closes everything, and the accessible name falls back to the empty label.
    EXPECT_FALSE(preview.open() || preview.peeked() || preview.bubble());
    EXPECT_EQ(preview.accessibleName(), "The notch, empty");
}

TEST_F(BrowseParts, ReducedMotionShowsEverythingAtOnce) {
    NotchPreview preview(nullptr, 1);
    preview.setReduceMotion(true);
    preview.setScene(sceneOf("otter"));
    EXPECT_TRUE(preview.open() && preview.peeked() && preview.bubble());
    EXPECT_FALSE(preview.animating());
}

TEST_F(BrowseParts, AnEntranceCutShortStillOpensTheIsland) {
    double now = 0;
    NotchPreview preview(nullptr, 1);
    preview.setTimeSource([&] { return now; });
    preview.setScene(sceneOf("otter"));
    // The second scene arrives before the island has opened; settle at 0.07 s must still bring
    // every step to its end.
    preview.setScene(sceneOf("owl")); // during the first wait
    now = 0.07;
    preview.settle();
    EXPECT_TRUE(preview.open());
    EXPECT_TRUE(preview.peeked());
    EXPECT_TRUE(preview.bubble());
}

TEST_F(BrowseParts, PreviewDrawsTheScreenAndTheCharacter) {
    // Uses the melo pack from the source tree, so the character pixel comes from its real art.
    const auto dir = std::filesystem::path(WRENLINGS_SOURCE_DIR) / "resources/Packs";
    auto pack = Pack::load(dir / "melo/pack.json");
    ASSERT_TRUE(pack.has_value());
    auto art =
        std::make_shared<ArtStore>(dir, std::map<std::string, std::filesystem::path>{{"melo", dir / "melo"}},
                                   std::map<std::string, Pack>{{"melo", *pack}});
    NotchPreview preview(art, 1);
    preview.setReduceMotion(true);
    preview.resize(328, 276);
    auto scene = sceneOf("melo", *pack);
    preview.setScene(scene);
    const QImage image = preview.grab().toImage();
    EXPECT_EQ(testing::pixel(image, 164, 3), QColor(Qt::black));   // the bezel
    EXPECT_EQ(testing::pixel(image, 20, 200), WRColor::wallpaper); // the desktop
    EXPECT_EQ(testing::pixel(image, 20, 25), WRColor::menuBar);    // the menu bar
    EXPECT_EQ(testing::pixel(image, 164, 12), QColor(Qt::black));  // the notch
    EXPECT_NE(testing::pixel(image, 164, 120), QColor(Qt::black)); // the character in the island
    // 10 + 34 + 150 + 12 + 4 = 210, four pixels below the bubble's top at 206.
    EXPECT_EQ(testing::pixel(image, 164, 10 + 34 + 150 + 12 + 4), QColor(Qt::white)); // the bubble
}

// MARK: - Banner and empty grid

TEST_F(BrowseParts, BannerTexts) {
    int retries = 0;
    BannerRow banner([&] { ++retries; });
    banner.setBanner({BrowseModel::Banner::Kind::offline, std::nullopt, {}});
    EXPECT_EQ(banner.message(), "You're offline. Showing the characters you have.");
    // Offline with no date gives no help line and no tool tip.
    EXPECT_EQ(banner.help(), "");
    EXPECT_EQ(banner.toolTip(), "");
    banner.setBanner({BrowseModel::Banner::Kind::offline, Date::fromUnix(1'700'000'000), {}});
    EXPECT_TRUE(banner.help().startsWith("Characters last checked "));
    banner.setBanner(
        {BrowseModel::Banner::Kind::failed, std::nullopt, "Couldn't load <b>the</b> characters."});
    // A failed banner shows its message with the markup left as it is.
    EXPECT_EQ(banner.message(), "Couldn't load <b>the</b> characters.");
    EXPECT_EQ(banner.help(), "");
    banner.resize(500, banner.heightForWidth(500));
    banner.retryButton()->click();
    EXPECT_EQ(retries, 1);
    // A long message takes at most two lines; "Retry" keeps its size.
    banner.setBanner({BrowseModel::Banner::Kind::failed, std::nullopt, std::string(400, 'x') + " end"});
    const int lines2 = banner.heightForWidth(300);
    // 400 characters at 300 wide would need many lines, so a height of at most 66 shows the clamp
    // to two.
    EXPECT_LE(lines2, 2 * 22 + 22);
    EXPECT_EQ(banner.retryButton()->width(), banner.retryButton()->sizeHint().width());
}

TEST_F(BrowseParts, EmptyGridOffersTheWayBack) {
    BrowseWorld w({browsePack("otter", "Otter", "water")});
    auto m = w.make();
    EmptyGrid empty(m);
    empty.resize(500, 400);
    EXPECT_EQ(empty.title(), "No characters here yet.");
    EXPECT_EQ(empty.symbol(), "square.grid.2x2");
    EXPECT_FALSE(empty.buttonTitle().has_value());

    // The query is trimmed before it is used, so "  cat " reads as cat in the title.
    m->setQuery("  cat ");
    empty.refresh();
    EXPECT_TRUE(empty.searching());
    EXPECT_EQ(empty.symbol(), "magnifyingglass");
    EXPECT_EQ(empty.title(), "No characters match \u201ccat\u201d.");
    ASSERT_EQ(empty.buttonTitle(), "Clear search");
    empty.button()->click();
    EXPECT_EQ(m->query(), "");

    // A query of spaces only counts as no search at all.
    m->setQuery("   ");
    empty.refresh();
    EXPECT_FALSE(empty.searching());
    EXPECT_EQ(empty.title(), "No characters here yet.");

    // With an area that shows nothing, the button clears the area and the selection returns to
    // otter.
    m->setArea("sleep");
    empty.refresh();
    ASSERT_EQ(empty.buttonTitle(), "Show all characters");
    empty.button()->click();
    EXPECT_FALSE(m->area().has_value());
    EXPECT_EQ(m->selected(), "otter");
}

TEST_F(BrowseParts, WrappedTextIsPlainText) {
    BrowseKit::WrappedText text(WRType::body(), WRColor::ink, 0);
    text.setText("<img src=x> & <b>bold</b>");
    // Both the text and the accessible name keep tags and ampersands as typed, not as markup.
    EXPECT_EQ(text.plainText(), "<img src=x> & <b>bold</b>");
    EXPECT_EQ(text.accessibleName(), "<img src=x> & <b>bold</b>");
    const auto lines = BrowseKit::wrap("one two three four five six", WRType::body(), 60);
    EXPECT_GT(lines.size(), 1);
    // The fourth argument caps the result at two lines, however many the text would need.
    EXPECT_EQ(BrowseKit::wrap("one two three four five six", WRType::body(), 60, 2).size(), 2);
}

TEST_F(BrowseParts, ThumbnailsConvertOncePerPicture) {
    BrowseKit::Thumbnails thumbnails;
    // Two pixels, red then blue, four bytes each.
    auto picture = std::make_shared<const RgbaImage>(RgbaImage{2, 1, {255, 0, 0, 255, 0, 0, 255, 255}});
    const auto image = thumbnails.get(picture);
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(image->size(), QSize(2, 1));
    EXPECT_EQ(QColor(image->pixel(0, 0)), QColor(255, 0, 0));
    // The same cacheKey shows the second call returned the cached image rather than converting
    // again.
    EXPECT_EQ(thumbnails.get(picture)->cacheKey(), image->cacheKey());
    // A 2×2 picture needs 16 bytes and has 3, so no image is made; a null picture gives none
    // either.
    EXPECT_FALSE(thumbnails.get(std::make_shared<const RgbaImage>(RgbaImage{2, 2, {1, 2, 3}})).has_value());
    EXPECT_FALSE(thumbnails.get(nullptr).has_value());
}

} // namespace
} // namespace wrenlings
