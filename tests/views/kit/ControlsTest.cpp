/*
 * Tests for the kit's controls, covering the colour table in WRButtonStyle and WRLinkStyle,
 * WRButton's painting and size policy, the pure arrange, sizeThatFits and place functions of
 * FlowLayout and the same layout driving real widgets, CappedHeight's cap, and PeekTile's image
 * placement and painting. The pure functions run as plain tests with no application. Widget tests
 * use the ControlsTest fixture, whose SetUp creates the Qt application before any widget is built.
 */
#include "tests/views/QtApp.h"

#include "WrenlingsUI/views/kit/CappedHeight.h"
#include "WrenlingsUI/views/kit/FlowLayout.h"
#include "WrenlingsUI/views/browse/PeekTile.h"
#include "WrenlingsUI/views/kit/WRButtonStyle.h"
#include "WrenlingsUI/views/kit/WRColor.h"
#include "WrenlingsUI/views/kit/WRLinkStyle.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QVBoxLayout>

namespace wrenlings {
namespace {

using Kind = WRButtonStyle::Kind;

TEST(WRButtonStyle, ColoursByKindAndState) {
    struct Case {
        Kind kind;
        bool enabled, pressed;
        QColor label, fill;
    };
    const auto o = WRColor::withOpacity;
    // The table shows the rules: a pressed primary fill drops to 82% ink and a pressed secondary
    // fill turns hairline, a disabled button of either kind gets a faded slate label on mist, and
    // done looks the same in every listed state.
    const Case cases[] = {
        {Kind::primary, true, false, WRColor::paper, WRColor::ink},
        {Kind::primary, true, true, WRColor::paper, o(WRColor::ink, 0.82)},
        {Kind::primary, false, false, o(WRColor::slate, 0.6), WRColor::mist},
        {Kind::primary, false, true, o(WRColor::slate, 0.6), WRColor::mist},
        {Kind::secondary, true, false, WRColor::ink, WRColor::mist},
        {Kind::secondary, true, true, WRColor::ink, WRColor::hairline},
        {Kind::secondary, false, false, o(WRColor::slate, 0.6), WRColor::mist},
        {Kind::done, true, false, o(WRColor::ink, 0.62), WRColor::mist},
        {Kind::done, true, true, o(WRColor::ink, 0.62), WRColor::mist},
        {Kind::done, false, false, o(WRColor::ink, 0.62), WRColor::mist},
    };
    for (const auto& c : cases) {
        const auto got = WRButtonStyle::colors(c.kind, c.enabled, c.pressed);
        EXPECT_EQ(got.label, c.label) << int(c.kind) << c.enabled << c.pressed;
        EXPECT_EQ(got.fill, c.fill) << int(c.kind) << c.enabled << c.pressed;
    }
    EXPECT_EQ(WRLinkStyle::labelColor(false), WRColor::accent);
    EXPECT_EQ(WRLinkStyle::labelColor(true), o(WRColor::accent, 0.6));
}

class ControlsTest : public ::testing::Test {
  protected:
    void SetUp() override { testing::qtApp(); }
};

TEST_F(ControlsTest, PrimaryButtonRendersFilledAndTakesClicksOnItsWholeShape) {
    // The options are kind, a wide flag and a height: the next test shows the flag picking
    // Expanding or Fixed, and the height becomes the button's height here.
    WRButton button("Add to crew", {Kind::primary, false, 34});
    button.resize(button.sizeHint());
    EXPECT_EQ(button.height(), 34);
    const QImage img = button.grab().toImage();
    // The fill at the padding, beside the label.
    EXPECT_EQ(testing::pixel(img, 6, 17), WRColor::ink);
    button.setEnabled(false);
    const QImage disabled = button.grab().toImage();
    EXPECT_EQ(testing::pixel(disabled, 6, 17), WRColor::mist);

    button.setEnabled(true);
    int clicks = 0;
    QObject::connect(&button, &QAbstractButton::clicked, [&] { ++clicks; });
    button.click();
    EXPECT_EQ(clicks, 1);
}

TEST_F(ControlsTest, WideButtonStretchesFixedOneDoesNot) {
    WRButton wide("Done", {Kind::done, true, 40});
    WRButton narrow("Done", {Kind::done, false, 40});
    EXPECT_EQ(wide.sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
    EXPECT_EQ(narrow.sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);
    EXPECT_EQ(narrow.sizeHint().height(), 40);
}

std::vector<QSizeF> sizes(std::initializer_list<double> widths, double h = 30) {
    std::vector<QSizeF> out;
    for (double w : widths)
        out.emplace_back(w, h);
    return out;
}

TEST(FlowLayout, WrapsIntoCentredRows) {
    const auto s = sizes({60, 70, 80});
    // With spacing 8: 60 + 8 + 70 = 138 fits in 150, but adding 8 + 80 would make 226, so 80
    // starts a second row.
    const auto rows = FlowLayout::arrange(s, 150, 8);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].indices, (std::vector<std::size_t>{0, 1}));
    EXPECT_DOUBLE_EQ(rows[0].width, 138);
    EXPECT_EQ(rows[1].indices, (std::vector<std::size_t>{2}));
    EXPECT_DOUBLE_EQ(rows[1].width, 80);
    // The height is two rows of 30 plus the 8 between them, which is 68; the width is the proposed
    // 150.
    EXPECT_EQ(FlowLayout::sizeThatFits(s, 150.0, 8, 8), QSizeF(150, 68));
    // Centred rows: row 0 starts at (150 - 138) / 2 = 6, so its second child is at 6 + 60 + 8 =
    // 74; row 1 starts at (150 - 80) / 2 = 35, with y = 30 + 8 = 38.
    const auto points = FlowLayout::place(s, QRectF(0, 0, 150, 68), 8, 8, true);
    EXPECT_EQ(points[0], QPointF(6, 0));
    EXPECT_EQ(points[1], QPointF(74, 0));
    EXPECT_EQ(points[2], QPointF(35, 38));
    // Left-aligned placement starts each row at the rect's left edge and offsets y by its top: 5 +
    // 38 = 43.
    const auto left = FlowLayout::place(s, QRectF(10, 5, 150, 68), 8, 8, false);
    EXPECT_EQ(left[0], QPointF(10, 5));
    EXPECT_EQ(left[2], QPointF(10, 43));
}

TEST(FlowLayout, EdgeCases) {
    // No width proposed: one row holding everything.
    const auto s = sizes({60, 70, 80});
    EXPECT_EQ(FlowLayout::arrange(s, std::numeric_limits<double>::infinity(), 8).size(), 1u);
    // With no width proposed the single row is 60 + 70 + 80 + 2 x 8 = 226 wide.
    EXPECT_EQ(FlowLayout::sizeThatFits(s, std::nullopt, 8, 8), QSizeF(226, 30));
    // No children.
    EXPECT_EQ(FlowLayout::sizeThatFits({}, std::nullopt, 8, 8), QSizeF(0, 0));
    // With no children the height is 0, but a proposed width is still returned as the width.
    EXPECT_EQ(FlowLayout::sizeThatFits({}, 120.0, 8, 8), QSizeF(120, 0));
    // A child wider than the width gets a row of its own; order is kept.
    const auto wide = sizes({40, 200, 40});
    // The 200-wide child cannot share a 100-wide row with either neighbour, which gives three
    // rows.
    const auto rows = FlowLayout::arrange(wide, 100, 8);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[1].indices, (std::vector<std::size_t>{1}));
    // Children of different heights are centred vertically in their row.
    const std::vector<QSizeF> mixed{{40, 20}, {40, 40}};
    // The row is 40 high, so the 20-high child is set at (40 - 20) / 2 = 10 and its neighbour at
    // 40 + 8 = 48.
    const auto pts = FlowLayout::place(mixed, QRectF(0, 0, 100, 40), 8, 8, false);
    EXPECT_EQ(pts[0], QPointF(0, 10));
    EXPECT_EQ(pts[1], QPointF(48, 0));
}

TEST_F(ControlsTest, FlowLayoutPlacesRealWidgets) {
    QWidget host;
    auto* flow = new FlowLayout(8, 8, true, &host);
    std::vector<QWidget*> children;
    for (int w : {60, 70, 80}) {
        auto* child = new QWidget;
        child->setFixedSize(w, 30);
        flow->addWidget(child);
        children.push_back(child);
    }
    // The QLayout side gives the same 68 for a width of 150 that the pure sizeThatFits gave for
    // the same sizes.
    EXPECT_EQ(flow->heightForWidth(150), 68);
    host.resize(150, 68);
    flow->setGeometry(QRect(0, 0, 150, 68));
    EXPECT_EQ(children[0]->geometry(), QRect(6, 0, 60, 30));
    EXPECT_EQ(children[2]->geometry(), QRect(35, 38, 80, 30));
}

TEST(CappedHeight, CapsTheChildsHeight) {
    // Builds a child sizing function that echoes the proposed width, or 90 when there is none,
    // with a fixed height h.
    const auto child = [](double h) {
        return [h](std::optional<double> w) { return QSizeF(w.value_or(90), h); };
    };
    // The first argument is the cap: a 320-high child is cut to 200 and a 120-high child is left
    // alone; without a proposed width the child's own 90 is used, and with no child the size is
    // zero.
    EXPECT_EQ(CappedHeight::sizeThatFits(200, 300.0, child(320)), QSizeF(300, 200));
    EXPECT_EQ(CappedHeight::sizeThatFits(200, 300.0, child(120)), QSizeF(300, 120));
    EXPECT_EQ(CappedHeight::sizeThatFits(200, std::nullopt, child(120)), QSizeF(90, 120));
    EXPECT_EQ(CappedHeight::sizeThatFits(200, 300.0, nullptr), QSizeF(0, 0));
}

TEST_F(ControlsTest, CappedHeightAroundARealWidget) {
    QWidget host;
    auto* capped = new CappedHeight(200, &host);
    auto* tall = new QWidget;
    tall->setFixedSize(100, 320);
    capped->addWidget(tall);
    // The 320-high child is capped to 200 while its fixed width of 100 passes through.
    EXPECT_EQ(capped->sizeHint(), QSize(100, 200));
    capped->setGeometry(QRect(0, 0, 100, 200));
    EXPECT_EQ(tall->geometry().topLeft(), QPoint(0, 0));
}

TEST(PeekTile, CharacterStandsOnTheTilesBottomEdge) {
    // ledge 1: the image's bottom on the tile's bottom edge.
    EXPECT_EQ(PeekTile::imageRect({100, 80}, 1.0, 0.8), QRectF(10, 0, 80, 80));
    // ledge 0.75: a quarter of the image hangs below the tile, its standing line on the edge.
    const QRectF r = PeekTile::imageRect({100, 80}, 0.75, 1.0);
    // With ledge 0.75 the standing line is 75 pixels into the 100-pixel image, so the top is 80 -
    // 75 = 5.
    EXPECT_EQ(r, QRectF(0, 5, 100, 100));
    EXPECT_DOUBLE_EQ(r.top() + 0.75 * r.height(), 80);
}

TEST_F(ControlsTest, PeekTileWithoutImageIsJustTheRoundedFill) {
    PeekTile tile(std::nullopt, 0.9, WRColor::mist, 16, 0.8);
    tile.resize(100, 80);
    const QImage img = tile.grab().toImage();
    EXPECT_EQ(testing::pixel(img, 50, 40), WRColor::mist);
    // The corner pixel stays transparent because it lies outside the rounded fill.
    EXPECT_EQ(testing::pixel(img, 0, 0).alpha(), 0);

    QImage character(64, 64, QImage::Format_ARGB32_Premultiplied);
    character.fill(Qt::red);
    tile.setImage(character, 1.0);
    const QImage with = tile.grab().toImage();
    // (50, 70) lies near the tile's bottom, where the red character image is drawn.
    EXPECT_EQ(testing::pixel(with, 50, 70), QColor(Qt::red));
    EXPECT_EQ(testing::pixel(with, 5, 40), WRColor::mist); // beside the image
}

} // namespace
} // namespace wrenlings
