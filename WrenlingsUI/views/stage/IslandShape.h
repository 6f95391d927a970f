#pragma once

#include <QPainterPath>
#include <QRectF>

namespace wrenlings {

// The island outline: a full-width top edge that flares into narrower straight sides and rounded bottom
// corners. Coordinates are the drawing view's (y down).
struct IslandShape {
    double ear = 10;
    double radius = 28;

    // The bottom-corner radius actually used in `rect`: never negative, never wider than half the body,
    // never taller than the part below the flare.
    double effectiveRadius(const QRectF& rect) const;
    QPainterPath path(const QRectF& rect) const;
};

} // namespace wrenlings
