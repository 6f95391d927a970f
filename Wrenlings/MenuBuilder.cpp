#include "Wrenlings/MenuBuilder.h"

#include <QAction>
#include <QKeySequence>
#include <QMenu>

namespace wrenlings::MenuBuilder {

namespace {

QKeySequence shortcut(const MenuAction& action) {
    if (action.is<MenuAction::OpenSettings>())
        return QKeySequence(QStringLiteral("Ctrl+,"));
    if (action.is<MenuAction::Quit>())
        return QKeySequence(QStringLiteral("Ctrl+Q"));
    return {};
}

} // namespace

void fill(QMenu& menu, const std::vector<MenuItemSpec>& specs, const Handler& handler) {
    for (const MenuItemSpec& spec : specs) {
        if (spec.isSeparator) {
            menu.addSeparator();
            continue;
        }
        const QString title = QString::fromStdString(spec.title);
        QAction* item = nullptr;
        if (!spec.children.empty()) {
            QMenu* submenu = menu.addMenu(title);
            fill(*submenu, spec.children, handler);
            item = submenu->menuAction();
        } else {
            item = menu.addAction(title);
        }
        // Titles are text, never mnemonics: a pack name with "&" stays as it is.
        item->setText(QString(title).replace(QLatin1Char('&'), QLatin1String("&&")));
        item->setEnabled(spec.enabled);
        if (spec.checked) {
            item->setCheckable(true);
            item->setChecked(true);
        }
        if (spec.action) {
            item->setShortcut(shortcut(*spec.action));
            QObject::connect(item, &QAction::triggered, item,
                             [handler, action = *spec.action] { handler(action); });
        }
    }
}

} // namespace wrenlings::MenuBuilder
