#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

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

// Where a compositor says a native window is, in its own logical coordinates (which XWayland's monitors
// share): the outputs it shows on, or its frame. Empty when the compositor does not say.
struct WindowPlace {
    struct Output {
        std::string name;
        std::optional<ScreenRect> bounds;
        friend bool operator==(const Output&, const Output&) = default;
    };
    std::vector<Output> outputs;
    std::optional<ScreenRect> frame;

    friend bool operator==(const WindowPlace&, const WindowPlace&) = default;
};

// Whether an ordinary, visible window of the frontmost process covers the whole display to within one
// point; the order of `windows` is front to back.
namespace FullscreenRule {
bool covers(std::span<const WindowInfo> windows, std::int32_t frontmostPID, const ScreenRect& display);
// Whether a window placed so is on the display that X11 names `name` with `bounds`: one of its outputs has
// that name or those bounds, or its frame's centre lies on it. A place nobody told counts as on it.
bool onDisplay(const WindowPlace& place, std::string_view name, const ScreenRect& bounds);
} // namespace FullscreenRule

} // namespace wrenlings
