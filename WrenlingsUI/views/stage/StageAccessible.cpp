/*
 * Exposes the self-painted stage to assistive technology. A factory, installed once, answers each
 * StageView with a StageAccessible. That object lists the parts present now through elements(),
 * and hands out one StagePartAccessible per part, registered with Qt and cached by (part, pill
 * index). A part reads its name, rectangle and validity from the view on every call, so it follows
 * the model without being notified. Its press action calls the view's own press methods, the same
 * ones a mouse click reaches.
 */
#include "StageAccessible.h"

#include "StageView.h"

#include <QPointer>
#include <QWindow>

#include <algorithm>

namespace wrenlings {

namespace {

// One painted part of the stage. It holds the view weakly and reads everything from it when asked, so it
// never shows stale text; a part that is no longer offered answers as invalid.
class StagePartAccessible : public QAccessibleInterface, public QAccessibleActionInterface {
  public:
    StagePartAccessible(StageView* view, StageAccessible::Element element) : view(view), element(element) {}

    // Validity is recomputed on each call: false once the view is gone, or once this element is no
    // longer in the view's present list.
    bool isValid() const override {
        if (!view)
            return false;
        const auto present = StageAccessible::elements(*view);
        return std::ranges::find(present, element) != present.end();
    }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return view ? view->window()->windowHandle() : nullptr; }
    QAccessibleInterface* focusChild() const override { return nullptr; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessibleInterface* parent() const override {
        return view ? QAccessible::queryAccessibleInterface(view.data()) : nullptr;
    }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }

    QString text(QAccessible::Text t) const override {
        if (t != QAccessible::Name || !isValid())
            return {};
        switch (element.part) {
        case StageAccessible::Part::character:
            // The character is offered only while hasCharacterImage holds, and that needs a pack.
            return QString::fromStdString(view->stage().pack()->name);
        case StageAccessible::Part::speaker:
            return QString::fromStdString(view->stage().speaker().value_or(std::string()));
        case StageAccessible::Part::line: {
            const auto line = view->stage().line();
            return line ? QString::fromStdString(line->text) : QString();
        }
        case StageAccessible::Part::pill: {
            const auto pills = view->bubbleLayout().pills;
            // The index is checked again because the pill list may have shrunk since this
            // interface was made.
            return element.pill < pills.size() ? pills[element.pill].title : QString();
        }
        case StageAccessible::Part::close:
            return QStringLiteral("Close");
        }
        return {};
    }
    void setText(QAccessible::Text, const QString&) override {}

    QRect rect() const override {
        if (!isValid())
            return {};
        // The layout is computed once and passed to frame, so the bubble's rectangle and the
        // parts' offsets come from the same measurement.
        const StageView::BubbleLayout layout = view->bubbleLayout();
        const StageView::Frame f = view->frame(layout);
        const QPointF bubble = f.bubble.topLeft();
        QRectF local;
        switch (element.part) {
        case StageAccessible::Part::character:
            local = f.character;
            break;
        case StageAccessible::Part::speaker:
            // Speaker, line and pill rectangles are laid out relative to the bubble, so they are
            // moved by its top-left corner. The bubble's animated scale is not applied.
            local = layout.speaker ? layout.speaker->translated(bubble) : QRectF();
            break;
        case StageAccessible::Part::line:
            local = layout.text.translated(bubble);
            break;
        case StageAccessible::Part::pill:
            if (element.pill < layout.pills.size())
                local = layout.pills[element.pill].rect.translated(bubble);
            break;
        case StageAccessible::Part::close:
            local = f.closeButton;
            break;
        }
        // toAlignedRect rounds outward to whole pixels. The result is then mapped from the view's
        // space to global screen coordinates, which is what assistive tools expect.
        const QRect r = local.toAlignedRect();
        return QRect(view->mapToGlobal(r.topLeft()), r.size());
    }

    QAccessible::Role role() const override {
        switch (element.part) {
        case StageAccessible::Part::character:
            return QAccessible::Graphic;
        case StageAccessible::Part::speaker:
        case StageAccessible::Part::line:
            return QAccessible::StaticText;
        case StageAccessible::Part::pill:
        case StageAccessible::Part::close:
            return QAccessible::Button;
        }
        return QAccessible::NoRole;
    }
    QAccessible::State state() const override {
        QAccessible::State s;
        s.invalid = !isValid();
        return s;
    }

    void* interface_cast(QAccessible::InterfaceType type) override {
        // Only the character, the pills and the close button offer a press action. The speaker and
        // line parts answer no action interface.
        const bool pressable = element.part == StageAccessible::Part::character ||
                               element.part == StageAccessible::Part::pill ||
                               element.part == StageAccessible::Part::close;
        if (type == QAccessible::ActionInterface && pressable)
            return static_cast<QAccessibleActionInterface*>(this);
        return nullptr;
    }

    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString& name) override {
        if (name != pressAction() || !isValid())
            return;
        switch (element.part) {
        case StageAccessible::Part::character:
            view->pressCharacter();
            break;
        case StageAccessible::Part::pill: {
            // The pill's action is read from the current layout at press time, not kept from when
            // this interface was made.
            const auto pills = view->bubbleLayout().pills;
            if (element.pill < pills.size())
                view->pressPill(pills[element.pill].action);
            break;
        }
        case StageAccessible::Part::close:
            view->pressClose();
            break;
        default:
            break;
        }
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

    const StageAccessible::Element& part() const { return element; }

  private:
    QPointer<StageView> view;
    StageAccessible::Element element;
};

QAccessibleInterface* stageFactory(const QString& className, QObject* object) {
    // The class name includes the namespace, so only StageView widgets get this interface. Any
    // other object falls through to Qt's default factories.
    if (className == QLatin1String("wrenlings::StageView") && object && object->isWidgetType())
        return new StageAccessible(static_cast<StageView*>(object));
    return nullptr;
}

} // namespace

StageAccessible::StageAccessible(StageView* view) : QAccessibleWidget(view, QAccessible::Grouping) {}

StageAccessible::~StageAccessible() {
    // Each part interface was registered with Qt. Deleting it by its id removes it from Qt's
    // registry as well.
    for (const auto& [key, id] : children)
        QAccessible::deleteAccessibleInterface(id);
}

void StageAccessible::install() {
    // A function-local static is initialised once per process, so the factory is installed once
    // however many views call install.
    static const bool installed = [] {
        QAccessible::installFactory(stageFactory);
        return true;
    }();
    (void)installed;
}

// The order, back to front, matches painting order; childAt walks it in reverse so the front-most
// part wins.
std::vector<StageAccessible::Element> StageAccessible::elements(const StageView& view) {
    std::vector<Element> result;
    const StageModel& stage = view.stage();
    // The character is listed only when it is peeked and the view has art for the current line's
    // expression.
    if (stage.peeked() && view.hasCharacterImage())
        result.push_back({Part::character});
    if (stage.bubble()) {
        if (stage.speaker())
            result.push_back({Part::speaker});
        result.push_back({Part::line});
        const std::size_t pills = view.bubbleLayout().pills.size();
        for (std::size_t i = 0; i < pills; ++i)
            result.push_back({Part::pill, i});
    }
    if (stage.canClose())
        result.push_back({Part::close});
    return result;
}

StageView* StageAccessible::stageView() const {
    return static_cast<StageView*>(widget());
}

int StageAccessible::childCount() const {
    return static_cast<int>(elements(*stageView()).size());
}

QAccessibleInterface* StageAccessible::child(int index) const {
    const auto present = elements(*stageView());
    if (index < 0 || static_cast<std::size_t>(index) >= present.size())
        return nullptr;
    const Element e = present[static_cast<std::size_t>(index)];
    // Keying by (part, pill index) gives each pill its own interface. Every other part uses pill
    // 0.
    const auto key = std::make_pair(e.part, e.pill);
    if (auto it = children.find(key); it != children.end()) {
        // The id can outlive its interface. When Qt has already deleted it, the lookup returns
        // null and a new interface is made below.
        if (auto* known = QAccessible::accessibleInterface(it->second))
            return known;
    }
    auto* made = new StagePartAccessible(stageView(), e);
    // Registering returns the id stored in the map. The destructor later deletes each interface by
    // that id.
    children[key] = QAccessible::registerAccessibleInterface(made);
    return made;
}

int StageAccessible::indexOfChild(const QAccessibleInterface* child) const {
    // Interfaces of any other kind are not stage parts and get −1.
    const auto* part = dynamic_cast<const StagePartAccessible*>(child);
    if (!part)
        return -1;
    const auto present = elements(*stageView());
    const auto it = std::ranges::find(present, part->part());
    return it == present.end() ? -1 : static_cast<int>(it - present.begin());
}

QAccessibleInterface* StageAccessible::childAt(int x, int y) const {
    // Front-most first: the close button lies over the bubble, the bubble's parts over the character.
    for (int i = childCount() - 1; i >= 0; --i) {
        // Both the part's rect and (x, y) are in global screen coordinates.
        QAccessibleInterface* c = child(i);
        if (c && c->rect().contains(x, y))
            return c;
    }
    return nullptr;
}

} // namespace wrenlings
