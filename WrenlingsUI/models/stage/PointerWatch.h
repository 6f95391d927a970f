#pragma once

#include "WrenlingsUI/models/stage/ClickRegions.h"
#include "WrenlingsUI/models/stage/Rect.h"

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace wrenlings {

class StageModel;

// Compares the pointer with the panel's click regions and tells the owner whether the panel must take
// the mouse (also, while the regions hold controls, with the pointer elsewhere); sets the `hovering` flag
// of the stages shown in the panel. Main thread only.
class PointerWatch {
  public:
    explicit PointerWatch(std::shared_ptr<ClickRegions> regions);
    ~PointerWatch();
    PointerWatch(const PointerWatch&) = delete;
    PointerWatch& operator=(const PointerWatch&) = delete;

    const std::shared_ptr<ClickRegions>& regions() const { return regions_; }

    // The pointer in global screen coordinates (points, y up). The default is the origin: the glue
    // replaces it with the real pointer.
    std::function<Point()> pointer;
    // The panel's frame in screen coordinates, absent while the panel is not shown.
    std::function<std::optional<Rect>()> panelFrame;
    // The stages whose `hovering` follows the pointer; null entries are skipped.
    std::function<std::vector<StageModel*>()> stages;
    std::function<void(bool)> onTakesMouse;

    bool takesMouse() const { return takesMouse_; }

    void update();

    // A screen point in the panel's own space (origin top-left, y down).
    static Point toPanelSpace(Point screen, const Rect& panelFrame);

  private:
    std::shared_ptr<ClickRegions> regions_;
    bool takesMouse_ = false;
    std::shared_ptr<PointerWatch*> self_;
};

} // namespace wrenlings
