#pragma once

#include <QColor>

namespace wrenlings {

// Colours of the notch stage and of first-run setup. Exact sRGB values, all opaque.
namespace Palette {
inline const QColor island{0, 0, 0};
inline const QColor white{255, 255, 255};
inline const QColor ink{15, 20, 36};
inline const QColor body{58, 65, 82};
inline const QColor muted{122, 130, 150};
inline const QColor blue{41, 87, 245};
inline const QColor blueSoft{230, 236, 255};
inline const QColor pill{233, 236, 242};
inline const QColor pillInk{42, 47, 59};
inline const QColor tile{238, 242, 250};
inline const QColor tileLine{221, 227, 239};
inline const QColor rule{237, 240, 245};
inline const QColor inset{244, 246, 251};
inline const QColor notch{11, 13, 18};
} // namespace Palette

} // namespace wrenlings
