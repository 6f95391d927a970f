/*
 * Defines the ten characters that characters() returns. Each factory fills a Character with its
 * id, name, colours, paw settings, the head rectangle used for signs and a FaceStyle. It then
 * installs a body lambda, plus a front lambda for Ollie and Sir Pounce. The lambdas draw in
 * 256-pixel cell coordinates and often run shapes down to y 250, where the ledge clip in drawCell
 * cuts them off. drawCell calls body before the face and front after it. Within a lambda, shapes
 * paint back to front, so ears, tufts and antennae drawn first are partly covered by the head.
 */
#include "Character.h"

#include "Drawing.h"

#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace wrenlings::art {

namespace {

// A patch of shade or light that stays inside the body it falls on.
void tintInside(QPainter& p, const QPainterPath& body, const QColor& colour, QPointF centre, double rx,
                double ry) {
    // save and restore keep the intersected clip, pen and brush from leaking into later shapes.
    p.save();
    p.setClipPath(body, Qt::IntersectClip);
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.drawEllipse(centre, rx, ry);
    p.restore();
}

// A body that rises from below the ledge to a rounded top.
QPainterPath dome(double left, double right, double top, double shoulder) {
    // Each side rises straight to the shoulder, then a cubic turns it over into a flat crown. The
    // first control sits 95% of the way up to top and the second lies level with top. For dome(48,
    // 208, 56, 140), the controls are (48, 60.2) and (84, 56), ending at (128, 56).
    const double mid = (left + right) / 2, half = (right - left) / 2;
    QPainterPath path(QPointF(left, 250));
    path.lineTo(left, shoulder);
    path.cubicTo(QPointF(left, shoulder - (shoulder - top) * 0.95), QPointF(mid - half * 0.55, top),
                 QPointF(mid, top));
    path.cubicTo(QPointF(mid + half * 0.55, top), QPointF(right, shoulder - (shoulder - top) * 0.95),
                 QPointF(right, shoulder));
    path.lineTo(right, 250);
    path.closeSubpath();
    return path;
}

// Sets only the eye position, gap and radius and the mouth position and width. Other FaceStyle
// fields keep their defaults unless a factory overrides them, as bolt does for ink and glow.
FaceStyle face(QPointF eyes, double gap, double radius, QPointF mouth, double mouthWidth) {
    FaceStyle style;
    style.eyes = eyes;
    style.eyeGap = gap;
    style.eyeRadius = radius;
    style.mouth = mouth;
    style.mouthWidth = mouthWidth;
    return style;
}

Character bolt() {
    Character c;
    c.id = "bolt";
    c.name = "Bolt";
    c.colour = QColor(0xd5, 0xdd, 0xe3);
    c.outline = QColor(0x4f, 0x5b, 0x66);
    c.paw = QColor(0xae, 0xb9, 0xc2);
    c.pawSpread = 50;
    c.head = QRectF(50, 64, 156, 130);
    c.face = face({128, 134}, 28, 11, {128, 170}, 40);
    c.face.ink = QColor(0x5c, 0xf2, 0xe8);
    c.face.glow = true;
    c.face.shine = Qt::transparent;
    c.face.blush = QColor(0xff, 0x7b, 0xac, 150);
    // The lambda captures a copy of c as it is at this line, so a field changed later is not seen
    // when the body is drawn.
    c.body = [c](QPainter& p) {
        // The antenna comes first, so the head drawn later hides its foot. The translucent
        // radius-19 disc behind the radius-12 bulb forms a glow.
        QPainterPath antenna(QPointF(128, 76));
        antenna.lineTo(128, 44);
        outlinedStroke(p, antenna, QColor(0xae, 0xb9, 0xc2), c.outline, 5, 10);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0xff, 0x5a, 0x5f, 70));
        p.drawEllipse(QPointF(128, 34), 19, 19);
        fillShape(p, circle({128, 34}, 12), QColor(0xff, 0x5a, 0x5f), QColor(0x8a, 0x1c, 0x22), 4);
        shine(p, QRectF(121, 27, 7, 6), 0);
        // Each ear is 24 wide, so 8 px of it overlaps the head edge at 50 or 206 and is painted
        // over by the head.
        for (double x : {34.0, 198.0}) {
            const QPainterPath ear = roundedRect(QRectF(x, 114, 24, 50), 7);
            fillShape(p, ear, c.paw, c.outline, 4);
        }
        // The head box runs to y 272, past the cell; the ledge clip hides its lower part.
        const QPainterPath head = roundedRect(QRectF(50, 72, 156, 200), 30);
        fillShape(p, head, c.colour, c.outline);
        const QPainterPath screen = roundedRect(QRectF(68, 94, 120, 104), 20);
        QLinearGradient glass(QPointF(68, 94), QPointF(188, 198));
        glass.setColorAt(0, QColor(0x2a, 0x3a, 0x46));
        glass.setColorAt(1, QColor(0x14, 0x1c, 0x24));
        p.fillPath(screen, glass);
        p.strokePath(screen, roundPen(c.outline, 4));
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(255, 255, 255, 26));
        p.drawRoundedRect(QRectF(76, 100, 60, 14), 7, 7);
        // The screws sit 14 px in from each corner of the head box (50–206, 72–272).
        for (QPointF screw : {QPointF(64, 86), QPointF(192, 86), QPointF(64, 210), QPointF(192, 210)}) {
            fillShape(p, circle(screw, 4.5), QColor(0xae, 0xb9, 0xc2), c.outline, 2);
        }
        shine(p, QRectF(58, 80, 40, 10), -8);
    };
    return c;
}

Character boo() {
    Character c;
    c.id = "snooze";
    c.name = "Boo";
    c.colour = QColor(0xf4, 0xf6, 0xff);
    c.outline = QColor(0x7d, 0x84, 0xb2);
    c.paw = c.colour;
    c.pawSpread = 52;
    c.head = QRectF(54, 44, 148, 140);
    c.face = face({128, 132}, 30, 12.5, {128, 166}, 40);
    c.face.blush = QColor(0xff, 0x8f, 0xb1, 130);
    c.body = [c](QPainter& p) {
        // The sides flare from x 54 at y 118 out to 40 and 216 at y 212, under a crown at y 48.
        QPainterPath body(QPointF(40, 212));
        body.cubicTo(QPointF(48, 170), QPointF(54, 146), QPointF(54, 118));
        body.cubicTo(QPointF(54, 72), QPointF(88, 48), QPointF(128, 48));
        body.cubicTo(QPointF(168, 48), QPointF(202, 72), QPointF(202, 118));
        body.cubicTo(QPointF(202, 146), QPointF(208, 170), QPointF(216, 212));
        // Four scallops, 44 px each, run right to left. Each control point is at y 232, so the
        // curve bottoms at (212 + 2 × 232 + 212) / 4 = 222, just under the ledge at 220.16. The
        // hem shows once a pose lifts the body, as happy and proud do.
        const double hem[] = {216, 172, 128, 84, 40};
        for (int i = 0; i + 1 < 5; ++i)
            body.quadTo(QPointF((hem[i] + hem[i + 1]) / 2, 232), QPointF(hem[i + 1], 212));
        body.closeSubpath();
        fillShape(p, body, c.colour, c.outline);
        // The shade is centred near the right edge, and only the part inside the body is painted.
        tintInside(p, body, QColor(0xc9, 0xcf, 0xf5, 110), QPointF(214, 190), 46, 110);
        // Night cap flopping over to the right, with its pompom.
        p.save();
        // Scales the cap by 0.86 about (128, 92). For example, the pompom defined at (226, 112)
        // lands at about (212.3, 109.2).
        p.translate(128, 92);
        p.scale(0.86, 0.86);
        p.translate(-128, -92);
        QPainterPath cap(QPointF(62, 104));
        cap.cubicTo(QPointF(64, 50), QPointF(118, 20), QPointF(166, 26));
        cap.cubicTo(QPointF(206, 32), QPointF(230, 64), QPointF(226, 104));
        cap.quadTo(QPointF(214, 80), QPointF(196, 86));
        cap.lineTo(196, 94);
        cap.closeSubpath();
        fillShape(p, cap, QColor(0x55, 0x67, 0xdd), QColor(0x23, 0x2c, 0x70), 4);
        for (QPointF star : {QPointF(112, 58), QPointF(150, 44), QPointF(186, 62)})
            p.fillPath(circle(star, 3.5), QColor(0xff, 0xe0, 0x66));
        QPainterPath band(QPointF(58, 106));
        band.quadTo(QPointF(128, 82), QPointF(200, 94));
        // The band is stroked over the cap's lower edge to form its brim.
        outlinedStroke(p, band, QColor(0xe8, 0xec, 0xff), QColor(0x23, 0x2c, 0x70), 12, 17);
        fillShape(p, circle({226, 112}, 13), QColor(0xff, 0xff, 0xff), QColor(0x23, 0x2c, 0x70), 4);
        p.restore();
        shine(p, QRectF(70, 116, 14, 28), 15);
    };
    return c;
}

Character coachFlex() {
    Character c;
    c.id = "coach-flex";
    c.name = "Coach Flex";
    c.colour = QColor(0x8b, 0xd3, 0x5a);
    c.outline = QColor(0x3a, 0x6a, 0x1e);
    c.paw = c.colour;
    c.pawSpread = 50;
    c.head = QRectF(40, 52, 176, 130);
    c.face = face({128, 132}, 30, 12, {128, 166}, 42);
    c.body = [c](QPainter& p) {
        // The tufts are drawn before the body, so the body covers their bases.
        for (auto tuft :
             {polygon({{100, 70}, {104, 40}, {122, 62}}), polygon({{118, 62}, {132, 30}, {142, 62}}),
              polygon({{138, 62}, {158, 40}, {158, 72}})})
            fillShape(p, tuft, c.colour.darker(110), c.outline, 4);
        QPainterPath body(QPointF(78, 250));
        body.cubicTo(QPointF(72, 206), QPointF(40, 176), QPointF(40, 130));
        body.cubicTo(QPointF(40, 82), QPointF(80, 56), QPointF(128, 56));
        body.cubicTo(QPointF(176, 56), QPointF(216, 82), QPointF(216, 130));
        body.cubicTo(QPointF(216, 176), QPointF(184, 206), QPointF(178, 250));
        body.closeSubpath();
        fillShape(p, body, c.colour, c.outline);
        // Sweatband across the forehead, knotted at the side.
        for (auto tail :
             {polygon({{204, 92}, {236, 80}, {230, 100}}), polygon({{204, 98}, {232, 114}, {214, 120}})})
            fillShape(p, tail, QColor(0xf0, 0x43, 0x3a), QColor(0x7a, 0x12, 0x0e), 4);
        p.save();
        // Clipping makes the band ends follow the body, and the 5 px outline stroked afterwards
        // redraws the edge over the band's cut ends.
        p.setClipPath(body, Qt::IntersectClip);
        p.fillRect(QRectF(40, 84, 180, 24), QColor(0xf0, 0x43, 0x3a));
        p.fillRect(QRectF(40, 93, 180, 6), QColor(255, 255, 255));
        p.setPen(QPen(QColor(0x7a, 0x12, 0x0e), 3));
        p.drawLine(QPointF(40, 84), QPointF(220, 84));
        p.drawLine(QPointF(40, 108), QPointF(220, 108));
        p.restore();
        p.strokePath(body, roundPen(c.outline, 5));
        shine(p, QRectF(66, 118, 14, 28), 20);
        // Whistle on a cord.
        QPainterPath cord(QPointF(64, 170));
        cord.quadTo(QPointF(96, 204), QPointF(124, 204));
        cord.moveTo(QPointF(192, 170));
        cord.quadTo(QPointF(160, 204), QPointF(134, 204));
        p.strokePath(cord, roundPen(QColor(0xf0, 0x43, 0x3a), 4));
        QPainterPath whistle = roundedRect(QRectF(114, 198, 30, 17), 8);
        whistle.addRoundedRect(QRectF(138, 201, 14, 8), 3, 3);
        // simplified merges the mouthpiece with the body, so a single outline goes round the union
        // with no seam inside.
        fillShape(p, whistle.simplified(), QColor(0xd9, 0xe1, 0xe8), QColor(0x4f, 0x5b, 0x66), 3);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0x4f, 0x5b, 0x66));
        p.drawEllipse(QPointF(124, 206), 3.5, 3.5);
    };
    return c;
}

Character kapi() {
    Character c;
    c.id = "kapi";
    c.name = "Kapi";
    c.colour = QColor(0xb9, 0x85, 0x58);
    c.outline = QColor(0x5a, 0x38, 0x20);
    c.paw = c.colour;
    c.pawSpread = 52;
    c.head = QRectF(54, 34, 148, 120);
    c.face = face({128, 118}, 40, 10.5, {128, 186}, 34);
    c.body = [c](QPainter& p) {
        // The ears come before the head, so the head covers their lower halves. The translucent
        // inner ear sits 2 px lower.
        for (double x : {76.0, 180.0}) {
            fillShape(p, circle({x, 78}, 15), QColor(0x8d, 0x5e, 0x3c), c.outline, 4);
            p.fillPath(circle({x, 80}, 7), QColor(0x5a, 0x38, 0x20, 140));
        }
        const QPainterPath head = roundedRect(QRectF(54, 68, 148, 200), 54);
        fillShape(p, head, c.colour, c.outline);
        const QPainterPath muzzle = roundedRect(QRectF(72, 140, 112, 84), 38);
        fillShape(p, muzzle, QColor(0x9e, 0x6c, 0x45), c.outline, 3);
        // Both nostrils sit on the muzzle (y 140–224), as does the face's mouth at y 186.
        for (double x : {110.0, 146.0})
            p.fillPath(ellipse({x, 160}, 6.5, 4.5), QColor(0x3a, 0x22, 0x12));
        shine(p, QRectF(72, 86, 30, 12), -20);
        // The yuzu it always balances on its head.
        fillShape(p, circle({128, 52}, 19), QColor(0xff, 0xb0, 0x2e), QColor(0xa8, 0x60, 0x0c), 4);
        // The leaf is built around the origin so that translate and rotate can place it: centred
        // at (144, 32) and turned 30° anticlockwise.
        QPainterPath leaf = ellipse({0, 0}, 12, 6);
        p.save();
        p.translate(144, 32);
        p.rotate(-30);
        fillShape(p, leaf, QColor(0x6d, 0xbe, 0x45), QColor(0x2c, 0x6a, 0x1c), 3);
        p.restore();
        shine(p, QRectF(116, 42, 9, 6), -20);
    };
    return c;
}

Character melo() {
    Character c;
    c.id = "melo";
    c.name = "Melo";
    c.colour = QColor(0x59, 0xb8, 0xf7);
    c.outline = QColor(0x1d, 0x5f, 0x9e);
    c.paw = c.colour;
    c.pawSpread = 52;
    c.head = QRectF(48, 44, 160, 140);
    c.face = face({128, 146}, 30, 12.5, {128, 180}, 40);
    c.body = [c](QPainter& p) {
        // Starts at the tip (128, 26) with two cubics mirrored about x 128, then straight sides
        // from y 162 down to 250.
        QPainterPath drop(QPointF(128, 26));
        drop.cubicTo(QPointF(148, 66), QPointF(208, 100), QPointF(208, 162));
        drop.lineTo(208, 250);
        drop.lineTo(48, 250);
        drop.lineTo(48, 162);
        drop.cubicTo(QPointF(48, 100), QPointF(108, 66), QPointF(128, 26));
        drop.closeSubpath();
        fillShape(p, drop, c.colour, c.outline);
        shine(p, QRectF(70, 100, 16, 32), 28);
        shine(p, QRectF(96, 80, 9, 9), 0);
        // The light ellipse is centred at y 250, below the ledge. Only its upper rim, from y 216,
        // reaches the visible part as a faint glow along the base.
        tintInside(p, drop, QColor(255, 255, 255, 40), QPointF(128, 250), 90, 34);
    };
    return c;
}

Character mirchi() {
    Character c;
    c.id = "mirchi";
    c.name = "Mirchi";
    c.colour = QColor(0xe8, 0x41, 0x2c);
    c.outline = QColor(0x74, 0x18, 0x10);
    c.paw = c.colour;
    c.pawSpread = 48;
    c.head = QRectF(66, 40, 126, 120);
    c.face = face({128, 126}, 28, 12, {128, 162}, 40);
    c.body = [c](QPainter& p) {
        // The left side stays at x 66, while the right leans in from 192 at y 126 to 188 at y 250.
        QPainterPath body(QPointF(66, 250));
        body.lineTo(66, 124);
        body.cubicTo(QPointF(66, 82), QPointF(98, 62), QPointF(130, 62));
        body.cubicTo(QPointF(170, 62), QPointF(194, 86), QPointF(192, 126));
        body.lineTo(188, 250);
        body.closeSubpath();
        fillShape(p, body, c.colour, c.outline);
        shine(p, QRectF(78, 98, 14, 40), 12);
        // The stem starts at (130, 54), and the cap drawn after it covers that base.
        QPainterPath stem(QPointF(130, 54));
        stem.cubicTo(QPointF(128, 32), QPointF(140, 18), QPointF(156, 20));
        stem.cubicTo(QPointF(168, 22), QPointF(168, 36), QPointF(158, 36));
        outlinedStroke(p, stem, QColor(0x4c, 0xaf, 0x50), QColor(0x1f, 0x5e, 0x22), 9, 14);
        // The first four quadratics climb along the cap's pointed upper edge to (180, 82). The
        // last four return along a lower edge whose controls at y 88 and 90 pull lobes down onto
        // the body.
        QPainterPath cap(QPointF(82, 82));
        cap.quadTo(QPointF(92, 58), QPointF(110, 60));
        cap.quadTo(QPointF(116, 46), QPointF(130, 48));
        cap.quadTo(QPointF(146, 44), QPointF(152, 58));
        cap.quadTo(QPointF(172, 56), QPointF(180, 82));
        cap.quadTo(QPointF(164, 72), QPointF(150, 76));
        cap.quadTo(QPointF(140, 88), QPointF(128, 78));
        cap.quadTo(QPointF(116, 90), QPointF(106, 76));
        cap.quadTo(QPointF(92, 74), QPointF(82, 82));
        cap.closeSubpath();
        fillShape(p, cap, QColor(0x4c, 0xaf, 0x50), QColor(0x1f, 0x5e, 0x22), 4);
    };
    return c;
}

Character ollie() {
    Character c;
    c.id = "ollie";
    c.name = "Ollie";
    c.colour = QColor(0x3f, 0xb5, 0xa8);
    c.outline = QColor(0x17, 0x5a, 0x53);
    c.paw = QColor(0xff, 0xa9, 0x3a);
    c.pawSpread = 48;
    c.head = QRectF(48, 40, 160, 140);
    c.face = face({128, 128}, 30, 12.5, {128, 182}, 30);
    const QColor cream(0xff, 0xf1, 0xd6), indigo(0x55, 0x60, 0xc8), indigoRim(0x24, 0x2a, 0x6e);
    // The three colours are captured by value along with c.
    c.body = [c, cream, indigo, indigoRim](QPainter& p) {
        for (auto tuft :
             {polygon({{60, 88}, {56, 30}, {104, 62}}), polygon({{196, 88}, {200, 30}, {152, 62}})})
            fillShape(p, tuft, c.colour.darker(108), c.outline, 4);
        const QPainterPath body = dome(48, 208, 56, 140);
        fillShape(p, body, c.colour, c.outline);
        p.save();
        p.setClipPath(body, Qt::IntersectClip);
        // The cream belly spans y 190–270 and is clipped to the dome, so it follows the body's
        // sides.
        fillShape(p, ellipse({128, 230}, 54, 40), cream, c.outline, 0);
        p.setPen(roundPen(QColor(0xd9, 0xb8, 0x8a), 3));
        p.setBrush(Qt::NoBrush);
        for (QPointF v : {QPointF(112, 206), QPointF(144, 206), QPointF(128, 214)})
            p.drawArc(QRectF(v.x() - 7, v.y() - 6, 14, 12), 200 * 16, 140 * 16);
        p.restore();
        // The patches at x 98 and 158 match the face's eyes at 128 ∓ eyeGap 30, y 128.
        for (double x : {98.0, 158.0})
            fillShape(p, circle({x, 128}, 29), cream, c.outline, 3);
        // Headphones: the band over the head and a cup at each side.
        QPainterPath band(QPointF(44, 134));
        band.cubicTo(QPointF(40, 10), QPointF(216, 10), QPointF(212, 134));
        outlinedStroke(p, band, indigo, indigoRim, 10, 15);
        // The cups span x 28–56 and 200–228 at y 110–164, so they cover the band's ends at (44,
        // 134) and (212, 134).
        for (double x : {28.0, 200.0}) {
            const QPainterPath cup = roundedRect(QRectF(x, 110, 28, 54), 12);
            fillShape(p, cup, indigo, indigoRim, 4);
        }
    };
    // Called after the face is drawn, so the beak lies over it. Its tip at y 168 stays above the
    // mouth at y 182.
    c.front = [](QPainter& p, Expression) {
        QPainterPath beak(QPointF(116, 148));
        beak.quadTo(QPointF(128, 142), QPointF(140, 148));
        beak.quadTo(QPointF(134, 160), QPointF(128, 168));
        beak.quadTo(QPointF(122, 160), QPointF(116, 148));
        beak.closeSubpath();
        fillShape(p, beak, QColor(0xff, 0xa9, 0x3a), QColor(0xa6, 0x5a, 0x0a), 3);
    };
    return c;
}

Character roru() {
    Character c;
    c.id = "roru";
    c.name = "Roru";
    c.colour = QColor(0xa1, 0x84, 0xf0);
    c.outline = QColor(0x46, 0x30, 0x8f);
    c.paw = c.colour;
    c.pawSpread = 44;
    c.head = QRectF(50, 34, 156, 140);
    c.face = face({128, 126}, 34, 15, {128, 168}, 40);
    c.body = [c](QPainter& p) {
        // Antennae ending in two little extra eyes: on Roru's planet everyone has six.
        for (int side : {-1, 1}) {
            // For side = 1, the stalk runs from (152, 66) through control (164, 44) to (180, 34),
            // under the eye at (182, 31).
            QPainterPath stalk(QPointF(128 + side * 24, 66));
            stalk.quadTo(QPointF(128 + side * 36, 44), QPointF(128 + side * 52, 34));
            outlinedStroke(p, stalk, c.colour, c.outline, 5, 10);
            const QPointF tip(128 + side * 54, 31);
            fillShape(p, circle(tip, 13), QColor(0xff, 0xe0, 0x66), QColor(0xa8, 0x7d, 0x00), 4);
            // The pupil is shifted 2 px outward and 1 px up, with the highlight above it.
            p.fillPath(circle(tip + QPointF(side * 2, -1), 5), QColor(0x2b, 0x22, 0x33));
            p.fillPath(circle(tip + QPointF(side * 2 - 2, -3), 1.8), Qt::white);
        }
        // The body (y 160–270) is drawn before the head circle, which spans y 44–204 and overlaps
        // the body's top.
        const QPainterPath body = roundedRect(QRectF(78, 160, 100, 110), 30);
        fillShape(p, body, c.colour.darker(108), c.outline);
        const QPainterPath head = circle({128, 124}, 80);
        fillShape(p, head, c.colour, c.outline);
        for (auto spot :
             {std::tuple{84.0, 84.0, 7.0}, std::tuple{102.0, 66.0, 4.5}, std::tuple{176.0, 86.0, 9.0}})
            p.fillPath(circle({std::get<0>(spot), std::get<1>(spot)}, std::get<2>(spot)),
                       QColor(0xc8, 0xb6, 0xff));
        shine(p, QRectF(62, 104, 12, 26), 15);
    };
    return c;
}

Character sirPounce() {
    Character c;
    c.id = "sir-pounce";
    c.name = "Sir Pounce";
    c.colour = QColor(0xb9, 0xc3, 0xce);
    c.outline = QColor(0x45, 0x50, 0x5e);
    c.paw = QColor(0xf4, 0xf6, 0xf8);
    c.pawSpread = 54;
    c.head = QRectF(40, 40, 176, 130);
    c.face = face({128, 126}, 32, 11.5, {128, 180}, 28);
    c.body = [c](QPainter& p) {
        for (int side : {-1, 1}) {
            // For side = 1, the ear is (200, 116), (188, 34), (140, 80), and its pink inside is
            // the smaller triangle (190, 100), (185, 52), (156, 80).
            fillShape(p,
                      polygon({{128 + side * 72.0, 116}, {128 + side * 60.0, 34}, {128 + side * 12.0, 80}}),
                      c.colour, c.outline);
            p.fillPath(polygon({{128 + side * 62.0, 100}, {128 + side * 57.0, 52}, {128 + side * 28.0, 80}}),
                       QColor(0xf6, 0xa5, 0xb8));
        }
        const QPainterPath head = dome(40, 216, 70, 150);
        fillShape(p, head, c.colour, c.outline);
        p.setPen(roundPen(QColor(0x84, 0x90, 0x9e), 6));
        p.drawLine(QPointF(128, 76), QPointF(128, 96));
        p.drawLine(QPointF(110, 80), QPointF(114, 95));
        p.drawLine(QPointF(146, 80), QPointF(142, 95));
        p.drawLine(QPointF(46, 142), QPointF(62, 146));
        p.drawLine(QPointF(210, 142), QPointF(194, 146));
        // Two overlapping ellipses are merged by simplified into one muzzle shape.
        QPainterPath muzzle;
        muzzle.addEllipse(QPointF(113, 174), 22, 17);
        muzzle.addEllipse(QPointF(143, 174), 22, 17);
        p.fillPath(muzzle.simplified(), QColor(0xf8, 0xf9, 0xfb));
        // Bow tie.
        const QColor red(0xd7, 0x26, 0x3d), rim(0x6e, 0x0f, 0x1c);
        fillShape(p, polygon({{128, 208}, {100, 194}, {100, 222}}), red, rim, 3);
        fillShape(p, polygon({{128, 208}, {156, 194}, {156, 222}}), red, rim, 3);
        fillShape(p, circle({128, 208}, 7), red, rim, 3);
        shine(p, QRectF(62, 104, 26, 10), -25);
    };
    // Captures c after its body is set; this lambda reads only the face fields.
    c.front = [c](QPainter& p, Expression) {
        p.fillPath(polygon({{120, 160}, {136, 160}, {128, 169}}), QColor(0xf2, 0x7b, 0x98));
        p.setPen(roundPen(QColor(0x45, 0x50, 0x5e, 200), 2.2));
        // For side = 1, dy = -8, 2 and 12 give lines from y 168.8, 172.8 and 176.8 at x 162 to y
        // 154, 169 and 184 at x 206, so the whiskers fan out.
        for (int side : {-1, 1})
            for (double dy : {-8.0, 2.0, 12.0})
                p.drawLine(QPointF(128 + side * 34, 172 + dy * 0.4),
                           QPointF(128 + side * 78, 166 + dy * 1.5));
        // The monocle on his right eye, with its chain.
        const QPointF eye(c.face.eyes.x() + c.face.eyeGap, c.face.eyes.y() + 2);
        QPainterPath chain(eye + QPointF(12, 16));
        chain.quadTo(QPointF(196, 176), QPointF(188, 204));
        p.strokePath(chain, roundPen(QColor(0xc8, 0x96, 0x20), 2.5));
        QPainterPath glass = circle(eye, 20);
        p.fillPath(glass, QColor(255, 255, 255, 45));
        // The 7 px dark stroke under the 4 px gold one leaves a 1.5 px dark rim on each side of
        // the ring.
        p.strokePath(glass, roundPen(QColor(0x6e, 0x4a, 0x05), 7));
        p.strokePath(glass, roundPen(QColor(0xe8, 0xb8, 0x3a), 4));
    };
    return c;
}

Character ticky() {
    Character c;
    c.id = "ticky";
    c.name = "Ticky";
    c.colour = QColor(0xff, 0xc5, 0x31);
    c.outline = QColor(0x85, 0x55, 0x00);
    c.paw = c.colour;
    c.pawSpread = 58;
    c.head = QRectF(44, 40, 168, 140);
    c.face = face({128, 138}, 25, 10.5, {128, 174}, 34);
    c.body = [c](QPainter& p) {
        // Two bells and the hammer between them.
        for (int side : {-1, 1}) {
            p.save();
            // Each bell is built around its own origin, then placed at x 128 ± 54, y 74 and tilted
            // 32° outward.
            p.translate(128 + side * 54, 74);
            p.rotate(side * 32);
            QPainterPath bell(QPointF(-28, 8));
            // The two controls at y -30 give the bell a crown at about y -20.5, just under the
            // knob at y -24.
            bell.cubicTo(QPointF(-28, -30), QPointF(28, -30), QPointF(28, 8));
            bell.closeSubpath();
            fillShape(p, bell, QColor(0xf2, 0xa9, 0x00), c.outline, 4);
            p.fillPath(circle({0, -24}, 5), c.outline);
            p.restore();
        }
        QPainterPath hammer(QPointF(128, 70));
        hammer.lineTo(128, 52);
        outlinedStroke(p, hammer, QColor(0xf2, 0xa9, 0x00), c.outline, 5, 10);
        fillShape(p, circle({128, 48}, 8), QColor(0xf2, 0xa9, 0x00), c.outline, 3);
        // The body circle spans x 42–214 and y 66–238, covering the hammer's lower end. The dial
        // inside it has a radius of 68.
        const QPainterPath body = circle({128, 152}, 86);
        fillShape(p, body, c.colour, c.outline);
        const QPainterPath dial = circle({128, 152}, 68);
        p.fillPath(dial, QColor(0xff, 0xfd, 0xf4));
        p.strokePath(dial, roundPen(c.outline, 3));
        p.setPen(roundPen(QColor(0x85, 0x55, 0x00), 5));
        // Tick lines mark 12, 9 and 3 o'clock.
        p.drawLine(QPointF(128, 90), QPointF(128, 99));
        p.drawLine(QPointF(66, 152), QPointF(75, 152));
        p.drawLine(QPointF(190, 152), QPointF(181, 152));
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0x85, 0x55, 0x00, 160));
        // The angle is measured clockwise from 12 o'clock. Hour 2 lands at (178.2, 123). Hours 5
        // to 7 get neither a dot nor a tick.
        for (int hour : {1, 2, 4, 8, 10, 11}) {
            const double a = hour * M_PI / 6;
            p.drawEllipse(QPointF(128 + 58 * std::sin(a), 152 - 58 * std::cos(a)), 2.5, 2.5);
        }
        shine(p, QRectF(62, 110, 12, 26), 25);
    };
    return c;
}

} // namespace

std::vector<Character> characters() {
    // This order sets the row order of the contact sheet.
    return {bolt(), boo(), coachFlex(), kapi(), melo(), mirchi(), ollie(), roru(), sirPounce(), ticky()};
}

} // namespace wrenlings::art
