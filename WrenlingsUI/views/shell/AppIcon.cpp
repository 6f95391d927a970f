#include "AppIcon.h"

#include "CreatureGeometry.h"
#include "CreatureView.h"
#include "WrenlingsUI/views/kit/PNG.h"
#include "WrenlingsUI/views/kit/Palette.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace wrenlings::AppIcon {

namespace {
QColor rgb(std::uint32_t v) {
    return QColor((v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF);
}
} // namespace

std::optional<QImage> render(int pixels) {
    if (pixels <= 0 || pixels > 8192)
        return std::nullopt;
    QImage img(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    if (img.isNull())
        return std::nullopt;
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setRenderHint(QPainter::SmoothPixmapTransform, true);
    p.scale(pixels / double(canvas), pixels / double(canvas));

    QPainterPath clip;
    clip.addRoundedRect(square, cornerRadius, cornerRadius);
    p.setClipPath(clip);

    QLinearGradient base(square.topLeft(), square.bottomLeft());
    base.setColorAt(0, rgb(gradientTop));
    base.setColorAt(1, rgb(gradientBottom));
    p.fillRect(square, base);

    QLinearGradient sheen(square.topLeft(), QPointF(square.left(), square.center().y()));
    QColor top(255, 255, 255);
    top.setAlphaF(sheenOpacity);
    sheen.setColorAt(0, top);
    sheen.setColorAt(1, QColor(255, 255, 255, 0));
    p.fillRect(square, sheen);

    // The creature's view box sits at the square's top edge, 88 in from its left.
    CreatureView::paint(p, CreatureGeometry::viewBox, true, Palette::notch);
    p.end();
    return img;
}

std::expected<void, std::error_code> writePNG(const std::filesystem::path& file, int pixels) {
    const auto img = render(pixels);
    if (!img)
        return std::unexpected(std::make_error_code(std::errc::io_error));
    return PNG::write(*img, file);
}

} // namespace wrenlings::AppIcon
