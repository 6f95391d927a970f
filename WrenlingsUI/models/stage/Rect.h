#pragma once

#include <algorithm>

namespace wrenlings {

// Plain geometry values. Whether y grows up or down depends on the space a value lives in: screen
// rectangles grow upwards from the primary screen's bottom-left corner, panel rectangles downwards
// from the panel's top-left corner.
struct Point {
    double x = 0;
    double y = 0;

    friend constexpr bool operator==(const Point&, const Point&) = default;
};

struct Size {
    double width = 0;
    double height = 0;

    friend constexpr bool operator==(const Size&, const Size&) = default;
};

struct Rect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    constexpr double minX() const { return std::min(x, x + width); }
    constexpr double maxX() const { return std::max(x, x + width); }
    constexpr double midX() const { return x + width / 2; }
    constexpr double minY() const { return std::min(y, y + height); }
    constexpr double maxY() const { return std::max(y, y + height); }
    constexpr double midY() const { return y + height / 2; }
    constexpr bool isEmpty() const { return !(width != 0 && height != 0); }
    constexpr Size size() const { return Size{width, height}; }

    // The minimum edges are inside and the maximum edges outside, so rectangles that share an edge never
    // both claim a point on it. NaN coordinates fail every comparison and are never inside.
    constexpr bool contains(Point p) const {
        if (isEmpty()) {
            return false;
        }
        return p.x >= minX() && p.x < maxX() && p.y >= minY() && p.y < maxY();
    }

    friend constexpr bool operator==(const Rect&, const Rect&) = default;
};

} // namespace wrenlings
