/*
 * Derives every rectangle of a Browse cell from the cell's width: the picture tile, the picture
 * standing on it, the text block below and the in-crew mark. Painting and the mark's tooltip area
 * therefore agree. paint draws the selection ring and shadows, the tile, the picture, the name and
 * the status line, in that order. paintSkeleton draws grey placeholders whose fade comes from
 * skeletonOpacity. Two static caches keep blurred shadows and scaled pictures between frames,
 * keyed by size and device pixel ratio.
 */
#include "BrowseTiles.h"

#include "PeekTile.h"
#include "WrenlingsUI/views/kit/SoftShadow.h"
#include "WrenlingsUI/views/kit/WRColor.h"
#include "WrenlingsUI/views/kit/WRType.h"

#include "WrenlingsUI/models/browse/BrowseLayout.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <map>
#include <numbers>
#include <tuple>
#include <utility>

namespace wrenlings::BrowseTiles {

namespace {

constexpr double pictureRadius = 16;
constexpr double statusSpacing = 6;
constexpr double statusGap = 4;
constexpr double dotSide = 6;
constexpr double dotTextSpacing = 5;
const QString inCrewTitle = QStringLiteral("In your crew");

QPainterPath rounded(const QRectF& r, double radius) {
    QPainterPath path;
    path.addRoundedRect(r, radius, radius);
    return path;
}

// The compact form is the dot alone; the full form adds a spacing and the "In your crew" text
// measured in the meta font.
double statusWidth(bool compact) {
    if (compact)
        return dotSide;
    return dotSide + dotTextSpacing + QFontMetricsF(WRType::meta()).horizontalAdvance(inCrewTitle);
}

// The shadow of a picture tile of one size, blurred once.
const QImage& shadowFor(const QSizeF& size, double radius, double dpr) {
    using Key = std::tuple<int, int, int, int>;
    static std::map<Key, QImage> cache;
    // Sizes are keyed in quarter points and the ratio in hundredths, so tiles that round to the
    // same values share one shadow.
    const Key key{static_cast<int>(std::lround(size.width() * 4)),
                  static_cast<int>(std::lround(size.height() * 4)), static_cast<int>(std::lround(radius * 4)),
                  static_cast<int>(std::lround(dpr * 100))};
    auto it = cache.find(key);
    if (it == cache.end()) {
        // Once more than 16 shadows are held, the whole cache is emptied before adding, which
        // bounds it at 17 without tracking use.
        if (cache.size() > 16)
            cache.clear();
        // The shape is always rounded by pictureRadius; the radius argument passed here is the
        // blur.
        it = cache
                 .emplace(key,
                          SoftShadow::make(rounded(QRectF(QPointF(0, 0), size), pictureRadius), size, radius, dpr))
                 .first;
    }
    return it->second;
}

void drawShadow(QPainter& p, const QRectF& tile, double radius, double opacity, double dy) {
    const double dpr = p.device() ? p.device()->devicePixelRatioF() : 1.0;
    const QImage& shadow = shadowFor(tile.size(), radius, dpr);
    if (shadow.isNull())
        return;
    p.save();
    p.setOpacity(p.opacity() * opacity);
    // The shadow is drawn offset up and left by the blur radius rounded up to whole device pixels,
    // and dy moves it down. Example: radius 14 at ratio 1.5 gives ceil(21) / 1.5 = 14.
    const double pad = std::ceil(radius * dpr) / dpr;
    p.drawImage(QPointF(tile.left() - pad, tile.top() - pad + dy), shadow);
    p.restore();
}

// A picture scaled once for the size it is drawn at, so that a frame only copies pixels.
const QImage& scaledFor(const QImage& image, const QSizeF& size, double dpr) {
    using Key = std::tuple<qint64, int, int>;
    static std::map<Key, QImage> cache;
    const int w = static_cast<int>(std::lround(size.width() * dpr));
    const int h = static_cast<int>(std::lround(size.height() * dpr));
    // A QImage's cacheKey changes when its pixels change, so an edited image is scaled again.
    const Key key{image.cacheKey(), w, h};
    auto it = cache.find(key);
    if (it == cache.end()) {
        if (cache.size() > 160)
            cache.clear();
        QImage scaled =
            image.scaled(std::max(1, w), std::max(1, h), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        // With the ratio set, drawImage places the image at its logical size without scaling it
        // again.
        scaled.setDevicePixelRatio(dpr);
        it = cache.emplace(key, std::move(scaled)).first;
    }
    return it->second;
}

} // namespace

QRectF pictureTile(const QRectF& cell) {
    // The tile's height is a fixed share of the cell's width, so the cell's own height plays no
    // part.
    return {cell.left(), cell.top(), cell.width(), cell.width() * BrowseLayout::pictureTileShare};
}

QRectF picture(const QRectF& cell, double ledge) {
    // A ledge outside [0, 1] would put the picture anywhere; packs are drawn with it clamped.
    const double safe = std::isfinite(ledge) ? std::clamp(ledge, 0.0, 1.0) : BrowseLayout::ledgeWithoutPack;
    const QRectF tile = pictureTile(cell);
    return PeekTile::imageRect(tile.size(), safe, BrowseLayout::pictureShare).translated(tile.topLeft());
}

double textTop(const QRectF& cell, double extra) {
    // The text starts below the tile, plus the part of the picture that hangs below it (also a
    // share of the width), plus extra: 4 by default and 6 for the skeleton bars.
    return pictureTile(cell).bottom() + BrowseLayout::hangShare * cell.width() + extra;
}

bool fullStatusFits(const Tile& tile, double width) {
    if (!tile.inCrew)
        return true;
    const double area = QFontMetricsF(WRType::meta()).horizontalAdvance(tile.areaName);
    // Tiles not in the crew always fit, since they have no mark. Otherwise the area name, a
    // spacing on each side, the gap and the full status width must sum to no more than the width.
    return area + 2 * statusSpacing + statusGap + statusWidth(false) <= width;
}

std::optional<QRectF> statusMark(const Tile& tile, const QRectF& cell) {
    if (!tile.inCrew)
        return std::nullopt;
    const double inner = cell.width() - 4;
    const bool full = fullStatusFits(tile, inner);
    const QFontMetricsF name(WRType::cardName());
    const QFontMetricsF meta(WRType::meta());
    // The same line position paint uses: the name line's height plus 3 points below the text top.
    const double lineTop = textTop(cell) + name.height() + 3;
    const double baseline = lineTop + meta.ascent();
    const double area = meta.horizontalAdvance(tile.areaName);
    const double width = statusWidth(!full);
    double x = cell.left() + 2 + inner - width;
    // The mark never overlaps the area name; a long name pushes it right, even past the inner
    // edge. Example: with inner 100, a compact width of 6 and an area of 90, x moves from left +
    // 96 to left + 2 + 90 + 12 + 4 = left + 108.
    x = std::max(x, cell.left() + 2 + area + 2 * statusSpacing + statusGap);
    // The rectangle runs from the dot's top, 1.5 points above the baseline, down through the
    // descent, so the tooltip area covers the text line.
    return QRectF(x, baseline - 1.5 - dotSide, width, dotSide + 1.5 + meta.descent());
}

void paint(QPainter& p, const QRectF& cell, const Tile& tile) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setRenderHint(QPainter::SmoothPixmapTransform, true);
    const QRectF box = pictureTile(cell);

    if (tile.selected) {
        // The halo shows only for a focused selection and lies 7 points outside the tile; its
        // radius of 23 is pictureRadius plus 7, which keeps the curves parallel.
        if (tile.focused) {
            QPen halo(WRColor::withOpacity(WRColor::accent, 0.28), 4, Qt::SolidLine, Qt::FlatCap,
                      Qt::MiterJoin);
            halo.setMiterLimit(10);
            p.setPen(halo);
            p.setBrush(Qt::NoBrush);
            p.drawPath(rounded(box.adjusted(-7, -7, 7, 7), 23));
        }
        // The ring's 2-point border lies inside its outline.
        p.setPen(QPen(WRColor::accent, 2));
        p.setBrush(Qt::NoBrush);
        p.drawPath(rounded(box.adjusted(-3, -3, 3, 3), 19));
        // A wide soft shadow and a tight one are drawn before the tile fill, so the tile covers
        // their inner part.
        drawShadow(p, box, 14, 0.10, 7);
        drawShadow(p, box, 2, 0.06, 1);
    }

    p.setPen(Qt::NoPen);
    // The hover tint applies only to unselected tiles.
    p.setBrush(tile.hovering && !tile.selected ? WRColor::mistHover : WRColor::mist);
    p.drawPath(rounded(box, pictureRadius));
    if (tile.image && !tile.image->isNull()) {
        const QRectF target = picture(cell, tile.ledge);
        const double dpr = p.device() ? p.device()->devicePixelRatioF() : 1.0;
        const QImage& scaled = scaledFor(*tile.image, target.size(), dpr);
        // At its own size on whole device pixels, the picture is copied rather than transformed.
        const QPointF at(std::round(target.left() * dpr) / dpr, std::round(target.top() * dpr) / dpr);
        p.drawImage(at, scaled);
    }

    // The text block: the name, then the area with the in-crew mark at the far end.
    const double inner = cell.width() - 4;
    const double left = cell.left() + 2;
    const QFont nameFont = WRType::cardName();
    const QFontMetricsF name(nameFont);
    double y = textTop(cell);
    p.setFont(nameFont);
    p.setPen(WRColor::ink);
    p.drawText(QRectF(left, y, inner, name.height()), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
               name.elidedText(tile.name, Qt::ElideRight, inner));
    // The 3-point gap matches lineTop in statusMark, so the dot lines up with this text.
    y += name.height() + 3;

    const QFont metaFont = WRType::meta();
    const QFontMetricsF meta(metaFont);
    p.setFont(metaFont);
    p.setPen(WRColor::slate);
    // The area name is never cut short.
    p.drawText(QPointF(left, y + meta.ascent()), tile.areaName);
    if (const auto mark = statusMark(tile, cell)) {
        p.setPen(Qt::NoPen);
        p.setBrush(WRColor::accent);
        p.drawEllipse(QRectF(mark->left(), mark->top(), dotSide, dotSide));
        // The label is drawn only when the full form fits; otherwise the dot alone stands in for
        // it, at the position statusMark chose.
        if (fullStatusFits(tile, inner)) {
            p.setPen(WRColor::slate);
            p.drawText(QPointF(mark->left() + dotSide + dotTextSpacing, y + meta.ascent()), inCrewTitle);
        }
    }
    p.restore();
}

void paintSkeleton(QPainter& p, const QRectF& cell, std::size_t index, double opacity) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setOpacity(p.opacity() * opacity);
    p.setPen(Qt::NoPen);
    p.setBrush(WRColor::mist);
    p.drawPath(rounded(pictureTile(cell), pictureRadius));
    const double w = cell.width();
    const double top = textTop(cell, 6);
    // The first bar's width varies with the index through skeletonBarShare; the second bar is
    // fixed at 0.34 of the width, 8 points lower.
    p.drawRoundedRect(QRectF(cell.left() + 2, top, w * BrowseLayout::skeletonBarShare(index), 11), 5.5, 5.5);
    p.drawRoundedRect(QRectF(cell.left() + 2, top + 11 + 8, w * 0.34, 9), 4.5, 4.5);
    p.restore();
}

double skeletonOpacity(double seconds, std::size_t index) {
    const double t = seconds - BrowseLayout::skeletonDelay(index);
    // Before its stagger delay ends, and for a NaN time, the placeholder is fully opaque.
    if (!(t > 0))
        return 1;
    // Eases in and out over 1.1 s towards 0.55, then back, for ever.
    const double phase = std::fmod(t, 2.2);
    const double x = phase < 1.1 ? phase / 1.1 : (2.2 - phase) / 1.1;
    const double eased = 0.5 - 0.5 * std::cos(std::numbers::pi * x);
    // Examples: t = 0.55 s gives x 0.5, eased 0.5 and opacity 0.775; t = 1.1 s gives 0.55; t = 2.2
    // s returns to 1.
    return 1 - 0.45 * eased;
}

} // namespace wrenlings::BrowseTiles
