/*
 * Chooses the screen that hosts the stage and returns its notch rectangle and default panel frame
 * in global screen coordinates (y up). A built-in screen with a top safe-area inset wins, and its
 * notch is as tall as the inset. Otherwise the main screen, or the first one, gets a drawn island
 * at its top centre. `placed` then hangs a panel of the Metrics size from the notch's top edge.
 */
#include "WrenlingsUI/models/stage/NotchGeometry.h"

#include "WrenlingsUI/models/stage/Metrics.h"

#include <algorithm>

namespace wrenlings {

Rect NotchLayout::panelOfSize(Size size) const {
    // The panel's top edge meets the notch's top edge: with notch midX 720 and maxY 900, a 400 by
    // 200 panel becomes {520, 700, 400, 200}.
    return Rect{notch.midX() - size.width / 2, notch.maxY() - size.height, size.width, size.height};
}

Rect NotchLayout::hoverRect() const {
    return Rect{notch.minX() - 8, notch.minY() - 4, notch.width + 16, notch.height + 4};
}

namespace {

NotchLayout placed(const ScreenInfo& screen, Rect notch, bool hardware) {
    NotchLayout result{screen.id, notch, {}, hardware};
    result.panel = result.panelOfSize(Size{Metrics::width, Metrics::height});
    return result;
}

} // namespace

std::optional<NotchLayout> NotchGeometry::layout(std::span<const ScreenInfo> screens) {
    if (screens.empty()) {
        return std::nullopt;
    }
    // The safe-area inset alone says whether a screen has a camera housing; the auxiliary areas only
    // refine where it is.
    const auto notched =
        std::ranges::find_if(screens, [](const ScreenInfo& s) { return s.isBuiltIn && s.safeAreaTop > 0; });
    if (notched != screens.end()) {
        const Rect& f = notched->frame;
        const double top = notched->safeAreaTop;
        Rect notch{f.midX() - drawnIsland.width / 2, f.maxY() - top, drawnIsland.width, top};
        // The gap between both auxiliary areas replaces the centred width only when it is
        // positive; a frame 1512 wide with two 664-wide areas gives a notch 184 wide.
        if (notched->auxLeft && notched->auxRight &&
            f.width > notched->auxLeft->width + notched->auxRight->width) {
            notch.x = f.minX() + notched->auxLeft->width;
            notch.width = f.width - notched->auxLeft->width - notched->auxRight->width;
        }
        return placed(*notched, notch, true);
    }
    const auto main = std::ranges::find_if(screens, [](const ScreenInfo& s) { return s.isMain; });
    const ScreenInfo& screen = main != screens.end() ? *main : screens.front();
    const Rect& f = screen.frame;
    const Rect island{f.midX() - drawnIsland.width / 2, f.maxY() - drawnIsland.height, drawnIsland.width,
                      drawnIsland.height};
    return placed(screen, island, false);
}

} // namespace wrenlings
