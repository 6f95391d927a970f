/*
 * Draws a character's face for each Expression, and the small signs that float beside its head.
 * drawFace takes eye and mouth positions and sizes from FaceStyle and, per expression, calls a
 * fixed set of eye, brow, blush and mouth painters. Almost every length is a multiple of eyeRadius
 * or mouthWidth, so one set of proportions fits any character. When the style glows, features get
 * a translucent halo and mouths become lit outlines instead of filled shapes. drawSigns places
 * marks at fixed pixel offsets from the head's top corners. Both entry points save and restore the
 * painter and turn on antialiasing.
 */
#include "Face.h"

#include "Drawing.h"

#include <QPainter>

#include <cmath>

namespace wrenlings::art {

// Each enumerator maps to a fixed lowercase name. A value outside the enum falls through the
// switch and is named happy.
const char* expressionName(Expression expression) {
    switch (expression) {
    case Expression::happy:
        return "happy";
    case Expression::curious:
        return "curious";
    case Expression::caring:
        return "caring";
    case Expression::sleepy:
        return "sleepy";
    case Expression::annoyed:
        return "annoyed";
    case Expression::angry:
        return "angry";
    case Expression::proud:
        return "proud";
    case Expression::love:
        return "love";
    }
    return "happy";
}

// Points are given in units of w around c. The tip sits 0.42 w below c, the notch 0.26 w above it,
// and the sides reach 0.5 w out. So w = 34 gives a heart 34 px across.
QPainterPath heartPath(QPointF c, double w) {
    auto p = [&](double x, double y) { return QPointF(c.x() + x * w, c.y() + y * w); };
    QPainterPath path(p(0, 0.42));
    path.cubicTo(p(-0.12, 0.3), p(-0.5, 0.08), p(-0.5, -0.16));
    path.cubicTo(p(-0.5, -0.42), p(-0.18, -0.52), p(0, -0.26));
    path.cubicTo(p(0.18, -0.52), p(0.5, -0.42), p(0.5, -0.16));
    path.cubicTo(p(0.5, 0.08), p(0.12, 0.3), p(0, 0.42));
    path.closeSubpath();
    return path;
}

QPainterPath sparklePath(QPointF c, double r) {
    // Each side bends through a control point only 0.22 r out along the diagonal, which pinches
    // the waist between the four tips. With r = 17 the tips are 34 px apart and the controls sit
    // 3.74 px from the centre on each axis.
    const double k = r * 0.22;
    QPainterPath path(QPointF(c.x(), c.y() - r));
    path.quadTo(QPointF(c.x() + k, c.y() - k), QPointF(c.x() + r, c.y()));
    path.quadTo(QPointF(c.x() + k, c.y() + k), QPointF(c.x(), c.y() + r));
    path.quadTo(QPointF(c.x() - k, c.y() + k), QPointF(c.x() - r, c.y()));
    path.quadTo(QPointF(c.x() - k, c.y() - k), QPointF(c.x(), c.y() - r));
    path.closeSubpath();
    return path;
}

namespace {

// A soft halo behind lit features, so a screen face glows.
void glowUnder(QPainter& painter, const QPainterPath& shape, const QColor& colour, double width) {
    // Every caller draws this halo before the feature itself, so solid ink covers the middle and
    // only the soft edge of the alpha-70 stroke shows.
    QColor halo = colour;
    halo.setAlpha(70);
    painter.strokePath(shape, roundPen(halo, width));
}

// An eye in ink, or lit on a screen face.
void inkFill(QPainter& painter, const FaceStyle& s, const QPainterPath& shape) {
    if (s.glow)
        glowUnder(painter, shape, s.ink, s.eyeRadius * 0.8);
    painter.fillPath(shape, s.ink);
}

// A screen face draws a mouth as a lit outline; returns false where the mouth is filled instead.
bool litOutline(QPainter& painter, const FaceStyle& s, const QPainterPath& shape, double width) {
    // This draws only for a glowing style. When it returns false, callers go on to fill the mouth,
    // so a glowing face never gets a mouth fill, tongue or teeth.
    if (!s.glow)
        return false;
    glowUnder(painter, shape, s.ink, s.eyeRadius * 0.7);
    painter.strokePath(shape, roundPen(s.ink, width));
    return true;
}

void openEye(QPainter& painter, const FaceStyle& s, QPointF c, double scale, QPointF look) {
    // The eye is 18 percent taller than wide. With eyeRadius 20 and scale 1.12, the radii are 22.4
    // and 26.43.
    const double rx = s.eyeRadius * scale, ry = s.eyeRadius * 1.18 * scale;
    inkFill(painter, s, ellipse(c, rx, ry));
    // Highlights are skipped when shine is fully transparent. The pen and brush set here stay
    // changed until drawFace restores the painter. For curious, look {0.6, -0.4} moves the large
    // highlight from -0.32 rx to -0.02 rx across and from -0.36 ry to -0.52 ry up. The small
    // highlight follows look only sideways.
    if (s.shine.alpha() > 0) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(s.shine);
        painter.drawEllipse(c + QPointF(-rx * 0.32 + look.x() * rx * 0.5, -ry * 0.36 + look.y() * ry * 0.4),
                            rx * 0.38, rx * 0.38);
        painter.drawEllipse(c + QPointF(rx * 0.35 + look.x() * rx * 0.3, ry * 0.3), rx * 0.16, rx * 0.16);
    }
}

// Closed eye drawn as an arc: bulging up for a grin, down for a doze.
void closedEye(QPainter& painter, const FaceStyle& s, QPointF c, bool archUp, double widthScale = 1.0) {
    // The ends sit 0.4 h on one side of the centre and the control 1.4 h on the other. A quadratic
    // passes through the average of its ends and control at its middle, so the apex lands 0.5 h on
    // the control's side. With eyeRadius 20, h = 15: the ends are 6 px off the centre and the apex
    // is 7.5 px off on the far side.
    const double w = s.eyeRadius * 1.15 * widthScale, h = s.eyeRadius * 0.75;
    QPainterPath arc(QPointF(c.x() - w, c.y() + (archUp ? h * 0.4 : -h * 0.4)));
    arc.quadTo(QPointF(c.x(), c.y() + (archUp ? -h * 1.4 : h * 1.4)),
               QPointF(c.x() + w, c.y() + (archUp ? h * 0.4 : -h * 0.4)));
    if (s.glow)
        glowUnder(painter, arc, s.ink, s.eyeRadius * 1.2);
    painter.strokePath(arc, roundPen(s.ink, s.eyeRadius * 0.5));
}

// Open eye with a flat upper lid: the unimpressed look.
void lidEye(QPainter& painter, const FaceStyle& s, QPointF c, double lidTilt) {
    const double rx = s.eyeRadius, ry = s.eyeRadius * 1.1;
    // The eye is nudged down by 0.15 ry and then cut by a level rectangle whose top is the lid
    // line, so only the part below the lid is inked.
    const QPainterPath eye = ellipse(c + QPointF(0, ry * 0.15), rx, ry);
    QPainterPath lower;
    lower.addRect(QRectF(c.x() - rx * 1.5, c.y() - ry * 0.05 + lidTilt, rx * 3, ry * 2));
    inkFill(painter, s, eye.intersected(lower));
    // The stroked lid slants while the cut stays level: its left end moves 1.2 lidTilt and its
    // right end -0.2 lidTilt. With the opposite tilts used for annoyed, both lids end higher on
    // the nose side.
    QPainterPath lid(QPointF(c.x() - rx * 1.25, c.y() - ry * 0.05 + lidTilt * 1.2));
    lid.lineTo(QPointF(c.x() + rx * 1.25, c.y() - ry * 0.05 - lidTilt * 0.2));
    painter.strokePath(lid, roundPen(s.ink, s.eyeRadius * 0.38));
}

// Small fierce eye under a slanted brow; `side` is -1 for the left eye, +1 for the right.
void angryEye(QPainter& painter, const FaceStyle& s, QPointF c, int side) {
    const double r = s.eyeRadius * 0.95;
    const QPainterPath eye = ellipse(c + QPointF(0, r * 0.2), r, r * 1.05);
    // Cut the top along the brow line, which falls towards the nose.
    QPainterPath cut;
    const double inner = c.y() - r * 0.05, outer = c.y() - r * 0.75;
    // keep is a quadrilateral whose top edge runs from outer, 0.75 r above the centre, to inner,
    // 0.05 r above it, and which reaches 3 r below. With eyeRadius 20 (r = 19), the eye's top at
    // 16.15 px above centre is cut down to between 14.25 and 0.95 px above.
    QPolygonF keep;
    keep << QPointF(c.x() + side * r * 1.6, outer) << QPointF(c.x() - side * r * 1.6, inner)
         << QPointF(c.x() - side * r * 1.6, c.y() + r * 3) << QPointF(c.x() + side * r * 1.6, c.y() + r * 3);
    cut.addPolygon(keep);
    inkFill(painter, s, eye.intersected(cut));
    if (s.shine.alpha() > 0) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(s.shine);
        // A negative side moves the single highlight right, so it always sits on the nose side of
        // the centre.
        painter.drawEllipse(c + QPointF(-side * r * 0.15, r * 0.35), r * 0.24, r * 0.24);
    }
    // The brow starts 0.45 r above the cut's outer end and ends 0.35 r above its inner end, so it
    // follows the same downward slant.
    QPainterPath brow(QPointF(c.x() + side * r * 1.45, outer - r * 0.45));
    brow.lineTo(QPointF(c.x() - side * r * 1.3, inner - r * 0.35));
    painter.strokePath(brow, roundPen(s.ink, s.eyeRadius * 0.55));
}

void heartEye(QPainter& painter, const FaceStyle& s, QPointF c) {
    // The heart is 2.7 eyeRadius wide, wider than the 2 eyeRadius of an open eye. Its red is fixed
    // rather than taken from the style, and the outline is that red darkened.
    const QPainterPath heart = heartPath(c + QPointF(0, s.eyeRadius * 0.1), s.eyeRadius * 2.7);
    QColor red(0xff, 0x3b, 0x6b);
    if (s.glow)
        glowUnder(painter, heart, red, s.eyeRadius * 0.8);
    painter.fillPath(heart, red);
    painter.strokePath(heart, roundPen(red.darker(160), s.eyeRadius * 0.18));
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(255, 255, 255, 200));
    painter.drawEllipse(c + QPointF(-s.eyeRadius * 0.55, -s.eyeRadius * 0.35), s.eyeRadius * 0.28,
                        s.eyeRadius * 0.22);
}

void brow(QPainter& painter, const FaceStyle& s, QPointF eye, double innerRise, double outerRise, int side,
          double above = 1.9) {
    // The brow runs from 0.2 radii towards the nose to 1.2 radii outward. innerRise and outerRise
    // lift its two ends above a baseline `above` radii over the eye. The control sits 0.25
    // eyeRadius above the mean of the two rises, so the middle bows up an extra 0.125 eyeRadius.
    const double y = eye.y() - s.eyeRadius * above;
    QPainterPath path(QPointF(eye.x() - side * s.eyeRadius * 0.2, y - innerRise));
    path.quadTo(
        QPointF(eye.x() + side * s.eyeRadius * 0.5, y - (innerRise + outerRise) * 0.5 - s.eyeRadius * 0.25),
        QPointF(eye.x() + side * s.eyeRadius * 1.2, y - outerRise));
    painter.strokePath(path, roundPen(s.ink, s.eyeRadius * 0.4));
}

void blush(QPainter& painter, const FaceStyle& s, double strength) {
    QColor colour = s.blush;
    // strength multiplies the blush colour's own alpha, so a fully transparent blush stays
    // invisible at any strength.
    colour.setAlphaF(colour.alphaF() * strength);
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    const double rx = s.eyeRadius * 1.05, ry = s.eyeRadius * 0.6;
    // Each cheek is eyeGap + 0.7 eyeRadius from the face centre and 1.9 eyeRadius below the eye
    // line, outside and under the eyes.
    for (int side : {-1, 1})
        painter.drawEllipse(
            QPointF(s.eyes.x() + side * (s.eyeGap + s.eyeRadius * 0.7), s.eyes.y() + s.eyeRadius * 1.9), rx,
            ry);
}

// Open mouth: a flat top and a round bottom, with a tongue.
void openMouth(QPainter& painter, const FaceStyle& s, double widthScale, double depthScale,
               bool teeth = false) {
    // w is half the width and d the depth. With mouthWidth 60, widthScale 1 and depthScale 0.62, w
    // = 30 and d = 37.2. The top edge sags only from 0.25 d above the mouth point to 0.15 d above
    // at the centre. The cubic bottom reaches 0.5 d below.
    const double w = s.mouthWidth * widthScale / 2, d = s.mouthWidth * depthScale;
    const QPointF m = s.mouth;
    QPainterPath mouth(QPointF(m.x() - w, m.y() - d * 0.25));
    mouth.quadTo(QPointF(m.x(), m.y() - d * 0.05), QPointF(m.x() + w, m.y() - d * 0.25));
    mouth.cubicTo(QPointF(m.x() + w * 0.9, m.y() + d * 0.75), QPointF(m.x() - w * 0.9, m.y() + d * 0.75),
                  QPointF(m.x() - w, m.y() - d * 0.25));
    mouth.closeSubpath();
    if (litOutline(painter, s, mouth, s.eyeRadius * 0.32))
        return;
    painter.fillPath(mouth, s.mouthFill);
    // The tongue and teeth are clipped to the mouth, so the full-width teeth band and the tongue
    // ellipse centred 0.55 d down show only inside it. Restoring before the outline drops the
    // clip, so the outline is not trimmed and covers their edges.
    painter.save();
    painter.setClipPath(mouth, Qt::IntersectClip);
    painter.setPen(Qt::NoPen);
    painter.setBrush(s.tongue);
    painter.drawEllipse(QPointF(m.x(), m.y() + d * 0.55), w * 0.6, d * 0.38);
    if (teeth) {
        painter.setBrush(Qt::white);
        painter.drawRect(QRectF(m.x() - w, m.y() - d * 0.4, 2 * w, d * 0.3));
    }
    painter.restore();
    painter.strokePath(mouth, roundPen(s.ink, s.eyeRadius * 0.22));
}

void smileArc(QPainter& painter, const FaceStyle& s, double widthScale, double curve, double tilt = 0) {
    const double w = s.mouthWidth * widthScale / 2;
    const QPointF m = s.mouth;
    // The ends sit 0.3 curve above the mouth point and the control sits curve below it. With
    // mouthWidth 60 and curve 9.6, the ends are 2.88 px up and the centre is 3.36 px down. A
    // negative curve frowns. tilt lowers the left end and raises the right by the same amount.
    QPainterPath arc(QPointF(m.x() - w, m.y() - curve * 0.3 + tilt));
    arc.quadTo(QPointF(m.x(), m.y() + curve), QPointF(m.x() + w, m.y() - curve * 0.3 - tilt));
    if (s.glow)
        glowUnder(painter, arc, s.ink, s.eyeRadius * 1.0);
    painter.strokePath(arc, roundPen(s.ink, s.eyeRadius * 0.36));
}

void smallO(QPainter& painter, const FaceStyle& s, double scale, QPointF offset = {}) {
    // Before scaling, the O is 0.26 mouthWidth wide and 0.32 tall. The offset moves it off-centre;
    // curious shifts it right by 0.12 mouthWidth.
    const QPainterPath o =
        ellipse(s.mouth + offset, s.mouthWidth * 0.13 * scale, s.mouthWidth * 0.16 * scale);
    if (litOutline(painter, s, o, s.eyeRadius * 0.3))
        return;
    painter.fillPath(o, s.mouthFill);
    painter.strokePath(o, roundPen(s.ink, s.eyeRadius * 0.22));
}

// Clenched teeth under a frown.
void gritMouth(QPainter& painter, const FaceStyle& s) {
    // The top curve's control is 1.3 h above m and the bottom's is 0.1 h above. The corners are
    // 0.5 h below m, so the opening is a lens that arches upward. m itself is 0.05 mouthWidth
    // below the style's mouth point.
    const double w = s.mouthWidth * 0.46, h = s.mouthWidth * 0.3;
    const QPointF m = s.mouth + QPointF(0, s.mouthWidth * 0.05);
    QPainterPath mouth(QPointF(m.x() - w, m.y() + h * 0.5));
    mouth.quadTo(QPointF(m.x(), m.y() - h * 1.3), QPointF(m.x() + w, m.y() + h * 0.5));
    mouth.quadTo(QPointF(m.x(), m.y() + h * 0.1), QPointF(m.x() - w, m.y() + h * 0.5));
    mouth.closeSubpath();
    if (litOutline(painter, s, mouth, s.eyeRadius * 0.32))
        return;
    painter.fillPath(mouth, Qt::white);
    painter.save();
    painter.setClipPath(mouth, Qt::IntersectClip);
    // Three lines at -0.45 w, 0 and +0.45 w divide the teeth. They use a plain pen, not roundPen,
    // and are 2 h long, but the clip trims them to the mouth.
    for (int i = -1; i <= 1; ++i)
        painter.strokePath(
            [&] {
                QPainterPath line(QPointF(m.x() + i * w * 0.45, m.y() - h));
                line.lineTo(QPointF(m.x() + i * w * 0.45, m.y() + h));
                return line;
            }(),
            QPen(s.ink, s.eyeRadius * 0.14));
    painter.restore();
    painter.strokePath(mouth, roundPen(s.ink, s.eyeRadius * 0.24));
}

} // namespace

void drawFace(QPainter& painter, const FaceStyle& s, Expression expression) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // The eyes sit eyeGap on either side of s.eyes. In each case, blush is painted before the
    // features so they cover it where they overlap. Pen, brush and clip changes made by the
    // helpers are all undone by the closing restore.
    const QPointF left(s.eyes.x() - s.eyeGap, s.eyes.y()), right(s.eyes.x() + s.eyeGap, s.eyes.y());
    switch (expression) {
    case Expression::happy:
        blush(painter, s, 0.7);
        openEye(painter, s, left, 1.0, {});
        openEye(painter, s, right, 1.0, {});
        openMouth(painter, s, 1.0, 0.62);
        break;
    case Expression::curious:
        // The left eye is shrunk and the right enlarged. The right brow is lifted 0.9 eyeRadius at
        // both ends, while the left brow's inner end dips 0.1 eyeRadius.
        openEye(painter, s, left, 0.92, {0.6, -0.4});
        openEye(painter, s, right, 1.12, {0.6, -0.4});
        brow(painter, s, right, s.eyeRadius * 0.9, s.eyeRadius * 0.9, 1, 2.0);
        brow(painter, s, left, -s.eyeRadius * 0.1, 0, -1, 1.7);
        smallO(painter, s, 1.0, {s.mouthWidth * 0.12, 0});
        break;
    case Expression::caring:
        blush(painter, s, 1.0);
        // Soft eyes under brows that lift in the middle: concern with warmth.
        closedEye(painter, s, left, false, 0.95);
        closedEye(painter, s, right, false, 0.95);
        brow(painter, s, left, s.eyeRadius * 0.55, -s.eyeRadius * 0.15, -1, 1.5);
        brow(painter, s, right, s.eyeRadius * 0.55, -s.eyeRadius * 0.15, 1, 1.5);
        smileArc(painter, s, 0.55, s.mouthWidth * 0.16);
        break;
    case Expression::sleepy: {
        // The dozing arcs are moved 0.35 eyeRadius below the normal eye line.
        const QPointF drop(0, s.eyeRadius * 0.35);
        closedEye(painter, s, left + drop, false, 1.0);
        closedEye(painter, s, right + drop, false, 1.0);
        smallO(painter, s, 0.7, {s.mouthWidth * 0.05, s.mouthWidth * 0.05});
        break;
    }
    case Expression::annoyed:
        lidEye(painter, s, left, s.eyeRadius * 0.15);
        lidEye(painter, s, right, -s.eyeRadius * 0.15);
        // These brows sit low, at 1.35 radii, with the inner ends dropped 0.2 and the outer ends
        // raised 0.1 eyeRadius.
        brow(painter, s, left, -s.eyeRadius * 0.2, s.eyeRadius * 0.1, -1, 1.35);
        brow(painter, s, right, -s.eyeRadius * 0.2, s.eyeRadius * 0.1, 1, 1.35);
        smileArc(painter, s, 0.42, -s.mouthWidth * 0.02, s.mouthWidth * 0.06);
        break;
    case Expression::angry:
        angryEye(painter, s, left, -1);
        angryEye(painter, s, right, 1);
        gritMouth(painter, s);
        break;
    case Expression::proud:
        blush(painter, s, 0.6);
        // Here archUp makes the closed eyes grin, and the open mouth shows teeth.
        closedEye(painter, s, left, true, 1.05);
        closedEye(painter, s, right, true, 1.05);
        openMouth(painter, s, 1.15, 0.45, true);
        break;
    case Expression::love:
        blush(painter, s, 1.1);
        heartEye(painter, s, left);
        heartEye(painter, s, right);
        openMouth(painter, s, 0.8, 0.5);
        break;
    }
    painter.restore();
}

namespace {

void letterZ(QPainter& painter, QPointF c, double size, const QColor& colour) {
    // The Z fits a square of side size centred on c. Its rim is a fixed dark colour, 0.42 size
    // wide, behind a 0.22 size stroke.
    QPainterPath z(QPointF(c.x() - size / 2, c.y() - size / 2));
    z.lineTo(QPointF(c.x() + size / 2, c.y() - size / 2));
    z.lineTo(QPointF(c.x() - size / 2, c.y() + size / 2));
    z.lineTo(QPointF(c.x() + size / 2, c.y() + size / 2));
    outlinedStroke(painter, z, colour, QColor(0x2b, 0x22, 0x33), size * 0.22, size * 0.42);
}

void questionMark(QPainter& painter, QPointF c, double size) {
    // The hook ends 0.22 size below c. The dot is centred 0.48 size below, with radius 0.12 size;
    // for size 44 that is 21.12 px down with radius 5.28.
    QPainterPath hook(QPointF(c.x() - size * 0.32, c.y() - size * 0.25));
    hook.cubicTo(QPointF(c.x() - size * 0.32, c.y() - size * 0.62),
                 QPointF(c.x() + size * 0.36, c.y() - size * 0.62),
                 QPointF(c.x() + size * 0.34, c.y() - size * 0.24));
    hook.cubicTo(QPointF(c.x() + size * 0.32, c.y() + size * 0.02), QPointF(c.x(), c.y() - size * 0.02),
                 QPointF(c.x(), c.y() + size * 0.22));
    outlinedStroke(painter, hook, QColor(0xff, 0xd5, 0x4f), QColor(0x2b, 0x22, 0x33), size * 0.16,
                   size * 0.3);
    painter.setPen(QPen(QColor(0x2b, 0x22, 0x33), size * 0.07));
    painter.setBrush(QColor(0xff, 0xd5, 0x4f));
    painter.drawEllipse(QPointF(c.x(), c.y() + size * 0.48), size * 0.12, size * 0.12);
}

void sweatDrop(QPainter& painter, QPointF c, double size) {
    // The tip is 0.6 size above c and the round bottom is 0.48 size below it. The highlight sits
    // in the lower left of the bulb.
    QPainterPath drop(QPointF(c.x(), c.y() - size * 0.6));
    drop.cubicTo(QPointF(c.x() + size * 0.15, c.y() - size * 0.2), QPointF(c.x() + size * 0.42, c.y()),
                 QPointF(c.x() + size * 0.42, c.y() + size * 0.2));
    drop.cubicTo(QPointF(c.x() + size * 0.42, c.y() + size * 0.48),
                 QPointF(c.x() - size * 0.42, c.y() + size * 0.48),
                 QPointF(c.x() - size * 0.42, c.y() + size * 0.2));
    drop.cubicTo(QPointF(c.x() - size * 0.42, c.y()), QPointF(c.x() - size * 0.15, c.y() - size * 0.2),
                 QPointF(c.x(), c.y() - size * 0.6));
    painter.fillPath(drop, QColor(0x8f, 0xd8, 0xff));
    painter.strokePath(drop, roundPen(QColor(0x2a, 0x6f, 0xb0), size * 0.09));
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(255, 255, 255, 220));
    painter.drawEllipse(QPointF(c.x() - size * 0.14, c.y() + size * 0.14), size * 0.09, size * 0.13);
}

// The popping-vein mark of a cartoon temper: four bent strokes around a centre.
void angerMark(QPainter& painter, QPointF c, double size) {
    QPainterPath mark;
    for (int q = 0; q < 4; ++q) {
        // The angles are 45, 135, 225 and 315 degrees. Each stroke is centred 0.42 size out along
        // its diagonal and lies across it: its ends are pushed 0.1 size outward and its control
        // 0.12 size inward. moveTo keeps the four strokes as separate subpaths. With size 40, the
        // centres are 16.8 px from c.
        const double a = q * M_PI / 2 + M_PI / 4;
        const QPointF dir(std::cos(a), std::sin(a)), across(-dir.y(), dir.x());
        const QPointF mid = c + dir * size * 0.42;
        mark.moveTo(mid + across * size * 0.3 + dir * size * 0.1);
        mark.quadTo(mid - dir * size * 0.12, mid - across * size * 0.3 + dir * size * 0.1);
    }
    outlinedStroke(painter, mark, QColor(0xff, 0x2d, 0x3d), QColor(0x5a, 0x0a, 0x14), size * 0.17,
                   size * 0.3);
}

void sparkle(QPainter& painter, QPointF c, double r) {
    const QPainterPath star = sparklePath(c, r);
    painter.fillPath(star, QColor(0xff, 0xd5, 0x4f));
    painter.strokePath(star, roundPen(QColor(0xb3, 0x6b, 0x00), r * 0.14));
}

void floatingHeart(QPainter& painter, QPointF c, double w) {
    const QPainterPath heart = heartPath(c, w);
    painter.fillPath(heart, QColor(0xff, 0x4d, 0x7a));
    painter.strokePath(heart, roundPen(QColor(0x8a, 0x12, 0x35), w * 0.09));
}

} // namespace

void drawSigns(QPainter& painter, const QRectF& head, Expression expression) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // The anchors are 4 px inside the head's top corners and 14 px below its top. All offsets and
    // sizes below are fixed pixels rather than multiples of the head, and several reach outside
    // the head rectangle. Happy and caring draw no sign.
    const QPointF topRight(head.right() - 4, head.top() + 14), topLeft(head.left() + 4, head.top() + 14);
    switch (expression) {
    case Expression::happy:
        break;
    case Expression::curious:
        questionMark(painter, topRight + QPointF(12, 4), 44);
        break;
    case Expression::caring:
        break;
    case Expression::sleepy:
        // The smaller Z sits lower and further left, and the larger one higher and further right.
        letterZ(painter, topRight + QPointF(-8, 26), 20, QColor(0xb8, 0xc8, 0xff));
        letterZ(painter, topRight + QPointF(16, -4), 30, QColor(0xb8, 0xc8, 0xff));
        break;
    case Expression::annoyed:
        sweatDrop(painter, topRight + QPointF(2, 26), 34);
        break;
    case Expression::angry:
        angerMark(painter, topRight + QPointF(4, 14), 40);
        break;
    case Expression::proud:
        // Two sparkles go to the right of the head and one smaller sparkle to the left, each a
        // different size.
        sparkle(painter, topRight + QPointF(10, 8), 17);
        sparkle(painter, topLeft + QPointF(-10, 30), 12);
        sparkle(painter, topRight + QPointF(22, 52), 9);
        break;
    case Expression::love:
        floatingHeart(painter, topRight + QPointF(10, 2), 34);
        // The second heart is smaller and sits lower, on the opposite side of the head.
        floatingHeart(painter, topLeft + QPointF(-10, 30), 22);
        break;
    }
    painter.restore();
}

} // namespace wrenlings::art
