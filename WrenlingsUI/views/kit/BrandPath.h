#pragma once

#include <QPainterPath>
#include <QPointF>
#include <QRectF>

#include <optional>
#include <variant>
#include <vector>

namespace wrenlings {

// An axis-aligned ellipse of the brand artwork.
struct BrandOval {
    double cx = 0, cy = 0, rx = 0, ry = 0;
    QRectF rect() const { return {cx - rx, cy - ry, 2 * rx, 2 * ry}; }
    friend bool operator==(const BrandOval&, const BrandOval&) = default;
};

// One step of a brand path.
namespace BrandPathCommand {
struct Move {
    QPointF to;
    friend bool operator==(const Move&, const Move&) = default;
};
struct Line {
    QPointF to;
    friend bool operator==(const Line&, const Line&) = default;
};
struct Quad {
    QPointF control;
    QPointF to;
    friend bool operator==(const Quad&, const Quad&) = default;
};
// A circular arc given the SVG way: equal radii, no rotation, end point and the two flags.
struct Arc {
    double radius = 0;
    bool largeArc = false;
    bool sweep = false;
    QPointF to;
    friend bool operator==(const Arc&, const Arc&) = default;
};
struct Close {
    friend bool operator==(const Close&, const Close&) = default;
};
} // namespace BrandPathCommand

using BrandCommand = std::variant<BrandPathCommand::Move, BrandPathCommand::Line, BrandPathCommand::Quad,
                                  BrandPathCommand::Arc, BrandPathCommand::Close>;

namespace BrandPath {

// Where an arc command lands: centre, radius and angles (radians, measured in the drawing's y-down
// space: angle a is the point (cx + r cos a, cy + r sin a)); `clockwise` runs the angle downwards.
struct ArcGeometry {
    QPointF centre;
    double radius = 0;
    double startAngle = 0;
    double endAngle = 0;
    bool clockwise = false;
};

// The circle an arc from `from` follows, or nothing when the arc is drawn as a straight line (end point
// equal to the start, or a radius that is not positive).
std::optional<ArcGeometry> arcGeometry(QPointF from, const BrandPathCommand::Arc& arc);

// The commands as one painter path; a path starts at (0, 0).
QPainterPath path(const std::vector<BrandCommand>& commands);

} // namespace BrandPath

} // namespace wrenlings
