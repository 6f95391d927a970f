/*
 * Decides on each update whether the pointer lies in the shown panel's click regions. It passes
 * that to the listed stages as hovering and reports changes in whether the panel takes the mouse.
 * Region changes rerun update through a weak handle to `self_`, which dies with the watch.
 */
#include "WrenlingsUI/models/stage/PointerWatch.h"

#include "WrenlingsUI/models/stage/StageModel.h"

namespace wrenlings {

PointerWatch::PointerWatch(std::shared_ptr<ClickRegions> regions)
    : pointer([] { return Point{}; }), panelFrame([] { return std::optional<Rect>{}; }),
      stages([] { return std::vector<StageModel*>{}; }), onTakesMouse([](bool) {}),
      regions_(regions ? std::move(regions) : std::make_shared<ClickRegions>()),
      self_(std::make_shared<PointerWatch*>(this)) {
    std::weak_ptr<PointerWatch*> weak = self_;
    regions_->onChange = [weak] {
        if (const auto self = weak.lock()) {
            (*self)->update();
        }
    };
}

PointerWatch::~PointerWatch() = default;

Point PointerWatch::toPanelSpace(Point screen, const Rect& panelFrame) {
    // Flips y about the panel's top: frame {100, 500, 400, 200} and pointer (150, 650) give (50,
    // 50).
    return Point{screen.x - panelFrame.minX(), panelFrame.maxY() - screen.y};
}

void PointerWatch::update() {
    bool inside = false;
    bool shown = false;
    if (const std::optional<Rect> frame = panelFrame ? panelFrame() : std::nullopt) {
        shown = true;
        const Point p = pointer ? pointer() : Point{};
        inside = regions_->contains(toPanelSpace(p, *frame));
    }
    if (stages) {
        for (StageModel* stage : stages()) {
            if (stage) {
                stage->setHovering(inside);
            }
        }
    }
    // Buttons on show take clicks whatever the pointer last did: a tap warps onto them with no motion that
    // would ask again. Hovering still follows the pointer alone.
    const bool takes = inside || (shown && regions_->holdsControls() && !regions_->rects().empty());
    // Only a change of the answer is reported.
    if (takes != takesMouse_) {
        takesMouse_ = takes;
        if (onTakesMouse) {
            // Called through a copy, so the callback may replace `onTakesMouse` while it runs.
            auto callback = onTakesMouse;
            callback(takes);
        }
    }
}

} // namespace wrenlings
