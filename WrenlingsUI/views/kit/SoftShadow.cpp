/*
 * Builds drop-shadow images. make paints the shape in black onto a padded, transparent image at
 * device resolution. blurAlpha then spreads that image's alpha with repeated running-sum box blurs
 * and rewrites every pixel as black with the blurred alpha. The padding gives the blur room to
 * spread outward.
 */
#include "SoftShadow.h"

#include <QPainter>

#include <algorithm>
#include <cmath>
#include <vector>

namespace wrenlings::SoftShadow {

void blurAlpha(QImage& img, int radius) {
    if (radius <= 0)
        return;
    const int w = img.width(), h = img.height();
    std::vector<int> a(static_cast<std::size_t>(w) * h), tmp(a.size());
    for (int y = 0; y < h; ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(img.constScanLine(y));
        for (int x = 0; x < w; ++x)
            a[std::size_t(y) * w + x] = qAlpha(line[x]);
    }
    const int window = 2 * radius + 1;
    // Each of the three passes is a horizontal sweep from a into tmp, then a vertical sweep from
    // tmp back into a.
    for (int pass = 0; pass < 3; ++pass) {
        for (int y = 0; y < h; ++y) {
            int sum = 0;
            // Seeds the sum for x = 0, repeating edge pixels past the border: radius 2 sums a[0]
            // three times plus a[1] and a[2].
            for (int x = -radius; x <= radius; ++x)
                sum += a[std::size_t(y) * w + std::clamp(x, 0, w - 1)];
            for (int x = 0; x < w; ++x) {
                tmp[std::size_t(y) * w + x] = sum / window;
                // Slides the window one step by adding the clamped pixel entering on the right and
                // dropping the one leaving on the left, so each output costs the same whatever the
                // radius.
                sum += a[std::size_t(y) * w + std::min(x + radius + 1, w - 1)];
                sum -= a[std::size_t(y) * w + std::max(x - radius, 0)];
            }
        }
        for (int x = 0; x < w; ++x) {
            int sum = 0;
            for (int y = -radius; y <= radius; ++y)
                sum += tmp[std::size_t(std::clamp(y, 0, h - 1)) * w + x];
            for (int y = 0; y < h; ++y) {
                a[std::size_t(y) * w + x] = sum / window;
                sum += tmp[std::size_t(std::min(y + radius + 1, h - 1)) * w + x];
                sum -= tmp[std::size_t(std::max(y - radius, 0)) * w + x];
            }
        }
    }
    for (int y = 0; y < h; ++y) {
        auto* line = reinterpret_cast<QRgb*>(img.scanLine(y));
        for (int x = 0; x < w; ++x)
            line[x] = qRgba(0, 0, 0, a[std::size_t(y) * w + x]);
    }
}

QImage make(const QPainterPath& shape, const QSizeF& size, double blur, double dpr) {
    // Padding in device pixels: blur 8 at dpr 2 gives 16 on each side.
    const int pad = static_cast<int>(std::ceil(blur * dpr));
    const QSize px(static_cast<int>(std::ceil(size.width() * dpr)) + 2 * pad,
                   static_cast<int>(std::ceil(size.height() * dpr)) + 2 * pad);
    QImage img(px, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    {
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing, true);
        p.translate(pad, pad);
        p.scale(dpr, dpr);
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::black);
        p.drawPath(shape);
    }
    // A shadow radius is about two standard deviations of the blur.
    blurAlpha(img, std::max(1, static_cast<int>(std::lround(blur * dpr / 2 * 0.87))));
    // With the ratio set, a painter draws the image at its logical size, which is the shape's size
    // plus blur on each side.
    img.setDevicePixelRatio(dpr);
    return img;
}

} // namespace wrenlings::SoftShadow
