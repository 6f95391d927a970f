#pragma once

#include <QImage>
#include <QRectF>
#include <QString>

#include <cstddef>
#include <optional>

class QPainter;

namespace wrenlings {

// One cell of the Browse grid: a character standing on a rounded tile, its name, its area and the
// in-crew mark; or a placeholder while the catalog loads. Painted by the grid, which owns clicks, keys
// and accessibility.
namespace BrowseTiles {

struct Tile {
    QString name;
    QString areaName;
    std::optional<QImage> image;
    double ledge = 0.9;
    bool inCrew = false;
    bool selected = false;
    bool focused = false;
    bool hovering = false;
};

// The rounded picture tile of a tile whose cell is `cell` (the cell's width is the tile's width).
QRectF pictureTile(const QRectF& cell);
// Where the picture goes: a square of 0.84 of the width whose standing line lies on the tile's bottom.
QRectF picture(const QRectF& cell, double ledge);
// The top of the text block, below the part of the picture that hangs out.
double textTop(const QRectF& cell, double extra = 4);
// Whether the status line's full form (area, gap, dot and "In your crew") fits the width.
bool fullStatusFits(const Tile& tile, double width);
// The in-crew dot of a tile, for its tooltip.
std::optional<QRectF> statusMark(const Tile& tile, const QRectF& cell);
// How far the selection's halo and shadow reach outside the cell.
inline constexpr double overhang = 16;

void paint(QPainter& painter, const QRectF& cell, const Tile& tile);
// A pulsing placeholder; `opacity` is its current pulse.
void paintSkeleton(QPainter& painter, const QRectF& cell, std::size_t index, double opacity);
// The pulse of placeholder `index`, `seconds` after it first showed: eases between 1 and 0.55 over 1.1 s
// each way, after its stagger.
double skeletonOpacity(double seconds, std::size_t index);

} // namespace BrowseTiles

} // namespace wrenlings
