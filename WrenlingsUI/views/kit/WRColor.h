#pragma once

#include <QColor>

namespace wrenlings {

// Colours of the Browse and Settings windows. Exact sRGB values, all opaque.
namespace WRColor {
inline const QColor paper{255, 255, 255};
inline const QColor mist{244, 246, 249};
inline const QColor mistHover{236, 239, 244};
inline const QColor hairline{229, 232, 238};
inline const QColor ink{20, 22, 27};
inline const QColor slate{106, 113, 128};
inline const QColor accent{10, 102, 255};
inline const QColor notch{0, 0, 0};
inline const QColor wallpaper{217, 225, 236};
inline const QColor menuBar{241, 244, 248};

// `base` with its alpha set to `opacity` (0...1).
inline QColor withOpacity(const QColor& base, double opacity) {
    QColor c = base;
    c.setAlphaF(static_cast<float>(opacity));
    return c;
}
} // namespace WRColor

} // namespace wrenlings
