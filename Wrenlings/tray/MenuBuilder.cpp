#include "Wrenlings/tray/MenuBuilder.h"

#include "WrenlingsUI/views/shell/MainMenuBar.h"

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QKeySequence>
#include <QMenu>
#include <QScreen>
#include <QShortcut>

#include <algorithm>
#include <vector>

namespace wrenlings::MenuBuilder {

namespace {

QKeySequence shortcut(const MenuAction& action) {
    if (action.is<MenuAction::OpenSettings>())
        return MainMenu::settingsKey();
    if (action.is<MenuAction::Quit>())
        return MainMenu::quitKey();
    return {};
}

// Opens a nested menu beside its parent on the side where neither the parent nor any menu above it lies.
// Qt only looks for room on the screen, so in a corner a third level opens back over the first.
class SubmenuPlacement final : public QObject {
  public:
    using QObject::QObject;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show)
            if (auto* submenu = qobject_cast<QMenu*>(watched))
                place(*submenu);
        return false;
    }

  private:
    static constexpr const char* side = "wrenlingsOpensLeft";

    static void place(QMenu& submenu) {
        auto* parent = qobject_cast<QMenu*>(submenu.parentWidget());
        if (!parent || !parent->isVisible())
            return;
        std::vector<QRect> above;
        for (auto* m = parent; m && m->isVisible(); m = qobject_cast<QMenu*>(m->parentWidget()))
            above.push_back(m->geometry());
        QScreen* screen = parent->screen();
        const QRect room = screen ? screen->availableGeometry() : QRect();
        const QRect from = parent->geometry();
        const QRect right(QPoint(from.right() + 1, submenu.y()), submenu.size());
        const QRect left(QPoint(from.left() - submenu.width(), submenu.y()), submenu.size());
        const auto free = [&](const QRect& r) {
            if (room.isValid() && (r.left() < room.left() || r.right() > room.right()))
                return false;
            return std::none_of(above.begin(), above.end(), [&](const QRect& a) { return a.intersects(r); });
        };
        // Keep going the way the parent went; a first level goes where the screen has more room, so that
        // the levels after it find room too.
        const bool parentLeft =
            parent->property(side).isValid()
                ? parent->property(side).toBool()
                : room.isValid() && from.left() - room.left() > room.right() - from.right();
        bool goLeft = parentLeft;
        if (!free(parentLeft ? left : right)) {
            if (free(parentLeft ? right : left))
                goLeft = !parentLeft;
            else // no free side: the one with more room, kept on the screen
                goLeft = room.isValid() && from.left() - room.left() > room.right() - from.right();
        }
        QRect target = goLeft ? left : right;
        if (room.isValid())
            target.moveLeft(std::clamp(target.left(), room.left(),
                                       std::max(room.left(), room.right() + 1 - target.width())));
        submenu.setProperty(side, goLeft);
        if (target.topLeft() != submenu.pos())
            submenu.move(target.topLeft());
    }
};

// Qt never applies the keys shown in a menu that belongs to no window (the status menu): while the menu
// is open, with or without a submenu, this shortcut closes the menus and chooses the item. It goes with
// the item.
void applyWhileOpen(QMenu& menu, QAction* item) {
    auto* key = new QShortcut(item->shortcut(), &menu);
    key->setContext(Qt::ApplicationShortcut);
    QObject::connect(key, &QShortcut::activated, item, [item] {
        if (!item->isEnabled())
            return;
        // Each close ends one open menu; the bound keeps a menu that refuses to close from looping.
        for (int open = 0; open < 16 && QApplication::activePopupWidget(); ++open)
            QApplication::activePopupWidget()->close();
        item->trigger();
    });
    QObject::connect(item, &QObject::destroyed, key, [key] { delete key; });
}

// The submenus an earlier fill made, with their items, go with the items they belonged to.
constexpr const char* builtProperty = "wrenlingsBuiltSubmenu";

void clear(QMenu& menu) {
    menu.clear();
    for (QMenu* submenu : menu.findChildren<QMenu*>(Qt::FindDirectChildrenOnly))
        if (submenu->property(builtProperty).toBool())
            delete submenu;
}

// `depth` counts the menus open above `menu`'s items: 0 for the top level.
void fill(QMenu& menu, const std::vector<MenuItemSpec>& specs, const Handler& handler, int depth) {
    for (const MenuItemSpec& entry : specs) {
        if (entry.isSeparator) {
            menu.addSeparator();
            continue;
        }
        const QString title = QString::fromStdString(entry.title);
        QAction* item = nullptr;
        if (!entry.children.empty()) {
            QMenu* submenu = menu.addMenu(title);
            submenu->setProperty(builtProperty, true);
            submenu->installEventFilter(new SubmenuPlacement(submenu));
            fill(*submenu, entry.children, handler, depth + 1);
            item = submenu->menuAction();
        } else {
            item = menu.addAction(title);
        }
        // Titles are text, never mnemonics: a pack name with "&" stays as it is.
        item->setText(QString(title).replace(QLatin1Char('&'), QLatin1String("&&")));
        item->setEnabled(entry.enabled);
        if (entry.checked) {
            item->setCheckable(true);
            item->setChecked(true);
        }
        if (entry.action) {
            item->setShortcut(shortcut(*entry.action));
            QObject::connect(item, &QAction::triggered, item,
                             [handler, action = *entry.action] { handler(action); });
            if (depth == 0 && !item->shortcut().isEmpty())
                applyWhileOpen(menu, item);
        }
    }
}

} // namespace

void fill(QMenu& menu, const std::vector<MenuItemSpec>& specs, const Handler& handler) {
    clear(menu);
    fill(menu, MenuModel::shown(specs), handler, 0);
}

} // namespace wrenlings::MenuBuilder
