/*
 * Builds the speech bubble as one path: a rounded rectangle, then a triangular tail centred on its
 * top edge.
 */
#include "BubbleShape.h"

#include <algorithm>

namespace wrenlings {

QPainterPath BubbleShape::path(const QRectF& rect) const {
    QPainterPath p;
    p.setFillRule(Qt::WindingFill);
    // The radius is clamped to half the shorter side: a 20 x 60 rect keeps at most 10, so opposite
    // corner arcs never overlap.
    const double r = std::clamp(cornerRadius, 0.0, std::min(rect.width(), rect.height()) / 2);
    // Written out clockwise (on screen) so that the tail, also clockwise, adds to the body's winding.
    const double x0 = rect.left(), x1 = rect.right(), y0 = rect.top(), y1 = rect.bottom();
    p.moveTo(x0 + r, y0);
    p.lineTo(x1 - r, y0);
    p.arcTo(QRectF(x1 - 2 * r, y0, 2 * r, 2 * r), 90, -90);
    p.lineTo(x1, y1 - r);
    p.arcTo(QRectF(x1 - 2 * r, y1 - 2 * r, 2 * r, 2 * r), 0, -90);
    p.lineTo(x0 + r, y1);
    p.arcTo(QRectF(x0, y1 - 2 * r, 2 * r, 2 * r), 270, -90);
    p.lineTo(x0, y0 + r);
    p.arcTo(QRectF(x0, y0, 2 * r, 2 * r), 180, -90);
    p.closeSubpath();

    const double midX = rect.center().x();
    // The tail's base sits half a unit inside the top edge, so it overlaps the body rather than
    // just touching it.
    p.moveTo(midX - tail, y0 + 0.5);
    p.lineTo(midX, y0 - tail + 1);
    p.lineTo(midX + tail, y0 + 0.5);
    p.closeSubpath();
    return p;
}

} // namespace wrenlings
