/*
 * Checks the Browse grid's pure geometry: columns for a width, tile positions, content height,
 * which tiles a scrolled band meets, and placeholder bar widths and delays.
 */
#include "WrenlingsUI/models/browse/BrowseLayout.h"

#include <gtest/gtest.h>

#include <limits>

namespace wrenlings {
namespace {

using BrowseLayout::Grid;

// The boundaries fit 16 of margin per side, 12 per gap and 132 per tile: three columns need 32 +
// 396 + 24 = 452, two need 308. Zero, negative and NaN widths still give one column, and a huge
// width is capped at a billion.
TEST(BrowseLayout, ColumnCounts) {
    struct Case {
        double width;
        std::int64_t columns;
    };
    for (const Case& c :
         {Case{518, 3}, Case{452, 3}, Case{451.9, 2}, Case{308, 2}, Case{163.9, 1}, Case{0, 1}, Case{-50, 1},
          Case{std::numeric_limits<double>::quiet_NaN(), 1}, Case{1e30, 1'000'000'000}}) {
        EXPECT_EQ(BrowseLayout::columns(c.width), c.columns) << c.width;
    }
}

// Content height adds 16 above and 28 below, so zero tiles give 44 and four tiles two rows joined
// by a 22 gap.
TEST(BrowseLayout, TilesFillTheRowWithTheirGaps) {
    const Grid g = Grid::measure(518);
    EXPECT_EQ(g.columnCount, 3);
    // 518 - 32 = 486 across, two gaps of 12: three tiles of 154.
    EXPECT_DOUBLE_EQ(g.tileWidth, 154);
    EXPECT_NEAR(g.tileHeight, 154 * 1.3196, 1e-9);
    EXPECT_EQ(g.tile(0), (Grid::Rect{16, 16, 154, g.tileHeight}));
    EXPECT_EQ(g.tile(2).x, 16 + 2 * (154 + 12));
    EXPECT_EQ(g.tile(3).x, 16);
    EXPECT_DOUBLE_EQ(g.tile(3).y, 16 + g.tileHeight + 22);
    EXPECT_DOUBLE_EQ(g.contentHeight(4), 16 + 2 * g.tileHeight + 22 + 28);
    EXPECT_DOUBLE_EQ(g.contentHeight(0), 44);
}

// The range is half-open, so bands in a gap, above the grid or over no tiles give an empty one.
TEST(BrowseLayout, VisibleRangeCoversTheRowsInTheBand) {
    const Grid g = Grid::measure(518);
    const double pitch = g.tileHeight + 22;
    EXPECT_EQ(g.visible(0, 100, 10), (std::pair<std::size_t, std::size_t>{0, 3}));
    // A band inside the gap between the first two rows meets no tile.
    EXPECT_EQ(g.visible(16 + g.tileHeight + 1, 16 + g.tileHeight + 20, 10),
              (std::pair<std::size_t, std::size_t>{0, 0}));
    EXPECT_EQ(g.visible(16 + pitch, 16 + pitch + 1, 10), (std::pair<std::size_t, std::size_t>{3, 6}));
    EXPECT_EQ(g.visible(0, 1e6, 10), (std::pair<std::size_t, std::size_t>{0, 10}));
    EXPECT_EQ(g.visible(0, 100, 0), (std::pair<std::size_t, std::size_t>{0, 0}));
    EXPECT_EQ(g.visible(-500, -10, 10), (std::pair<std::size_t, std::size_t>{0, 0}));
}

// The bar share repeats every three indices.
TEST(BrowseLayout, PlaceholderBarsAndStagger) {
    EXPECT_DOUBLE_EQ(BrowseLayout::skeletonBarShare(0), 0.52);
    EXPECT_DOUBLE_EQ(BrowseLayout::skeletonBarShare(3), 0.52);
    EXPECT_DOUBLE_EQ(BrowseLayout::skeletonBarShare(6), 0.52);
    EXPECT_DOUBLE_EQ(BrowseLayout::skeletonBarShare(1), 0.40);
    EXPECT_DOUBLE_EQ(BrowseLayout::skeletonBarShare(2), 0.60);
    EXPECT_DOUBLE_EQ(BrowseLayout::skeletonDelay(1), 0.15);
    EXPECT_DOUBLE_EQ(BrowseLayout::skeletonDelay(5), 0.30);
}

} // namespace
} // namespace wrenlings
