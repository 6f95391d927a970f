#include "WrenlingsUI/models/stage/ClickRegions.h"

#include <algorithm>

namespace wrenlings {

void ClickRegions::set(std::vector<Rect> rects, bool holdsControls) {
    if (rects == rects_ && holdsControls == controls_) {
        return;
    }
    rects_ = std::move(rects);
    controls_ = holdsControls;
    if (onChange) {
        // A copy, so that a callback that replaces onChange does not destroy itself mid-call.
        auto callback = onChange;
        callback();
    }
}

bool ClickRegions::contains(Point p) const {
    return std::ranges::any_of(rects_, [p](const Rect& r) { return r.contains(p); });
}

} // namespace wrenlings
