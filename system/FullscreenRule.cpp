/*
 * Geometry for full-screen decisions: containment and growth of rectangles; `covers`, which scans
 * the window list for a visible layer-0 window of the frontmost process that covers the display;
 * and `onDisplay`, which matches a compositor's window place against an X11 monitor.
 */
#include "system/FullscreenRule.h"

namespace wrenlings {

bool ScreenRect::contains(const ScreenRect& other) const {
    // Edges are inclusive, so a rectangle contains itself.
    return other.x >= x && other.y >= y && other.x + other.width <= x + width &&
           other.y + other.height <= y + height;
}

ScreenRect ScreenRect::grownBy(double amount) const {
    return ScreenRect{x - amount, y - amount, width + 2 * amount, height + 2 * amount};
}

bool FullscreenRule::covers(std::span<const WindowInfo> windows, std::int32_t frontmostPID,
                            const ScreenRect& display) {
    for (const auto& window : windows) {
        // The layer must be present and exactly 0; a window whose layer is unknown is skipped.
        if (window.ownerPID != frontmostPID || window.layer != std::optional<int>{0} || !window.bounds) {
            continue;
        }
        // An alpha of 0 or NaN counts as invisible; an absent alpha counts as visible.
        if (window.alpha && !(*window.alpha > 0)) {
            continue;
        }
        // The one-point slack lets a window at (1, 0) of size 1919×1080 cover a 1920×1080 display:
        // grown, it spans (0, -1) with size 1921×1082.
        if (window.bounds->grownBy(1).contains(display)) {
            return true;
        }
    }
    return false;
}

bool FullscreenRule::onDisplay(const WindowPlace& place, std::string_view name, const ScreenRect& bounds) {
    if (place.frame) {
        // The frame's centre decides; right and bottom edges are exclusive, so a centre on a
        // shared edge belongs to exactly one monitor.
        const double x = place.frame->x + place.frame->width / 2;
        const double y = place.frame->y + place.frame->height / 2;
        return x >= bounds.x && x < bounds.x + bounds.width && y >= bounds.y && y < bounds.y + bounds.height;
    }
    bool told = false;
    for (const auto& output : place.outputs) {
        // XWayland may name its monitors after the compositor's outputs or not at all; where they sit is
        // the same either way.
        if (!name.empty() && output.name == name) {
            return true;
        }
        if (output.bounds) {
            told = true;
            // Containment both ways within one point means the two rectangles match to within a
            // point on each edge.
            if (output.bounds->grownBy(1).contains(bounds) && bounds.grownBy(1).contains(*output.bounds)) {
                return true;
            }
        }
    }
    // `told` stays false when no output carried bounds; such a place counts as on the display,
    // while outputs whose bounds all differ give false.
    return !told;
}

} // namespace wrenlings
