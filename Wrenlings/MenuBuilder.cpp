/*
 * Appends items to a Qt menu from a list of item specs, recursing into submenus, and connects each
 * item that carries an action to the handler. The shortcut for an item comes from its action's
 * kind.
 */
#include "Wrenlings/MenuBuilder.h"

#include <QAction>
#include <QKeySequence>
#include <QMenu>

namespace wrenlings::MenuBuilder {

namespace {

// Only OpenSettings and Quit get keys; any other action gets an empty sequence, which leaves the
// item without a shortcut.
QKeySequence shortcut(const MenuAction& action) {
    if (action.is<MenuAction::OpenSettings>())
        return QKeySequence(QStringLiteral("Ctrl+,"));
    if (action.is<MenuAction::Quit>())
        return QKeySequence(QStringLiteral("Ctrl+Q"));
    return {};
}

} // namespace

void fill(QMenu& menu, const std::vector<MenuItemSpec>& specs, const Handler& handler) {
    for (const MenuItemSpec& entry : specs) {
        if (entry.isSeparator) {
            menu.addSeparator();
            continue;
        }
        const QString title = QString::fromStdString(entry.title);
        QAction* item = nullptr;
        if (!entry.children.empty()) {
            QMenu* submenu = menu.addMenu(title);
            fill(*submenu, entry.children, handler);
            // The submenu's own entry then takes the title, enabled state and action below, the
            // same as a plain item.
            item = submenu->menuAction();
        } else {
            item = menu.addAction(title);
        }
        // Titles are text, never mnemonics: a pack name with "&" stays as it is.
        item->setText(QString(title).replace(QLatin1Char('&'), QLatin1String("&&")));
        item->setEnabled(entry.enabled);
        // An unchecked spec leaves the item not checkable, so it shows no check box at all.
        if (entry.checked) {
            item->setCheckable(true);
            item->setChecked(true);
        }
        if (entry.action) {
            item->setShortcut(shortcut(*entry.action));
            // The lambda holds copies of the handler and the action, so it does not depend on
            // specs after fill returns. With the item as context, the connection ends when the
            // item is destroyed.
            QObject::connect(item, &QAction::triggered, item,
                             [handler, action = *entry.action] { handler(action); });
        }
    }
}

} // namespace wrenlings::MenuBuilder
