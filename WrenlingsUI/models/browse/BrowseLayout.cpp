/*
 * Computes the Browse grid's geometry: how many fixed-width cards fit a width, the stretched tile
 * size, each tile's rectangle, the total content height and which indices fall inside a scrolled
 * range, plus the repeating widths and delays of placeholder bars.
 */
#include "WrenlingsUI/models/browse/BrowseLayout.h"

#include <algorithm>
#include <cmath>

namespace wrenlings::BrowseLayout {

bool liveMotion = true;

std::int64_t columns(double gridWidth) {
    // n cards fit when n card widths plus n - 1 gaps fit between the side paddings, which solves
    // to this quotient.
    const double fit = std::floor((gridWidth - 2 * sidePadding + columnGap) / (cardWidth + columnGap));
    // Written as a negation so that a NaN width also gives one column.
    if (!(fit >= 1))
        return 1;
    // A width no screen has still gives a count that fits in an integer.
    return static_cast<std::int64_t>(std::min(fit, 1e9));
}

Grid Grid::measure(double viewportWidth) {
    Grid grid;
    grid.columnCount = columns(viewportWidth);
    const double content = std::max(0.0, viewportWidth - 2 * sidePadding);
    const auto n = static_cast<double>(grid.columnCount);
    // Tiles stretch to share the leftover width, but never become narrower than 1.
    grid.tileWidth = std::max(1.0, (content - columnGap * (n - 1)) / n);
    grid.tileHeight = grid.tileWidth * tileAspect;
    return grid;
}

Grid::Rect Grid::tile(std::size_t index) const {
    const auto n = static_cast<std::size_t>(columnCount);
    const auto column = static_cast<double>(index % n);
    const auto row = static_cast<double>(index / n);
    return {sidePadding + column * (tileWidth + columnGap), topPadding + row * (tileHeight + rowGap),
            tileWidth, tileHeight};
}

double Grid::contentHeight(std::size_t count) const {
    if (count == 0)
        return topPadding + bottomPadding;
    const auto n = static_cast<std::size_t>(columnCount);
    const auto rows = static_cast<double>((count + n - 1) / n);
    return topPadding + rows * tileHeight + (rows - 1) * rowGap + bottomPadding;
}

std::pair<std::size_t, std::size_t> Grid::visible(double top, double bottom, std::size_t count) const {
    if (count == 0 || bottom <= top)
        return {0, 0};
    const auto n = static_cast<std::size_t>(columnCount);
    const double pitch = tileHeight + rowGap;
    // firstRow is the first row whose bottom lies below top; lastRow is the last row whose top is
    // at or above bottom.
    const double firstRow = std::floor((top - topPadding - tileHeight) / pitch) + 1;
    const double lastRow = std::floor((bottom - topPadding) / pitch);
    const auto rows = (count + n - 1) / n;
    const auto from = static_cast<std::size_t>(std::clamp(firstRow, 0.0, static_cast<double>(rows)));
    const auto to = static_cast<std::size_t>(std::clamp(lastRow + 1, 0.0, static_cast<double>(rows)));
    if (to <= from)
        return {0, 0};
    // Turns the row range into a half-open index range: with 3 columns, 7 items and rows 1 and 2
    // visible, the result is {3, 7}, with the last row cut at the count.
    return {std::min(count, from * n), std::min(count, to * n)};
}

double skeletonBarShare(std::size_t index) {
    static constexpr double shares[] = {0.52, 0.40, 0.60};
    return shares[index % 3];
}

double skeletonDelay(std::size_t index) {
    // The delays 0, 0.15 and 0.3 repeat every three placeholders.
    return static_cast<double>(index % 3) * 0.15;
}

} // namespace wrenlings::BrowseLayout
