#pragma once

#include <QKeySequence>

#include <functional>

class QMenuBar;
class QWidget;

namespace wrenlings::MainMenu {

// What the main menu's commands do; an empty handler leaves its item disabled.
struct Handlers {
    std::function<void()> about;
    std::function<void()> settings;
    std::function<void()> hide;
    std::function<void()> quit;
    std::function<void()> find;
    std::function<void()> minimize;
    std::function<void()> close;
    std::function<void()> bringAllToFront;
};

// The keys of the application's commands, the same in the window's menu and the status menu.
inline QKeySequence settingsKey() {
    return QKeySequence(QStringLiteral("Ctrl+,"));
}
inline QKeySequence quitKey() {
    return QKeySequence(QStringLiteral("Ctrl+Q"));
}

// The menu bar of the application's window: "Wrenlings", "Edit" and "Window". The Edit commands go to the
// widget that has the keyboard focus, as the standard text commands do.
QMenuBar* build(const Handlers& handlers, QWidget* parent = nullptr);

} // namespace wrenlings::MainMenu
