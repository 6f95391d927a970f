#pragma once

#include <QAccessibleWidget>

#include <cstddef>
#include <map>
#include <utility>
#include <vector>

namespace wrenlings {

class StageView;

// What assistive technology is offered of a stage, which paints all of its parts itself: the character
// (named after its pack) while it is out, the bubble's speaker, line and pills while the bubble shows, and
// the close button whenever the bubble can be closed, even while the button is transparent.
class StageAccessible : public QAccessibleWidget {
  public:
    enum class Part { character, speaker, line, pill, close };
    struct Element {
        Part part = Part::character;
        std::size_t pill = 0; // which pill, for `Part::pill`
        friend bool operator==(const Element&, const Element&) = default;
    };

    explicit StageAccessible(StageView* view);
    ~StageAccessible() override;

    // Makes every StageView answer with this interface; once per process.
    static void install();
    // The parts offered now, in view order (back to front).
    static std::vector<Element> elements(const StageView& view);

    int childCount() const override;
    QAccessibleInterface* child(int index) const override;
    int indexOfChild(const QAccessibleInterface* child) const override;
    QAccessibleInterface* childAt(int x, int y) const override;

  private:
    StageView* stageView() const;

    // One interface per part, made on first request and kept for the life of this one.
    mutable std::map<std::pair<Part, std::size_t>, QAccessible::Id> children;
};

} // namespace wrenlings
