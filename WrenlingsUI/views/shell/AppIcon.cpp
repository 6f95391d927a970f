#include "AppIcon.h"

#include "CreatureGeometry.h"
#include "CreatureView.h"
#include "WrenlingsUI/views/kit/PNG.h"
#include "WrenlingsUI/views/kit/Palette.h"

#include <QDir>
#include <QFileInfo>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

// Outside any namespace: the macro names the resource's initialiser as declared in the global one. A call
// also keeps the resource in the link, as nothing else names it from a static library.
static void initialiseIcons() {
    Q_INIT_RESOURCE(app_icons);
}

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

QIcon windowIcon() {
    initialiseIcons();
    QIcon icon;
    // The sizes are the folders' names, "16x16" and so on.
    const QDir sizes(QStringLiteral(":/icons/hicolor"));
    for (const QString& name : sizes.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QString file = sizes.filePath(name + QStringLiteral("/apps/wrenlings.png"));
        const int side = name.section(QLatin1Char('x'), 0, 0).toInt();
        if (side > 0 && QFileInfo::exists(file))
            icon.addFile(file, QSize(side, side));
    }
    return icon;
}

} // namespace wrenlings::AppIcon
