#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace wrenlings {

// A rectangle in global screen points.
struct ScreenRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    bool contains(const ScreenRect& other) const;
    ScreenRect grownBy(double amount) const;

    friend bool operator==(const ScreenRect&, const ScreenRect&) = default;
};

// One entry of the window list, front to back, as the window system describes it.
struct WindowInfo {
    std::int32_t ownerPID = 0;
    std::optional<int> layer; // 0 for ordinary application windows
    std::optional<ScreenRect> bounds;
    std::optional<double> alpha; // absent counts as visible
};

// Whether an ordinary, visible window of the frontmost process covers the whole display to within one
// point; the order of `windows` is front to back.
namespace FullscreenRule {
bool covers(std::span<const WindowInfo> windows, std::int32_t frontmostPID, const ScreenRect& display);
} // namespace FullscreenRule

} // namespace wrenlings
