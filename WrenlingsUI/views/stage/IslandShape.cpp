/*
 * Builds the island outline as one closed path. From the top-left corner a quadratic flare curves
 * in by `ear` to the left side, which runs straight down to a rounded corner. The path runs along
 * the bottom and up the mirrored right side to the top-right corner.
 */
#include "IslandShape.h"

#include <algorithm>

namespace wrenlings {

// For example, a 50-wide, 20-high rect with ear 10 and radius 28 gives min(28, 15, 10) = 10.
double IslandShape::effectiveRadius(const QRectF& rect) const {
    const double left = rect.left() + ear;
    const double right = rect.right() - ear;
    return std::max(0.0, std::min({radius, (right - left) / 2, rect.height() - ear}));
}

QPainterPath IslandShape::path(const QRectF& rect) const {
    const double minX = rect.left(), maxX = rect.right(), minY = rect.top(), maxY = rect.bottom();
    const double l = minX + ear;
    const double r = maxX - ear;
    const double cr = effectiveRadius(rect);
    QPainterPath p;
    p.moveTo(minX, minY);
    p.quadTo(l, minY, l, minY + ear);
    p.lineTo(l, maxY - cr);
    p.quadTo(l, maxY, l + cr, maxY);
    p.lineTo(r - cr, maxY);
    p.quadTo(r, maxY, r, maxY - cr);
    p.lineTo(r, minY + ear);
    p.quadTo(r, minY, maxX, minY);
    p.closeSubpath();
    return p;
}

} // namespace wrenlings
