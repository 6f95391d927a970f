#pragma once

#include <QImage>
#include <QPainterPath>

namespace wrenlings {

// Soft drop shadows drawn from a blurred mask.
namespace SoftShadow {

// Three box blurs approximate a gaussian; applied to the alpha of a black mask.
void blurAlpha(QImage& img, int radius);

// The shadow of `path` (in points, laid out from the origin; what lies less than `radius` above or left of
// it is kept) blurred by `radius` points: a black image at `dpr` whose content is offset by `radius`
// (rounded up to whole device pixels) on every side, so it is drawn that far up and left of the shape's
// origin.
QImage of(const QPainterPath& path, double radius, double dpr);

} // namespace SoftShadow

} // namespace wrenlings
