/*
 * Builds the window's menu bar from a set of handlers that may be empty. add() turns each handler
 * into an action that is enabled only when the handler is set. The Edit items instead send a slot
 * name to whichever widget holds the keyboard focus when they fire. Settings and Quit take their
 * keys from the shared helpers, so their shortcuts match the status menu.
 */
#include "WrenlingsUI/views/shell/MainMenuBar.h"

#include <QAction>
#include <QApplication>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>
#include <QWidget>

namespace wrenlings::MainMenu {

namespace {

QAction* add(QMenu* menu, const QString& title, const std::function<void()>& handler,
             const QKeySequence& shortcut = {}) {
    QAction* action = menu->addAction(title);
    action->setShortcut(shortcut);
    // An empty std::function converts to false, so the item stays disabled and no connection is
    // made.
    action->setEnabled(static_cast<bool>(handler));
    if (handler)
        QObject::connect(action, &QAction::triggered, action, [handler] { handler(); });
    return action;
}

// Sends a standard text command to the focused widget when it understands it.
std::function<void()> toFocus(const char* slot) {
    return [slot] {
        // The focus widget is looked up when the command fires, not when the menu is built. With
        // no focus nothing happens, and invokeMethod returns false when the widget has no method
        // of that name.
        if (QWidget* focus = QApplication::focusWidget())
            QMetaObject::invokeMethod(focus, slot);
    };
}

} // namespace

QMenuBar* build(const Handlers& handlers, QWidget* parent) {
    auto* bar = new QMenuBar(parent);

    QMenu* app = bar->addMenu(QStringLiteral("Wrenlings"));
    add(app, QStringLiteral("About Wrenlings"), handlers.about);
    app->addSeparator();
    add(app, QStringLiteral("Settings…"), handlers.settings, settingsKey());
    app->addSeparator();
    add(app, QStringLiteral("Hide Wrenlings"), handlers.hide, QKeySequence(QStringLiteral("Ctrl+H")));
    app->addSeparator();
    add(app, QStringLiteral("Quit Wrenlings"), handlers.quit, quitKey());

    QMenu* edit = bar->addMenu(QStringLiteral("Edit"));
    add(edit, QStringLiteral("Undo"), toFocus("undo"), QKeySequence::Undo);
    add(edit, QStringLiteral("Redo"), toFocus("redo"), QKeySequence(QStringLiteral("Ctrl+Shift+Z")));
    edit->addSeparator();
    add(edit, QStringLiteral("Cut"), toFocus("cut"), QKeySequence::Cut);
    add(edit, QStringLiteral("Copy"), toFocus("copy"), QKeySequence::Copy);
    add(edit, QStringLiteral("Paste"), toFocus("paste"), QKeySequence::Paste);
    add(edit, QStringLiteral("Select All"), toFocus("selectAll"), QKeySequence::SelectAll);
    edit->addSeparator();
    add(edit, QStringLiteral("Find…"), handlers.find, QKeySequence::Find);

    QMenu* window = bar->addMenu(QStringLiteral("Window"));
    add(window, QStringLiteral("Minimize"), handlers.minimize, QKeySequence(QStringLiteral("Ctrl+M")));
    add(window, QStringLiteral("Close"), handlers.close, QKeySequence(QStringLiteral("Ctrl+W")));
    window->addSeparator();
    add(window, QStringLiteral("Bring All to Front"), handlers.bringAllToFront);
    return bar;
}

} // namespace wrenlings::MainMenu
