#pragma once

#include <QImage>
#include <QPainterPath>
#include <QSizeF>

namespace wrenlings {

// A blurred black silhouette of a shape, drawn behind cards and bubbles instead of a graphics effect
// (effects do not nest and cost a render pass each frame).
namespace SoftShadow {

// The shape (laid out in a rectangle of `size` at the origin) filled black and blurred by about `blur`
// logical pixels, on an image `blur` larger on every side, at the device pixel ratio `dpr`.
QImage make(const QPainterPath& shape, const QSizeF& size, double blur, double dpr);

// Three box blurs of the alpha channel approximate a gaussian; the colour becomes black.
void blurAlpha(QImage& image, int radius);

} // namespace SoftShadow

} // namespace wrenlings
