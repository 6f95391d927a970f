#include "system/FullscreenRule.h"

namespace wrenlings {

bool ScreenRect::contains(const ScreenRect& other) const {
    return other.x >= x && other.y >= y && other.x + other.width <= x + width &&
           other.y + other.height <= y + height;
}

ScreenRect ScreenRect::grownBy(double amount) const {
    return ScreenRect{x - amount, y - amount, width + 2 * amount, height + 2 * amount};
}

bool FullscreenRule::covers(std::span<const WindowInfo> windows, std::int32_t frontmostPID,
                            const ScreenRect& display) {
    for (const auto& window : windows) {
        if (window.ownerPID != frontmostPID || window.layer != std::optional<int>{0} || !window.bounds) {
            continue;
        }
        if (window.alpha && !(*window.alpha > 0)) {
            continue;
        }
        if (window.bounds->grownBy(1).contains(display)) {
            return true;
        }
    }
    return false;
}

} // namespace wrenlings
