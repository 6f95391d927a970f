#pragma once

#include "WrenlingsUI/models/stage/Rect.h"

#include <functional>
#include <string_view>
#include <vector>

namespace wrenlings {

// The clickable frames of the panel's content, measured in the panel's own space (origin top-left, y
// down). Everything outside them lets clicks through to the windows underneath.
class ClickRegions {
  public:
    static constexpr std::string_view space = "wrenlings.panel";

    ClickRegions() = default;
    ClickRegions(const ClickRegions&) = delete;
    ClickRegions& operator=(const ClickRegions&) = delete;

    const std::vector<Rect>& rects() const { return rects_; }

    // Stores the frames of one layout pass. Only a real change (count, value or order) is stored and
    // reported, so a steady layout never wakes the pointer watch.
    void set(std::vector<Rect> rects);

    bool contains(Point p) const;

    // Called after `rects` has changed.
    std::function<void()> onChange;

  private:
    std::vector<Rect> rects_;
};

} // namespace wrenlings
