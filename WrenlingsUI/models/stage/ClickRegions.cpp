#include "WrenlingsUI/models/stage/ClickRegions.h"

#include <algorithm>

namespace wrenlings {

void ClickRegions::set(std::vector<Rect> rects) {
    if (rects == rects_) {
        return;
    }
    rects_ = std::move(rects);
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
