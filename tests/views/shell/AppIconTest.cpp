#include "support/ManualClock.h"
#include "support/TempDir.h"
#include "tests/views/QtApp.h"

#include "WrenlingsUI/views/kit/PNG.h"
#include "WrenlingsUI/views/kit/Palette.h"
#include "WrenlingsUI/views/shell/AppIcon.h"
#include "WrenlingsUI/views/shell/CreatureGeometry.h"
#include "WrenlingsUI/views/shell/CreatureView.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <QIcon>
#include <QImageReader>
#include <QPainter>

namespace wrenlings {
namespace {

class AppIconTest : public ::testing::Test {
  protected:
    void SetUp() override { testing::qtApp(); }
};

TEST_F(AppIconTest, RendersTheBlueSquareWithTransparentMargins) {
    const auto img = AppIcon::render();
    ASSERT_TRUE(img);
    EXPECT_EQ(img->size(), QSize(1024, 1024));
    // Outside the rounded 824 square: fully transparent, including just inside the square's corner.
    for (QPoint p : {QPoint(0, 0), QPoint(50, 500), QPoint(1000, 1000), QPoint(930, 500), QPoint(104, 104),
                     QPoint(918, 918)})
        EXPECT_EQ(testing::pixel(*img, p.x(), p.y()).alpha(), 0) << p.x() << "," << p.y();
    // Inside near the bottom: the gradient's bottom colour, opaque, without sheen.
    const QColor bottom = testing::pixel(*img, 512, 915);
    EXPECT_EQ(bottom.alpha(), 255);
    EXPECT_NEAR(bottom.red(), 0x1C, 4);
    EXPECT_NEAR(bottom.green(), 0x3F, 4);
    EXPECT_NEAR(bottom.blue(), 0xDB, 4);
    // Near the top corner, beside the creature: the top colour brightened by the sheen.
    const QColor top = testing::pixel(*img, 140, 200);
    EXPECT_GT(top.red(), 0x4F);
    // The creature hangs from the top edge: its body is the palette's notch colour.
    const QColor body = testing::pixel(*img, 512, 130);
    EXPECT_EQ(body, Palette::notch);
    // Its eyes are white with a pupil below their centre.
    EXPECT_EQ(testing::pixel(*img, 414, 270), Palette::white);
    EXPECT_EQ(testing::pixel(*img, 414, 352), Palette::notch);
}

TEST_F(AppIconTest, SmallerRendersScaleTheSameArtwork) {
    const auto small = AppIcon::render(64);
    ASSERT_TRUE(small);
    EXPECT_EQ(small->size(), QSize(64, 64));
    EXPECT_EQ(testing::pixel(*small, 0, 0).alpha(), 0);
    EXPECT_EQ(testing::pixel(*small, 32, 8), Palette::notch);
    EXPECT_FALSE(AppIcon::render(0));
    EXPECT_FALSE(AppIcon::render(-3));
}

TEST_F(AppIconTest, WritePNGCreatesMissingFolders) {
    testing::TempDir dir;
    const auto file = dir / "a" / "b" / "icon.png";
    ASSERT_TRUE(AppIcon::writePNG(file));
    QImageReader reader(QString::fromStdString(file.string()));
    EXPECT_EQ(reader.format(), "png");
    EXPECT_EQ(reader.size(), QSize(1024, 1024));
}

TEST_F(AppIconTest, WritePNGReportsTheFolderError) {
    testing::TempDir dir;
    dir.write("file", "x"); // a file where a folder is needed
    const auto result = PNG::write(QImage(4, 4, QImage::Format_ARGB32), dir / "file" / "icon.png");
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error());
    const auto empty = PNG::write(QImage(), dir / "empty.png");
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error(), std::make_error_code(std::errc::io_error));
}

TEST_F(AppIconTest, TheWindowIconIsTheInstalledArtAtEachSizeATitleOrTaskBarAsksFor) {
    const QIcon icon = AppIcon::windowIcon();
    const QList<QSize> sizes = icon.availableSizes();
    for (int side : {16, 22, 24, 32, 48, 64})
        EXPECT_TRUE(sizes.contains(QSize(side, side))) << side;
    for (const QSize& size : sizes) {
        const auto file = std::filesystem::path(WRENLINGS_SOURCE_DIR) / "resources/icons/hicolor" /
                          (std::to_string(size.width()) + "x" + std::to_string(size.height())) / "apps" /
                          "wrenlings.png";
        const QImage art = QImage(QString::fromStdString(file.string()))
                               .convertToFormat(QImage::Format_ARGB32_Premultiplied);
        ASSERT_FALSE(art.isNull()) << file;
        // Compared premultiplied, as a pixmap holds it.
        EXPECT_EQ(icon.pixmap(size, 1.0).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied), art)
            << file;
    }
}

TEST(CreatureGeometry, SizesFollowTheNotch) {
    EXPECT_NEAR(CreatureGeometry::width(185), 214.0714, 1e-3);
    EXPECT_DOUBLE_EQ(CreatureGeometry::height(648), 452);
    const auto fingers = CreatureGeometry::fingers();
    const double expected[] = {378.3333, 417.6667, 606.3333, 645.6667};
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_NEAR(fingers[i], expected[i], 1e-3);
}

TEST(CreatureView, BlinksOnlyWhenActiveAndMotionAllowed) {
    EXPECT_TRUE(CreatureView::blinks(false, true));
    EXPECT_FALSE(CreatureView::blinks(true, true));
    EXPECT_FALSE(CreatureView::blinks(false, false));
    EXPECT_FALSE(CreatureView::blinks(true, false));
}

TEST_F(AppIconTest, CreatureBlinksForAMomentEveryFiveSecondsOfOpenEyes) {
    auto clock = std::make_shared<ManualClock>();
    CreatureView view(true, Palette::notch, true, nullptr, clock);
    // Time on the clock and whether the eyes are shut then.
    const std::pair<double, bool> timeline[] = {
        {4.99, false},  {5.0, true},   {5.13, true},  {5.14, false},
        {10.13, false}, {10.14, true}, {10.27, true}, {10.28, false}, // the wait starts after the eyes open
    };
    for (const auto& [at, shut] : timeline) {
        clock->advanceToSeconds(at);
        EXPECT_EQ(view.isBlinking(), shut) << at;
    }
    // Reduce motion while the eyes are shut: they still open, and then the loop is over.
    clock->advanceToSeconds(15.3);
    ASSERT_TRUE(view.isBlinking());
    view.setReduceMotion(true);
    EXPECT_FALSE(view.blinkLoopRunning());
    clock->advanceToSeconds(15.42);
    EXPECT_FALSE(view.isBlinking());
    clock->advance(60);
    EXPECT_FALSE(view.isBlinking());
    EXPECT_EQ(clock->pendingCount(), 0u);
}

TEST_F(AppIconTest, CreatureViewRunsItsBlinkLoopOnlyWhenAllowed) {
    CreatureView active(true, Palette::notch, true);
    EXPECT_TRUE(active.blinkLoopRunning());
    active.setReduceMotion(true);
    EXPECT_FALSE(active.blinkLoopRunning());
    EXPECT_FALSE(active.isBlinking());
    CreatureView idle(true, Palette::notch, false);
    EXPECT_FALSE(idle.blinkLoopRunning());
}

TEST_F(AppIconTest, ShutEyesHaveNoPupils) {
    QImage open(648, 452, QImage::Format_ARGB32_Premultiplied), shut(open.size(), open.format());
    for (auto* img : {&open, &shut})
        img->fill(Qt::transparent);
    {
        QPainter p(&open);
        CreatureView::paint(p, QRectF(0, 0, 648, 452), true, Palette::notch);
    }
    {
        QPainter p(&shut);
        CreatureView::paint(p, QRectF(0, 0, 648, 452), false, Palette::notch);
    }
    // The pupil's centre (414, 352) in view-box space is (226, 252) here.
    EXPECT_EQ(testing::pixel(open, 226, 252), Palette::notch);
    EXPECT_EQ(testing::pixel(shut, 226, 222), Palette::white); // the squashed eye at its centre
    EXPECT_EQ(testing::pixel(shut, 226, 252), Palette::notch); // body, not an eye, below the slit
    EXPECT_EQ(testing::pixel(shut, 226, 190), Palette::notch); // and above it
    EXPECT_EQ(testing::pixel(open, 226, 190), Palette::white); // where the open eye is
}

} // namespace
} // namespace wrenlings
