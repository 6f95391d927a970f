/*
 * Draws the tray glyph from the constants in the header. notch() holds the notch outline as brand
 * path commands. draw() builds three paths (the bar, the notch with the eyes cut out, and the
 * pupils), traces them all in the outline colour when one is given, then fills them. image()
 * renders draw() onto a transparent square at a scale, and icon() gathers three of those images.
 */
#include "EyesGlyph.h"

#include <QPainter>
#include <QPixmap>

#include <cmath>

namespace wrenlings::EyesGlyph {

const std::vector<BrandCommand>& notch() {
    using namespace BrandPathCommand;
    // Built once on first use. The outline is symmetric about x = 9: flared corners at the bar,
    // straight sides, and two arcs of radius 4.6 rounding the bottom.
    static const std::vector<BrandCommand> commands = {
        Move{{2.3, 2.4}},  Quad{{3.6, 2.4}, {3.6, 3.7}},
        Line{{3.6, 7.4}},  Arc{4.6, false, false, {8.2, 12.0}},
        Line{{9.8, 12.0}}, Arc{4.6, false, false, {14.4, 7.4}},
        Line{{14.4, 3.7}}, Quad{{14.4, 2.4}, {15.7, 2.4}},
        Close{},
    };
    return commands;
}

bool draw(QPainter* painter, bool closed, const QColor& color, const std::optional<QColor>& outline) {
    if (painter == nullptr || !painter->isActive())
        return false;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, true);

    QPainterPath barPath;
    barPath.setFillRule(Qt::WindingFill);
    barPath.addRoundedRect(bar, barRadius, barRadius);

    // The eyes are holes cut into the notch.
    QPainterPath body = BrandPath::path(notch());
    // Odd-even filling makes each eye shape added inside the notch a hole.
    body.setFillRule(Qt::OddEvenFill);
    for (const auto& eye : eyes) {
        if (closed)
            body.addRoundedRect(
                QRectF(eye.cx - eye.rx, eye.cy - closedEyeHeight / 2, 2 * eye.rx, closedEyeHeight), 0.8, 0.8);
        else
            body.addEllipse(eye.rect());
    }

    QPainterPath pupilPath;
    pupilPath.setFillRule(Qt::WindingFill);
    // Pupils are only drawn with the eyes open; they sit inside the eye holes (eye y 5.4 to 9.8,
    // pupil y 7.5 to 9.5).
    if (!closed)
        for (const auto& pupil : pupils)
            pupilPath.addEllipse(pupil.rect());

    const std::array<const QPainterPath*, 3> parts{&barPath, &body, &pupilPath};
    // The outline is stroked first, so the fill drawn after it covers the stroke's inner half.
    if (outline) {
        painter->setPen(QPen(*outline, outlineWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter->setBrush(Qt::NoBrush);
        for (const QPainterPath* part : parts)
            painter->drawPath(*part);
    }
    painter->setPen(Qt::NoPen);
    painter->setBrush(color);
    for (const QPainterPath* part : parts)
        painter->drawPath(*part);
    // Restoring leaves the caller's painter state as it was.
    painter->restore();
    return true;
}

QImage image(bool closed, double scale, const QColor& color, const std::optional<QColor>& outline) {
    // A scale that is not positive, is NaN, or is above 64 falls back to 1.
    if (!(scale > 0) || scale > 64)
        scale = 1;
    // For example, a scale of 2 gives 36 pixels square, and the device pixel ratio of 2 keeps the
    // painter in canvas units.
    const int side = static_cast<int>(std::lround(canvas * scale));
    QImage img(side, side, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    img.setDevicePixelRatio(scale);
    QPainter p(&img);
    draw(&p, closed, color, outline);
    p.end();
    return img;
}

QIcon icon(bool closed, const QColor& color, const std::optional<QColor>& outline) {
    QIcon result;
    for (double scale : {1.0, 2.0, 3.0}) {
        QImage img = image(closed, scale, color, outline);
        // With the ratio reset to 1, each pixmap is added at its pixel size (18, 36 and 54), so
        // the icon can choose by size.
        img.setDevicePixelRatio(1);
        result.addPixmap(QPixmap::fromImage(img));
    }
    return result;
}

QString accessibleDescription(bool closed) {
    return closed ? QStringLiteral("Wrenlings, quiet") : QStringLiteral("Wrenlings");
}

} // namespace wrenlings::EyesGlyph
