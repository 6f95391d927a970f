/*
 * Checks the menu bar that MainMenu::build makes from a set of handlers: its three top-level menus
 * in order, the titles and portable key strings of their items, and how each item is wired. The
 * items helper flattens a menu into title and shortcut pairs, writing each separator as "-", so
 * the indexes checked below count separators as items. Only the settings handler is given, so the
 * test can see both a wired item firing and an item with no handler left disabled.
 */
#include "WrenlingsUI/views/shell/MainMenuBar.h"

#include "tests/views/QtApp.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <gtest/gtest.h>

#include <memory>

namespace wrenlings {
namespace {

struct Item {
    QString title;
    QString shortcut;
};

std::vector<Item> items(QMenu* menu) {
    std::vector<Item> found;
    for (QAction* action : menu->actions())
        found.push_back({action->isSeparator() ? QStringLiteral("-") : action->text(),
                         action->shortcut().toString(QKeySequence::PortableText)});
    return found;
}

TEST(MainMenuBar, HoldsTheThreeMenusWithTheirItemsAndKeys) {
    testing::qtApp();
    int settings = 0;
    MainMenu::Handlers handlers;
    handlers.settings = [&] { ++settings; };
    std::unique_ptr<QMenuBar> bar(MainMenu::build(handlers));
    const auto menus = bar->actions();
    ASSERT_EQ(menus.size(), 3);
    EXPECT_EQ(menus[0]->text(), "Wrenlings");
    EXPECT_EQ(menus[1]->text(), "Edit");
    EXPECT_EQ(menus[2]->text(), "Window");

    const auto app = items(menus[0]->menu());
    ASSERT_EQ(app.size(), 7u);
    EXPECT_EQ(app[2].title, "Settings…");
    EXPECT_EQ(app[2].shortcut, "Ctrl+,");
    EXPECT_EQ(app[4].shortcut, "Ctrl+H");
    EXPECT_EQ(app[6].title, "Quit Wrenlings");
    EXPECT_EQ(app[6].shortcut, "Ctrl+Q") << "the same key as the status menu's";

    const auto edit = items(menus[1]->menu());
    ASSERT_EQ(edit.size(), 9u);
    EXPECT_EQ(edit[1].shortcut, "Ctrl+Shift+Z");
    EXPECT_EQ(edit[8].title, "Find…");
    EXPECT_EQ(edit[8].shortcut, "Ctrl+F");

    const auto window = items(menus[2]->menu());
    ASSERT_EQ(window.size(), 4u);
    EXPECT_EQ(window[0].shortcut, "Ctrl+M");
    EXPECT_EQ(window[1].shortcut, "Ctrl+W");

    // Triggering the third item of the first menu must call the settings handler exactly once; its
    // neighbour at index 0 got no handler, so build leaves it disabled instead of giving it a
    // command that does nothing.
    menus[0]->menu()->actions()[2]->trigger();
    EXPECT_EQ(settings, 1);
    EXPECT_FALSE(menus[0]->menu()->actions()[0]->isEnabled()) << "no handler, no command";
}

} // namespace
} // namespace wrenlings
