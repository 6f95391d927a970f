#pragma once

#include <QPainterPath>
#include <QRectF>
#include <QSize>

#include <cmath>

namespace wrenlings {

// A rounded rectangle whose ends are half circles: pills, chips, badges and switches.
inline QPainterPath capsulePath(const QRectF& r) {
    QPainterPath path;
    path.addRoundedRect(r, r.height() / 2, r.height() / 2);
    return path;
}

// The smallest whole size that holds `s`.
inline QSize ceilSize(const QSizeF& s) {
    return {static_cast<int>(std::ceil(s.width())), static_cast<int>(std::ceil(s.height()))};
}

} // namespace wrenlings
