#pragma once

#include <QImage>
#include <QPainterPath>

namespace wrenlings {

// Soft drop shadows drawn from a blurred mask.
namespace SoftShadow {

// Three box blurs approximate a gaussian; applied to the alpha of a black mask.
void blurAlpha(QImage& img, int radius);

// The shadow of `path` (in points, its bounds starting at the origin) blurred by `radius` points: a black
// image at `dpr` whose content is offset by `radius` on every side, so it is drawn at (-radius, -radius)
// from the shape's origin.
QImage of(const QPainterPath& path, double radius, double dpr);

} // namespace SoftShadow

} // namespace wrenlings
