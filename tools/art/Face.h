#pragma once

#include <QColor>
#include <QPainterPath>
#include <QPointF>
#include <QRectF>

class QPainter;

namespace wrenlings::art {

// The eight faces, in the order the atlas stores them.
enum class Expression { happy, curious, caring, sleepy, annoyed, angry, proud, love };

inline constexpr Expression allExpressions[] = {Expression::happy,  Expression::curious, Expression::caring,
                                                Expression::sleepy, Expression::annoyed, Expression::angry,
                                                Expression::proud,  Expression::love};

const char* expressionName(Expression expression);

// Where a character's features sit and how they are coloured, in cell pixels.
struct FaceStyle {
    QPointF eyes;       // midpoint between the eyes
    double eyeGap = 30; // from the midpoint to each eye centre
    double eyeRadius = 12;
    QPointF mouth; // centre of the mouth
    double mouthWidth = 40;
    QColor ink{0x2b, 0x22, 0x33};
    QColor mouthFill{0x6b, 0x23, 0x35};
    QColor tongue{0xff, 0x8a, 0x9a};
    QColor blush{0xff, 0x6f, 0x91, 110};
    QColor shine{255, 255, 255};
    bool glow = false; // features light up on a screen instead of being drawn in ink
};

// Eyes, brows, mouth and cheeks of one expression.
void drawFace(QPainter& painter, const FaceStyle& style, Expression expression);

// The signs around the head that make an expression read at small sizes: question mark, sleep letters,
// sweat drop, anger mark, sparkles and hearts. `head` is the head's bounding box in cell pixels.
void drawSigns(QPainter& painter, const QRectF& head, Expression expression);

QPainterPath heartPath(QPointF centre, double width);
QPainterPath sparklePath(QPointF centre, double radius);

} // namespace wrenlings::art
