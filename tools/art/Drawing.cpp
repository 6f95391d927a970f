/*
 * Shared drawing helpers for the art generator: pen setup, gradient fills, rimmed strokes, a
 * highlight, and builders for basic paths. Every stroke made here goes through roundPen, so caps
 * and joins stay round. The path builders only return new QPainterPath values and draw nothing.
 * fillShape and outlinedStroke draw on the painter they are given, and shine saves and restores
 * that painter around its transform.
 */
#include "Drawing.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPolygonF>

namespace wrenlings::art {

QPen roundPen(const QColor& colour, double width) {
    QPen pen(colour, width);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    return pen;
}

void outlinedStroke(QPainter& painter, const QPainterPath& path, const QColor& colour, const QColor& rim,
                    double width, double rimWidth) {
    // The rim is stroked first and the narrower colour stroke goes on top, so only a band of
    // (rimWidth - width) / 2 shows on each side. For example, widths 4 and 8 leave a 2 px rim.
    painter.strokePath(path, roundPen(rim, rimWidth));
    painter.strokePath(path, roundPen(colour, width));
}

void fillShape(QPainter& painter, const QPainterPath& shape, const QColor& colour, const QColor& outline,
               double outlineWidth) {
    const QRectF box = shape.boundingRect();
    // The gradient runs along the bounding box diagonal, lighter at the top left and darker at the
    // bottom right, so every filled shape seems lit from the same corner whatever its size.
    QLinearGradient gradient(box.topLeft(), box.bottomRight());
    gradient.setColorAt(0, colour.lighter(112));
    gradient.setColorAt(0.55, colour);
    gradient.setColorAt(1, colour.darker(118));
    painter.fillPath(shape, gradient);
    if (outlineWidth > 0)
        painter.strokePath(shape, roundPen(outline, outlineWidth));
}

void shine(QPainter& painter, const QRectF& area, double angle) {
    painter.save();
    // Moving the origin to the centre before rotating makes the ellipse turn about its own middle
    // rather than about the painter's origin.
    painter.translate(area.center());
    painter.rotate(angle);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(255, 255, 255, 120));
    painter.drawEllipse(QRectF(-area.width() / 2, -area.height() / 2, area.width(), area.height()));
    painter.restore();
}

QPainterPath circle(QPointF centre, double radius) {
    return ellipse(centre, radius, radius);
}

QPainterPath ellipse(QPointF centre, double rx, double ry) {
    QPainterPath path;
    path.addEllipse(centre, rx, ry);
    return path;
}

QPainterPath roundedRect(const QRectF& rect, double radius) {
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    return path;
}

QPainterPath polygon(std::initializer_list<QPointF> points) {
    QPainterPath path;
    path.addPolygon(QPolygonF(QList<QPointF>(points)));
    path.closeSubpath();
    return path;
}

} // namespace wrenlings::art
