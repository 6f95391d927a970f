#include "WrenlingsUI/views/stage/BubbleShape.h"
#include "WrenlingsUI/views/stage/IslandShape.h"

#include <gtest/gtest.h>

#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace wrenlings {
namespace {

struct RadiusCase {
    double ear, radius;
    QRectF rect;
    double expected;
};

TEST(IslandShape, EffectiveRadiusIsBoundedByWidthHeightAndZero) {
    const RadiusCase cases[] = {
        {10, 28, {0, 0, 185, 32}, 22},  // limited by the height below the flare
        {10, 9, {0, 0, 185, 32}, 9},    // the closed island's own radius
        {10, 28, {0, 0, 340, 370}, 28}, // large enough for the full radius
        {10, 28, {0, 0, 185, 10}, 0},   // no taller than the ear: sharp corners
        {10, 28, {0, 0, 18, 100}, 0},   // narrower than two ears
        {10, -5, {0, 0, 185, 32}, 0},   // a negative radius
        {10, 28, {0, 0, 40, 100}, 10},  // half the body width
    };
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ((IslandShape{c.ear, c.radius}.effectiveRadius(c.rect)), c.expected)
            << c.rect.width() << "x" << c.rect.height() << " radius " << c.radius;
    }
}

// Distance from a point to the nearest point of a path's outline.
double distanceToOutline(const QPainterPath& path, QPointF p) {
    double best = 1e9;
    for (const QPolygonF& poly : path.toSubpathPolygons()) {
        for (int i = 0; i + 1 < poly.size(); ++i) {
            const QPointF a = poly[i], b = poly[i + 1];
            const QPointF ab = b - a;
            const double len2 = QPointF::dotProduct(ab, ab);
            const double t = len2 > 0 ? std::clamp(QPointF::dotProduct(p - a, ab) / len2, 0.0, 1.0) : 0.0;
            const QPointF d = a + t * ab - p;
            best = std::min(best, std::hypot(d.x(), d.y()));
        }
    }
    return best;
}

TEST(IslandShape, OutlineHasFlaredEarsAndQuadraticBottomCorners) {
    const QPainterPath p = IslandShape{10, 28}.path(QRectF(0, 0, 185, 32));
    EXPECT_EQ(QPointF(p.elementAt(0)), QPointF(0, 0));
    // Ears end on the straight sides one ear down; the bottom corners (r = 22) end at (32, 32) and
    // (153, 32).
    for (QPointF corner : {QPointF(10, 10), QPointF(175, 10), QPointF(10, 10), QPointF(32, 32),
                           QPointF(153, 32), QPointF(185, 0)})
        EXPECT_LT(distanceToOutline(p, corner), 1e-6) << corner.x() << "," << corner.y();
    // The top edge spans the whole rectangle, the body is two ears narrower.
    const QRectF bounds = p.boundingRect();
    EXPECT_DOUBLE_EQ(bounds.left(), 0);
    EXPECT_DOUBLE_EQ(bounds.right(), 185);
    EXPECT_TRUE(p.contains(QPointF(92.5, 20)));
    EXPECT_FALSE(p.contains(QPointF(5, 20)));  // beside the body, below the ear
    EXPECT_TRUE(p.contains(QPointF(3, 0.1)));  // inside the ear's flare at the very top
    EXPECT_FALSE(p.contains(QPointF(1, 0.5))); // outside the concave flare
    EXPECT_FALSE(p.contains(QPointF(11, 31))); // cut away by the rounded bottom-left corner
    EXPECT_TRUE(p.contains(QPointF(11, 12)));
}

TEST(BubbleShape, TailPointsUpFromTheTopEdge) {
    const QPainterPath p = BubbleShape{14, 9}.path(QRectF(0, 0, 200, 60));
    const int n = p.elementCount();
    // The tail is the last subpath: (91, 0.5), (100, -8), (109, 0.5), closed.
    ASSERT_GE(n, 4);
    QList<QPointF> tail;
    for (int i = n - 4; i < n; ++i)
        tail << QPointF(p.elementAt(i));
    EXPECT_EQ(tail[0], QPointF(91, 0.5));
    EXPECT_EQ(tail[1], QPointF(100, -8));
    EXPECT_EQ(tail[2], QPointF(109, 0.5));
    EXPECT_DOUBLE_EQ(p.boundingRect().top(), -8);
}

TEST(BubbleShape, BodyAndTailFillAsOneSolidShape) {
    const QPainterPath p = BubbleShape{14, 9}.path(QRectF(0, 0, 200, 60));
    EXPECT_EQ(p.fillRule(), Qt::WindingFill);
    // The half-point strip where tail and body overlap stays filled (subpaths running opposite ways
    // would cancel there).
    EXPECT_TRUE(p.contains(QPointF(100, 0.3)));
    EXPECT_TRUE(p.contains(QPointF(100, -4)));
    EXPECT_TRUE(p.contains(QPointF(100, 30)));
    EXPECT_FALSE(p.contains(QPointF(80, -1)));
    EXPECT_FALSE(p.contains(QPointF(1, 1))); // cut away by the rounded corner
}

TEST(BubbleShape, ZeroTailLeavesOnlyTheRoundedBody) {
    const QPainterPath p = BubbleShape{14, 0}.path(QRectF(0, 0, 200, 60));
    EXPECT_DOUBLE_EQ(p.boundingRect().top(), 0);
    EXPECT_FALSE(p.contains(QPointF(100, -0.5)));
    EXPECT_TRUE(p.contains(QPointF(100, 30)));
}

} // namespace
} // namespace wrenlings
