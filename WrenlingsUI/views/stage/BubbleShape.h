#pragma once

#include <QPainterPath>
#include <QRectF>

namespace wrenlings {

// The speech bubble: a rounded body with a small tail on its top edge pointing up at the island. The
// tail reaches `tail` - 1 above the rectangle, outside the bounds of the view that draws it.
struct BubbleShape {
    double cornerRadius = 14;
    double tail = 8;

    // Body and tail as one path that fills solid with either fill rule (both subpaths run the same way).
    QPainterPath path(const QRectF& rect) const;
};

} // namespace wrenlings
