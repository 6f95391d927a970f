/*
 * Turns a list of brand path commands into one QPainterPath. path() visits each command with a
 * Builder, which tracks the current point, the start of the subpath and whether a subpath is open.
 * Arc commands go through arcGeometry, which recovers the circle from the SVG-style end point,
 * radius and flags. When there is no such circle, the arc falls back to a straight line.
 */
#include "BrandPath.h"

#include <cmath>
#include <numbers>

namespace wrenlings::BrandPath {

std::optional<ArcGeometry> arcGeometry(QPointF from, const BrandPathCommand::Arc& arc) {
    const double x1 = from.x(), y1 = from.y(), x2 = arc.to.x(), y2 = arc.to.y();
    const double dx = (x1 - x2) / 2;
    const double dy = (y1 - y2) / 2;
    // q is the squared half-chord; it is zero when the arc ends where it starts.
    const double q = dx * dx + dy * dy;
    // The comparisons are negated so that NaN values also fail them.
    if (!(q > 0) || !(arc.radius > 0) || !std::isfinite(q) || !std::isfinite(arc.radius))
        return std::nullopt;
    // A radius too short to reach the end point is raised to half the chord, which makes the arc a
    // half circle.
    const double r = std::max(arc.radius, std::sqrt(q));
    // The centre lies k times the half-chord vector (dy, -dx) from the chord's midpoint, that is
    // sqrt(r² - q) away. For example, from (0, 0) to (2, 0) with radius 1, q = 1 and k = 0, so the
    // centre is (1, 0).
    double k = std::sqrt(std::max(0.0, (r * r - q) / q));
    // Equal flags put the centre on the other side of the chord.
    if (arc.largeArc == arc.sweep)
        k = -k;
    const double cx = (x1 + x2) / 2 + k * dy;
    const double cy = (y1 + y2) / 2 - k * dx;
    ArcGeometry g;
    g.centre = {cx, cy};
    g.radius = r;
    g.startAngle = std::atan2(y1 - cy, x1 - cx);
    g.endAngle = std::atan2(y2 - cy, x2 - cx);
    g.clockwise = !arc.sweep;
    return g;
}

namespace {

struct Builder {
    QPainterPath path;
    QPointF current{0, 0};
    QPointF start{0, 0};
    bool open = false; // a subpath has been started explicitly

    // A drawing command that comes before any Move, or after a Close, opens a subpath at the
    // current point: (0, 0) at first, otherwise the start of the closed subpath.
    void ensureStarted() {
        if (!open) {
            path.moveTo(current);
            open = true;
        }
    }

    void operator()(const BrandPathCommand::Move& c) {
        path.moveTo(c.to);
        current = start = c.to;
        open = true;
    }
    void operator()(const BrandPathCommand::Line& c) {
        ensureStarted();
        path.lineTo(c.to);
        current = c.to;
    }
    void operator()(const BrandPathCommand::Quad& c) {
        ensureStarted();
        path.quadTo(c.control, c.to);
        current = c.to;
    }
    void operator()(const BrandPathCommand::Arc& c) {
        ensureStarted();
        const auto g = arcGeometry(current, c);
        if (!g) {
            path.lineTo(c.to);
            current = c.to;
            return;
        }
        // The sweep is normalised to (-2π, 0] when clockwise and to [0, 2π) otherwise, so the
        // flags decide the direction.
        double delta = g->endAngle - g->startAngle;
        constexpr double twoPi = 2 * std::numbers::pi;
        if (g->clockwise) {
            while (delta > 0)
                delta -= twoPi;
        } else {
            while (delta < 0)
                delta += twoPi;
        }
        // Qt measures angles counter-clockwise on screen (y up), ours run the other way.
        const QRectF box(g->centre.x() - g->radius, g->centre.y() - g->radius, 2 * g->radius, 2 * g->radius);
        // Qt's arcTo takes degrees that run counter-clockwise with y up, so both angles are
        // negated.
        path.arcTo(box, -g->startAngle * 180 / std::numbers::pi, -delta * 180 / std::numbers::pi);
        current = c.to;
    }
    void operator()(const BrandPathCommand::Close&) {
        // A Close with no open subpath only moves the current point back to the subpath's start.
        if (open)
            path.closeSubpath();
        current = start;
        open = false;
    }
};

} // namespace

QPainterPath path(const std::vector<BrandCommand>& commands) {
    Builder b;
    for (const auto& c : commands)
        std::visit(b, c);
    return b.path;
}

} // namespace wrenlings::BrandPath
