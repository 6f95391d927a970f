/*
 * Draws a filled rounded tile and, when it has an image, a square picture set so that its standing
 * line rests on the tile's bottom edge, clipped to the tile. imageRect is the placement rule,
 * worked out from the tile size, ledge and cellShare. setImage swaps the picture and ledge, then
 * asks for a repaint. paintEvent paints the fill first and the picture over it.
 */
#include "PeekTile.h"

#include <QPainter>
#include <QPainterPath>

namespace wrenlings {

PeekTile::PeekTile(std::optional<QImage> image, double ledge, const QColor& fill, double corner,
                   double cellShare, QWidget* parent)
    : QWidget(parent), image(std::move(image)), ledge(ledge), fill(fill), corner(corner),
      cellShare(cellShare) {
    // A translucent background keeps the area outside the rounded corners see-through.
    setAttribute(Qt::WA_TranslucentBackground);
}

QRectF PeekTile::imageRect(const QSizeF& tile, double ledge, double cellShare) {
    const double w = tile.width();
    const double s = cellShare * w;
    // For example, a 120 x 120 tile with cellShare 0.5 and ledge 0.9 gives a side of 60, an x of
    // 30 and a y of 120 - 54 = 66. The square then runs down to 126, and the 6 points below the
    // tile are clipped.
    return {(w - s) / 2, tile.height() - ledge * s, s, s};
}

void PeekTile::setImage(std::optional<QImage> value, double newLedge) {
    image = std::move(value);
    ledge = newLedge;
    update();
}

void PeekTile::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setRenderHint(QPainter::SmoothPixmapTransform, true);
    const QRectF tile(rect());
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(tile, corner, corner);
    // With no image, or a null one, only the fill is drawn.
    if (!image || image->isNull())
        return;
    // Whatever stands above the tile's top edge is cut there; below the standing line the widget ends.
    p.setClipRect(tile);
    p.drawImage(imageRect(tile.size(), ledge, cellShare), *image);
}

} // namespace wrenlings
