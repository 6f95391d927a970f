/*
 * Gathers the X11 state that FullscreenRule::covers needs: the active window's pid, the stacking
 * order from front to back, and the requested monitor's bounds. If any of these cannot be read,
 * the answer is false.
 */
#include "system/FullscreenProbe.h"

#include "system/FullscreenRule.h"
#include "system/X11Windows.h"

#include <vector>

namespace wrenlings {

bool FullscreenProbe::isFrontmostFullscreen(X11Connection* x, std::optional<std::uint32_t> display) {
    if (x == nullptr) {
        return false;
    }
    return isFullscreen(x, X11Windows::activeWindow(*x), display);
}

bool FullscreenProbe::isFullscreen(X11Connection* x, std::optional<xcb_window_t> active,
                                   std::optional<std::uint32_t> display) {
    if (x == nullptr || !active) {
        return false;
    }
    const auto pid = X11Windows::windowPID(*x, *active);
    if (!pid) {
        return false;
    }
    const auto stacking = X11Windows::stackingFrontToBack(*x);
    if (stacking.empty()) {
        return false;
    }
    const auto monitors = X11Windows::monitors(*x);
    const auto bounds = X11Windows::displayBounds(monitors, display);
    if (!bounds) {
        return false;
    }
    // Only the frontmost process's windows can cover the display; the others need nothing beyond their pid.
    const auto owners = X11Windows::windowPIDs(*x, stacking);
    std::vector<WindowInfo> windows;
    windows.reserve(stacking.size());
    for (std::size_t i = 0; i < stacking.size(); ++i) {
        // A window with an unknown owner gets -1; like every window of another process, it has no
        // layer, so covers skips it.
        const std::int32_t owner = owners[i].value_or(-1);
        // Only the frontmost process's windows cost the extra queries for layer, bounds and alpha.
        windows.push_back(owner == *pid ? X11Windows::windowInfo(*x, stacking[i], monitors, owner)
                                        : WindowInfo{owner, std::nullopt, std::nullopt, std::nullopt});
    }
    return FullscreenRule::covers(windows, *pid, *bounds);
}

} // namespace wrenlings
