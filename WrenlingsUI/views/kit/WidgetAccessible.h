#pragma once

#include <QAccessible>
#include <QAccessibleWidget>
#include <QString>
#include <QStringList>

class QWidget;

namespace wrenlings {

// What assistive technology is told about the setup's painted widgets, which are neither labels nor
// stock controls. A widget opts in with `describe`; it is then offered with that role and its accessible
// name, as selected or hidden when asked, with a value text and with named actions that the widget
// performs through its `accessibleAction(QString)` slot.
class WidgetAccessible : public QAccessibleWidget {
  public:
    struct Description {
        QAccessible::Role role = QAccessible::StaticText;
        bool hidden = false;
        bool selected = false;
        QString value;
        QStringList actions;

        static Description withRole(QAccessible::Role role) {
            Description d;
            d.role = role;
            return d;
        }
    };

    explicit WidgetAccessible(QWidget* widget);

    // Stores the description on the widget (and makes the factory answer for it); once per process the
    // factory is installed.
    static void describe(QWidget* widget, const Description& description);
    static Description description(const QWidget* widget);
    static void install();

    QAccessible::Role role() const override;
    QAccessible::State state() const override;
    QString text(QAccessible::Text t) const override;
    QStringList actionNames() const override;
    void doAction(const QString& actionName) override;
    QStringList keyBindingsForAction(const QString&) const override { return {}; }
};

} // namespace wrenlings
