/*
 * Renders character art into texture atlases. Each expression gets a 256-pixel cell in a
 * four-by-two grid, placed by cellRect in the order of allExpressions. drawCell paints a cell in
 * two passes: first the body, face and front layer, posed and clipped at the ledge, then signs and
 * paws, upright and drawn on top. renderAtlas runs drawCell once per expression.
 * renderContactSheet renders each character's atlas and copies its cells into a labelled review
 * sheet at two sizes.
 */
#include "Atlas.h"

#include "Drawing.h"

#include <QFont>
#include <QPainter>
#include <QPainterPath>

namespace wrenlings::art {

namespace {

// Posture applied only to the body, face and front layer; the paws stay where they are on the
// ledge.
struct Pose {
    double tilt = 0; // degrees, about the middle of the ledge
    double lift = 0; // pixels up
};

// Qt rotates clockwise on screen for positive angles, so curious (-9) leans left and caring (7)
// leans right. A negative lift, as in sleepy (-8), sinks the character below the ledge.
Pose pose(Expression expression) {
    switch (expression) {
    case Expression::happy:
        return {0, 3};
    case Expression::curious:
        return {-9, 0};
    case Expression::caring:
        return {7, 0};
    case Expression::sleepy:
        return {5, -8};
    case Expression::annoyed:
        return {0, -3};
    case Expression::angry:
        return {0, 0};
    case Expression::proud:
        return {-3, 7};
    case Expression::love:
        return {0, 3};
    }
    // Reached only for a value outside the listed enumerators, which gets an unmoved pose.
    return {};
}

void paw(QPainter& painter, const Character& c, QPointF centre) {
    fillShape(painter, ellipse(centre, c.pawSize.width() / 2, c.pawSize.height() / 2), c.paw, c.outline, 4);
    painter.setPen(roundPen(c.outline, 2.5));
    // Two toe lines at ±16% of the paw width, running from 42% to 12% of its height above the
    // centre.
    for (int i : {-1, 1})
        painter.drawLine(
            QPointF(centre.x() + i * c.pawSize.width() * 0.16, centre.y() - c.pawSize.height() * 0.42),
            QPointF(centre.x() + i * c.pawSize.width() * 0.16, centre.y() - c.pawSize.height() * 0.12));
}

} // namespace

// Row-major order: index 5 is column 1, row 1, giving the rectangle (256, 256, 256, 256).
QRect cellRect(int index) {
    return QRect((index % atlasColumns) * cellSize, (index / atlasColumns) * cellSize, cellSize, cellSize);
}

void drawCell(QPainter& painter, const Character& c, Expression expression) {
    // ledgeY is 0.86 × 256 = 220.16 and middle is 128.
    const double ledgeY = ledge * cellSize, middle = cellSize / 2.0;
    const Pose p = pose(expression);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // Hides everything below the ledge, so body shapes that run down to y 250 seem to pass behind
    // the island.
    painter.setClipRect(QRectF(0, 0, cellSize, ledgeY));
    painter.translate(middle, ledgeY);
    painter.rotate(p.tilt);
    // These shift the drawing up by lift, then rotate it about (middle, ledgeY), so a tilt pivots
    // where the character meets the ledge.
    painter.translate(-middle, -ledgeY - p.lift);
    c.body(painter);
    drawFace(painter, c.face, expression);
    if (c.front)
        c.front(painter, expression);
    painter.restore();

    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // Signs follow the lift but not the tilt, and the ledge clip no longer applies to them.
    drawSigns(painter, c.head.translated(0, -p.lift), expression);
    // Paws sit 2 px above the ledge, over the island edge, and never tilt.
    const double pawY = ledgeY - 2;
    if (expression == Expression::caring) {
        // Paws held together around a small heart.
        const QPainterPath heart = heartPath(QPointF(middle, pawY - 22), 34);
        painter.fillPath(heart, QColor(0xff, 0x7a, 0x9c));
        painter.strokePath(heart, roundPen(QColor(0x8a, 0x12, 0x35), 3));
        paw(painter, c, QPointF(middle - 20, pawY - 4));
        paw(painter, c, QPointF(middle + 20, pawY - 4));
    } else {
        paw(painter, c, QPointF(middle - c.pawSpread, pawY));
        paw(painter, c, QPointF(middle + c.pawSpread, pawY));
    }
    painter.restore();
}

QImage renderAtlas(const Character& character) {
    // 1024 × 512 pixels for the four-by-two grid of 256-pixel cells.
    QImage atlas(cellSize * atlasColumns, cellSize * atlasRows, QImage::Format_ARGB32_Premultiplied);
    atlas.fill(Qt::transparent);
    QPainter painter(&atlas);
    int index = 0;
    for (Expression expression : allExpressions) {
        painter.save();
        painter.translate(cellRect(index).topLeft());
        // Keeps each drawing from spilling into the neighbouring cells.
        painter.setClipRect(QRect(0, 0, cellSize, cellSize));
        drawCell(painter, character, expression);
        painter.restore();
        ++index;
    }
    painter.end();
    return atlas.convertToFormat(QImage::Format_ARGB32);
}

QImage renderContactSheet(const std::vector<Character>& all, const QString& fontFamily) {
    constexpr int label = 170, big = 128, small = 64, gap = 10, header = 44, rowHeight = big + gap;
    const auto bigLeft = [](int index) { return label + index * (big + gap); };
    const auto smallLeft = [&](int index) { return bigLeft(8) + 20 + index * (small + 6); };
    // bigLeft(i) is 170 + 138i. smallLeft(i) starts 20 px after the eighth big tile, at 1294 +
    // 70i. The width is smallLeft(8) + 10 = 1864.
    const int width = smallLeft(8) + gap;
    // Ten characters give a height of 44 + 10 × 138 + 10 = 1434.
    const int height = header + static_cast<int>(all.size()) * rowHeight + gap;
    QImage sheet(width, height, QImage::Format_ARGB32_Premultiplied);
    sheet.fill(QColor(0xf4, 0xf1, 0xf8));
    QPainter painter(&sheet);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform |
                           QPainter::TextAntialiasing);

    QFont title(fontFamily);
    title.setPixelSize(15);
    title.setWeight(QFont::Bold);
    QFont caption(fontFamily);
    caption.setPixelSize(12);
    painter.setPen(QColor(0x2b, 0x22, 0x33));
    painter.setFont(caption);
    int index = 0;
    for (Expression expression : allExpressions) {
        painter.drawText(QRect(bigLeft(index), 10, big, 26), Qt::AlignCenter, expressionName(expression));
        // The caption box is 10 px wider on each side, because a 64 px tile is narrow for a name.
        painter.drawText(QRect(smallLeft(index) - 10, 10, small + 20, 26), Qt::AlignCenter,
                         expressionName(expression));
        ++index;
    }

    int row = 0;
    for (const Character& character : all) {
        // The atlas is rendered once per character, then sampled cell by cell at both sizes.
        const QImage atlas = renderAtlas(character);
        const int top = header + row * rowHeight;
        painter.setFont(title);
        painter.setPen(QColor(0x2b, 0x22, 0x33));
        painter.drawText(QRect(gap, top + 30, label - gap, 24), Qt::AlignLeft | Qt::AlignVCenter,
                         QString::fromStdString(character.name));
        painter.setFont(caption);
        painter.setPen(QColor(0x6b, 0x62, 0x78));
        painter.drawText(QRect(gap, top + 56, label - gap, 20), Qt::AlignLeft | Qt::AlignVCenter,
                         QString::fromStdString(character.id));
        for (int index = 0; index < atlasColumns * atlasRows; ++index) {
            const QRect source = cellRect(index);
            // The dark backing covers only the top 86% of the tile and has corners rounded at 12%
            // of its width. Its lower edge lines up with the ledge where the art is cut off.
            auto tile = [&](QRect target) {
                // Dark like the island the characters peek out of, with its lower edge at the ledge.
                painter.fillPath(
                    roundedRect(QRectF(target.x(), target.y(), target.width(), target.height() * ledge),
                                target.width() * 0.12),
                    QColor(0x0c, 0x0c, 0x10));
                painter.drawImage(target, atlas, source);
            };
            tile(QRect(bigLeft(index), top, big, big));
            // The small tile is centred vertically in the row, at top + 32.
            tile(QRect(smallLeft(index), top + (big - small) / 2, small, small));
        }
        ++row;
    }
    painter.end();
    // RGB32 suits the sheet, which is filled with an opaque colour.
    return sheet.convertToFormat(QImage::Format_RGB32);
}

} // namespace wrenlings::art
