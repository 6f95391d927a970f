#pragma once

#include <QColor>
#include <QPainterPath>
#include <QPen>
#include <QPointF>
#include <QRectF>

#include <initializer_list>

class QPainter;

namespace wrenlings::art {

// Every stroke of the art has round caps and joins.
QPen roundPen(const QColor& colour, double width);

// A stroke over a wider, darker rim, for wires, stems, antennae and the signs around a head.
void outlinedStroke(QPainter& painter, const QPainterPath& path, const QColor& colour, const QColor& rim,
                    double width, double rimWidth);

// Fills with a soft diagonal gradient of `colour` and outlines the shape unless `outlineWidth` is 0.
void fillShape(QPainter& painter, const QPainterPath& shape, const QColor& colour, const QColor& outline,
               double outlineWidth = 5);

// A translucent highlight ellipse filling `area`, rotated by `angle` degrees about its centre.
void shine(QPainter& painter, const QRectF& area, double angle);

QPainterPath circle(QPointF centre, double radius);
QPainterPath ellipse(QPointF centre, double rx, double ry);
QPainterPath roundedRect(const QRectF& rect, double radius);
QPainterPath polygon(std::initializer_list<QPointF> points);

} // namespace wrenlings::art
