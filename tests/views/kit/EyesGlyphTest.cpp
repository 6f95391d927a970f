/*
 * Tests for BrandPath, which turns Move, Line, Arc and Close commands into a QPainterPath, with
 * arcs given by a radius, two flags and an end point, and for EyesGlyph, which renders the brand
 * glyph with open or closed eyes into an image, an icon or a painter. arcGeometry works out an
 * arc's centre, radius, angles and direction, or returns nothing for a degenerate arc, which path
 * then draws as a straight line. The glyph tests check alpha at positions in glyph units,
 * multiplied by the render scale.
 */
#include "tests/views/QtApp.h"

#include "WrenlingsUI/views/kit/BrandPath.h"
#include "WrenlingsUI/views/kit/EyesGlyph.h"

#include <gtest/gtest.h>

#include <QPainter>

#include <cmath>
#include <numbers>

namespace wrenlings {
namespace {

using namespace BrandPathCommand;
constexpr double pi = std::numbers::pi;

TEST(BrandPath, NotchCornerArcIsAClockwiseQuarterCircle) {
    // The ends differ by 4.6 on both axes, which equals the radius, so with both flags false the
    // centre is (8.2, 7.4): the start lies left of it at angle pi and the end lies below it, in
    // y-down coordinates, at pi / 2.
    const auto g = BrandPath::arcGeometry({3.6, 7.4}, Arc{4.6, false, false, {8.2, 12.0}});
    ASSERT_TRUE(g);
    EXPECT_NEAR(g->centre.x(), 8.2, 1e-9);
    EXPECT_NEAR(g->centre.y(), 7.4, 1e-9);
    EXPECT_NEAR(g->radius, 4.6, 1e-9);
    EXPECT_NEAR(g->startAngle, pi, 1e-9);
    EXPECT_NEAR(g->endAngle, pi / 2, 1e-9);
    EXPECT_TRUE(g->clockwise);

    // The drawn quarter passes through the lower-left of the circle, not the other three quarters.
    QPainterPath path = BrandPath::path({Move{{3.6, 7.4}}, Arc{4.6, false, false, {8.2, 12.0}}});
    const QPointF mid = path.pointAtPercent(0.5);
    // The middle of the quarter is at angle 3pi/4 from the centre, left and below; the length is a
    // quarter circumference, about 7.23.
    EXPECT_NEAR(mid.x(), 8.2 - 4.6 * std::cos(pi / 4), 0.05);
    EXPECT_NEAR(mid.y(), 7.4 + 4.6 * std::sin(pi / 4), 0.05);
    EXPECT_NEAR(path.length(), pi / 2 * 4.6, 0.05);
}

TEST(BrandPath, TooSmallRadiusDrawsAHalfCircleOverTheChord) {
    // The chord is 10, so a radius of 1 cannot span it; the radius grows to half the chord, 5,
    // centred on the chord's midpoint, and the path is a half circle of length 5pi.
    const auto g = BrandPath::arcGeometry({0, 0}, Arc{1, false, true, {10, 0}});
    ASSERT_TRUE(g);
    EXPECT_NEAR(g->radius, 5, 1e-9);
    EXPECT_NEAR(g->centre.x(), 5, 1e-9);
    EXPECT_NEAR(g->centre.y(), 0, 1e-9);
    const QPainterPath path = BrandPath::path({Move{{0, 0}}, Arc{1, false, true, {10, 0}}});
    EXPECT_NEAR(path.length(), pi * 5, 0.05);
}

TEST(BrandPath, DegenerateArcsBecomeStraightLines) {
    // Equal end points, a zero radius and a negative radius each give no geometry.
    EXPECT_FALSE(BrandPath::arcGeometry({2, 2}, Arc{3, false, false, {2, 2}}));
    EXPECT_FALSE(BrandPath::arcGeometry({0, 0}, Arc{0, false, false, {4, 0}}));
    EXPECT_FALSE(BrandPath::arcGeometry({0, 0}, Arc{-2, true, true, {4, 0}}));
    const QPainterPath path = BrandPath::path({Move{{0, 0}}, Arc{0, false, false, {4, 3}}});
    // The degenerate arc from (0, 0) to (4, 3) is drawn as a line of length 5.
    EXPECT_NEAR(path.length(), 5, 1e-9);
}

TEST(BrandPath, ArcAsFirstCommandStartsAtOrigin) {
    // With no Move first the path starts at (0, 0); a radius of 5 over a chord of 10 is exactly a
    // half circle.
    const QPainterPath path = BrandPath::path({Arc{5, false, true, {10, 0}}});
    EXPECT_EQ(path.elementAt(0).type, QPainterPath::MoveToElement);
    EXPECT_EQ(QPointF(path.elementAt(0)), QPointF(0, 0));
    EXPECT_NEAR(path.length(), pi * 5, 0.05);
}

TEST(BrandPath, LineAfterCloseContinuesFromTheSubpathStart) {
    const QPainterPath path =
        BrandPath::path({Move{{1, 1}}, Line{{5, 1}}, Line{{5, 5}}, Close{}, Line{{1, 9}}});
    const QPointF last = path.elementAt(path.elementCount() - 1);
    const QPointF before = path.elementAt(path.elementCount() - 2);
    EXPECT_EQ(last, QPointF(1, 9));
    EXPECT_EQ(before, QPointF(1, 1));
}

class EyesGlyphTest : public ::testing::Test {
  protected:
    void SetUp() override { testing::qtApp(); }
};

TEST_F(EyesGlyphTest, OpenEyesAreHolesWithPupilsClosedEyesAreSlits) {
    const QImage open = EyesGlyph::image(false, 10);
    const QImage closed = EyesGlyph::image(true, 10);
    // At scale 10 the image is 180 pixels square, so the glyph spans 18 units.
    ASSERT_EQ(open.size(), QSize(180, 180));
    const auto alpha = [](const QImage& img, double x, double y) {
        return testing::pixel(img, int(x * 10), int(y * 10)).alpha();
    };
    // The bar and the notch body are filled in both.
    for (const QImage* img : {&open, &closed}) {
        EXPECT_EQ(alpha(*img, 9, 2.8), 255);
        EXPECT_EQ(alpha(*img, 9, 11), 255);
        EXPECT_EQ(alpha(*img, 1, 10), 0); // outside the notch
    }
    // Open: the upper part of an eye is a hole, its lower part holds the pupil.
    EXPECT_EQ(alpha(open, 6.7, 6.0), 0);
    EXPECT_EQ(alpha(open, 6.7, 8.6), 255);
    // Closed: the slit at the eye's centre is a hole, above it the notch is filled.
    EXPECT_EQ(alpha(closed, 6.7, 7.6), 0);
    EXPECT_EQ(alpha(closed, 6.7, 6.0), 255);
    EXPECT_EQ(alpha(closed, 6.7, 8.9), 255);
}

TEST_F(EyesGlyphTest, OpenAndClosedDifferOnlyInTheEyes) {
    const QImage open = EyesGlyph::image(false, 4);
    const QImage closed = EyesGlyph::image(true, 4);
    // The eyes' box in glyph units, x from 4.5 to 13.9 and y from 5.0 to 10.4, multiplied by the
    // render scale of 4.
    const QRectF eyesArea(4.5 * 4, 5.0 * 4, 9.4 * 4, 5.4 * 4);
    for (int y = 0; y < open.height(); ++y) {
        for (int x = 0; x < open.width(); ++x) {
            if (eyesArea.contains(x, y))
                continue;
            ASSERT_EQ(open.pixel(x, y), closed.pixel(x, y)) << x << "," << y;
        }
    }
    EXPECT_NE(open, closed);
    EXPECT_EQ(EyesGlyph::accessibleDescription(false), "Wrenlings");
    EXPECT_EQ(EyesGlyph::accessibleDescription(true), "Wrenlings, quiet");
}

TEST_F(EyesGlyphTest, DrawsNothingWithoutAnActivePainter) {
    // A null painter and a QPainter that was never begun both return false, and nothing is drawn.
    EXPECT_FALSE(EyesGlyph::draw(nullptr, false));
    QPainter idle;
    EXPECT_FALSE(EyesGlyph::draw(&idle, true));
}

TEST_F(EyesGlyphTest, IconCarriesTheThreeScales) {
    const QIcon icon = EyesGlyph::icon(false, Qt::white);
    const auto sizes = icon.availableSizes();
    // 18, 36 and 54 are the 18-unit glyph at 1x, 2x and 3x.
    EXPECT_TRUE(sizes.contains(QSize(18, 18)));
    EXPECT_TRUE(sizes.contains(QSize(36, 36)));
    EXPECT_TRUE(sizes.contains(QSize(54, 54)));
}

} // namespace
} // namespace wrenlings
