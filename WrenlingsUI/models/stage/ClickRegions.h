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
    // Whether the frames hold buttons shown to be pressed (the setup card, a bubble's pills): those take a
    // click wherever the pointer was before, as a tap lands with no motion ahead of it.
    bool holdsControls() const { return controls_; }

    // Stores the frames of one layout pass. Only a real change (count, value, order or whether they hold
    // controls) is stored and reported, so a steady layout never wakes the pointer watch.
    void set(std::vector<Rect> rects, bool holdsControls = false);

    bool contains(Point p) const;

    // Called after `rects` has changed.
    std::function<void()> onChange;

  private:
    std::vector<Rect> rects_;
    bool controls_ = false;
};

} // namespace wrenlings
