/*
 * Lets painted widgets describe themselves to assistive technology through dynamic properties.
 * describe writes the role, hidden and selected flags, value and action list as properties, and it
 * installs a factory once. The factory answers only for widgets that carry the role property. Each
 * WidgetAccessible reads the properties back on every query instead of keeping copies. Later
 * describe calls raise StateChanged or ValueChanged events when those fields change, and doAction
 * forwards a listed action to the widget's accessibleAction slot.
 */
#include "WidgetAccessible.h"

#include <QAbstractButton>
#include <QVariant>
#include <QWidget>

#include <mutex>

namespace wrenlings {

namespace {

// The role property doubles as the opt-in marker: its presence alone makes the factory answer for
// a widget.
constexpr const char* roleKey = "wrenlingsAccessibleRole";
constexpr const char* hiddenKey = "wrenlingsAccessibleHidden";
constexpr const char* selectedKey = "wrenlingsAccessibleSelected";
constexpr const char* valueKey = "wrenlingsAccessibleValue";
constexpr const char* actionsKey = "wrenlingsAccessibleActions";

QAccessibleInterface* factory(const QString&, QObject* object) {
    auto* widget = qobject_cast<QWidget*>(object);
    // Returning null leaves the widget to Qt's other factories and built-in interfaces.
    if (!widget || !widget->property(roleKey).isValid())
        return nullptr;
    return new WidgetAccessible(widget);
}

} // namespace

// The base class gets the role described at construction, but role() rereads it, so a later
// describe changes the answer.
WidgetAccessible::WidgetAccessible(QWidget* widget) : QAccessibleWidget(widget, description(widget).role) {}

void WidgetAccessible::install() {
    static std::once_flag once;
    // call_once makes sure the factory is installed only once per process, however many widgets
    // call describe.
    std::call_once(once, [] { QAccessible::installFactory(factory); });
}

void WidgetAccessible::describe(QWidget* widget, const Description& d) {
    install();
    // This is read before the properties are written: a widget with no role property yet is being
    // described for the first time.
    const bool first = !widget->property(roleKey).isValid();
    const Description before = description(widget);
    widget->setProperty(roleKey, static_cast<int>(d.role));
    widget->setProperty(hiddenKey, d.hidden);
    widget->setProperty(selectedKey, d.selected);
    widget->setProperty(valueKey, d.value);
    widget->setProperty(actionsKey, d.actions);
    // A first description sends no change events. It only discards a stale interface.
    if (first) {
        // Qt resolves and caches an interface for every accessibility event, even with no assistive
        // technology listening; one made before this description (a base constructor setting a name)
        // is dropped so that the next query builds ours.
        QAccessibleInterface* cached = QAccessible::queryAccessibleInterface(widget);
        if (cached && !dynamic_cast<WidgetAccessible*>(cached))
            QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(cached));
        return;
    }
    // Events are built only while assistive technology is active, and hidden and selected share
    // one StateChanged event.
    if (QAccessible::isActive() && (before.selected != d.selected || before.hidden != d.hidden)) {
        QAccessibleEvent event(widget, QAccessible::StateChanged);
        QAccessible::updateAccessibility(&event);
    }
    if (QAccessible::isActive() && before.value != d.value) {
        QAccessibleEvent event(widget, QAccessible::ValueChanged);
        QAccessible::updateAccessibility(&event);
    }
}

// Absent properties read as false, empty text or an empty list, and an absent role keeps
// StaticText.
WidgetAccessible::Description WidgetAccessible::description(const QWidget* widget) {
    Description d;
    const QVariant role = widget->property(roleKey);
    if (role.isValid())
        d.role = static_cast<QAccessible::Role>(role.toInt());
    d.hidden = widget->property(hiddenKey).toBool();
    d.selected = widget->property(selectedKey).toBool();
    d.value = widget->property(valueKey).toString();
    d.actions = widget->property(actionsKey).toStringList();
    return d;
}

QAccessible::Role WidgetAccessible::role() const {
    return description(widget()).role;
}

QAccessible::State WidgetAccessible::state() const {
    QAccessible::State s = QAccessibleWidget::state();
    const Description d = description(widget());
    if (d.hidden) {
        s.invisible = true;
        s.offscreen = true;
    }
    if (d.selected) {
        s.selectable = true;
        s.selected = true;
    }
    // A checkable button, such as a check box, also reports whether it is checked.
    if (auto* button = qobject_cast<const QAbstractButton*>(widget()); button && button->isCheckable()) {
        s.checkable = true;
        s.checked = button->isChecked();
    }
    return s;
}

QString WidgetAccessible::text(QAccessible::Text t) const {
    // Only the Value text comes from the description. The name and all other texts stay with the
    // base class.
    if (t == QAccessible::Value)
        return description(widget()).value;
    return QAccessibleWidget::text(t);
}

QStringList WidgetAccessible::actionNames() const {
    return description(widget()).actions;
}

void WidgetAccessible::doAction(const QString& actionName) {
    // Names not in the described list are ignored, so only advertised actions reach the widget.
    if (!description(widget()).actions.contains(actionName))
        return;
    // The call runs directly on this thread. If the widget has no such slot, invokeMethod returns
    // false without calling anything.
    QMetaObject::invokeMethod(widget(), "accessibleAction", Qt::DirectConnection, Q_ARG(QString, actionName));
}

} // namespace wrenlings
