// The status menu as Qt shows it on a private Xvfb: popped at every corner and edge of the screen, each
// nested level opens beside the menus it came from, never over them, and stays on the screen.
#include "Wrenlings/tray/MenuBuilder.h"

#include "support/EventLoop.h"
#include "system/XvfbServer.h"
#include "views/LeakSuppressions.h"

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

namespace wrenlings {
namespace {

// Only a leaf gets an action, and it is quit whatever the title. An item with children keeps the
// default action.
MenuItemSpec item(std::string title, std::vector<MenuItemSpec> children = {}) {
    MenuItemSpec entry;
    entry.title = std::move(title);
    entry.children = std::move(children);
    if (entry.children.empty())
        entry.action = MenuAction::quit();
    return entry;
}

// The shape of the real menu for a crew of three with more themes to add: a status line, the crew by
// theme with its characters, the themes to add with theirs, then the commands.
std::vector<MenuItemSpec> statusMenu() {
    // Each character list holds three character leaves and a separator. For a theme already in the
    // crew (non-empty member), host and remove commands follow, then another separator. The "More
    // … characters…" item comes last.
    const auto characters = [](const std::string& theme, const std::string& member) {
        std::vector<MenuItemSpec> list;
        for (const char* name : {"Melo", "Captain Drizzle · Add-on", "Puddle"})
            list.push_back(item(name));
        list.push_back(MenuItemSpec::separator());
        if (!member.empty()) {
            list.push_back(item("Make " + member + " the host"));
            list.push_back(item("Remove " + member + " (" + theme + ")"));
            list.push_back(MenuItemSpec::separator());
        }
        list.push_back(item("More " + theme + " characters…"));
        return list;
    };
    std::vector<MenuItemSpec> crew;
    // The crew holds three themes, each a submenu of its characters. "Screen Breaks: Sir Pounce"
    // gives one of the widest titles.
    for (const auto& [theme, member] : std::vector<std::pair<std::string, std::string>>{
             {"Water", "Melo"}, {"Meals", "Mirchi"}, {"Screen Breaks", "Sir Pounce"}})
        crew.push_back(item(theme + ": " + member, characters(theme, member)));
    crew.push_back(MenuItemSpec::separator());
    std::vector<MenuItemSpec> addable;
    // "Tech & Gadgets" carries an '&'. The placement test finds its action by the text "Tech &&
    // Gadgets".
    for (const char* theme : {"Sleep", "Movement", "Tech & Gadgets"})
        addable.push_back(item(theme, characters(theme, "")));
    // This item is given children here. Yet the placement test finds it in the crew menu as a
    // disabled item with no submenu, with the three themes reachable directly from the crew menu.
    crew.push_back(item("Add to your crew", std::move(addable)));
    return {item("Up next: Melo at 14:30"),
            MenuItemSpec::separator(),
            item("Poke Mirchi"),
            item("Pause", {item("For 1 hour"), item("Until tomorrow morning")}),
            MenuItemSpec::separator(),
            item("Your crew", std::move(crew)),
            item("Browse characters…"),
            MenuItemSpec::separator(),
            item("Settings…"),
            item("Quit Wrenlings")};
}

// The commands of the real menu, with their actions.
std::vector<MenuItemSpec> commands() {
    // Builds an item with the given action and no children, unlike `item`, which always gives
    // leaves quit.
    const auto command = [](std::string title, MenuAction action) {
        MenuItemSpec entry;
        entry.title = std::move(title);
        entry.action = std::move(action);
        return entry;
    };
    // The "Pause" submenu lets keys be tried with a submenu open. Its only child opens browsing,
    // so choosing it would fail the quit and settings checks.
    return {command("Browse characters…", MenuAction::openBrowse()),
            item("Pause", {command("For 1 hour", MenuAction::openBrowse())}), MenuItemSpec::separator(),
            command("Settings…", MenuAction::openSettings()), command("Quit Wrenlings", MenuAction::quit())};
}

// Opens the submenu of `action` as a keyboard user does, and answers it once shown.
QMenu* open(QMenu& menu, QAction* action) {
    // The menu first makes the action active, then sends Right, the key a keyboard user presses to
    // open that action's submenu. sendEvent delivers it synchronously.
    menu.setActiveAction(action);
    QKeyEvent right(QEvent::KeyPress, Qt::Key_Right, Qt::NoModifier);
    QApplication::sendEvent(&menu, &right);
    QMenu* sub = action->menu();
    // Returns null when the action has no submenu, or when the submenu does not show within
    // waitFor's wait.
    return sub && testing::waitFor([&] { return sub->isVisible(); }) ? sub : nullptr;
}

// Returns the first action whose text matches exactly, or null if none does. Separators have empty
// text, so they never match a title.
QAction* titled(QMenu& menu, const QString& title) {
    for (QAction* a : menu.actions())
        if (a->text() == title)
            return a;
    return nullptr;
}

// Formats a rectangle as "x,y WxH" for failure messages.
std::string describe(const QRect& r) {
    return std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) + "x" +
           std::to_string(r.height());
}

// One Xvfb server and one QApplication serve every test in the suite. They are made once, since a
// QApplication must exist before any QMenu.
class StatusMenuPlacement : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // When Xvfb is missing, or gives no display, `app` stays null and SetUp skips each test.
        if (!testing::XvfbServer::installed())
            return;
        // The smallest common laptop screen.
        server = new testing::XvfbServer("1280x800x24");
        if (server->display().empty())
            return;
        // Both variables must be set before the QApplication is constructed, since Qt picks its
        // platform and display then.
        setenv("DISPLAY", server->display().c_str(), 1);
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        // These are static because QApplication keeps references to argc and argv for its whole
        // life; locals would leave them dangling.
        static int argc = 1;
        static char name[] = "menu-builder-test";
        static char* argv[] = {name, nullptr};
        app = new QApplication(argc, argv);
    }

    // The app is deleted before the server, so Qt closes its connection while the display still
    // exists.
    static void TearDownTestSuite() {
        delete app;
        app = nullptr;
        delete server;
        server = nullptr;
    }

    void SetUp() override {
        // The test also skips when Qt ended up on a platform other than xcb, since placement is
        // checked against the Xvfb screen.
        if (!app || QGuiApplication::platformName() != "xcb")
            GTEST_SKIP() << "no Xvfb";
    }

    // Inline statics let the static suite setup and the per-test SetUp share them without
    // definitions outside the class.
    static inline testing::XvfbServer* server = nullptr;
    static inline QApplication* app = nullptr;
};

TEST_F(StatusMenuPlacement, NestedMenusNeverCoverTheMenusTheyCameFrom) {
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    // The inset keeps each anchor 2 px inside the available area, so every point lies on the
    // screen.
    const int inset = 2;
    const std::vector<std::pair<const char*, QPoint>> anchors{
        {"top left", screen.topLeft() + QPoint(inset, inset)},
        {"top", QPoint(screen.center().x(), screen.top() + inset)},
        {"top right", screen.topRight() + QPoint(-inset, inset)},
        {"right", QPoint(screen.right() - inset, screen.center().y())},
        {"bottom right", screen.bottomRight() - QPoint(inset, inset)},
        {"bottom", QPoint(screen.center().x(), screen.bottom() - inset)},
        {"bottom left", screen.bottomLeft() + QPoint(inset, -inset)},
        {"left", QPoint(screen.left() + inset, screen.center().y())},
    };
    // The titles to follow from the top, as shown (an "&" doubled).
    const std::vector<QStringList> paths{
        {"Your crew", "Water: Melo"},
        {"Your crew", "Screen Breaks: Sir Pounce"},
        {"Your crew", "Tech && Gadgets"}, // one to add, under its heading
        {"Pause"},
    };
    // 8 anchors times 4 paths gives 32 combinations. Each builds and pops a fresh top menu.
    for (const auto& [where, anchor] : anchors) {
        for (const QStringList& path : paths) {
            SCOPED_TRACE(std::string(where) + ": " + path.join(" > ").toStdString());
            QMenu top;
            MenuBuilder::fill(top, statusMenu(), [](const MenuAction&) {});
            top.popup(anchor);
            // Showing a popup goes through the X server, so the test waits until the menu is
            // actually visible.
            ASSERT_TRUE(testing::waitFor([&] { return top.isVisible(); }));
            std::vector<QMenu*> chain{&top};
            // Each level is opened by keyboard from the deepest menu so far. `chain` ends with the
            // top menu followed by each submenu along the path.
            for (const QString& title : path) {
                QAction* action = titled(*chain.back(), title);
                ASSERT_TRUE(action) << title.toStdString();
                QMenu* sub = open(*chain.back(), action);
                ASSERT_TRUE(sub) << title.toStdString();
                chain.push_back(sub);
            }
            // Paths with two titles pass through the crew menu, chain[1], where the "Add to your
            // crew" item must be disabled and have no submenu.
            if (path.size() > 1) {
                QAction* heading = titled(*chain[1], QStringLiteral("Add to your crew"));
                ASSERT_TRUE(heading);
                EXPECT_FALSE(heading->menu());
                EXPECT_FALSE(heading->isEnabled());
            }
            // Every level must lie wholly on the screen.
            for (std::size_t i = 0; i < chain.size(); ++i) {
                const QRect r = chain[i]->geometry();
                EXPECT_TRUE(screen.contains(r)) << "level " << i << " at " << describe(r);
                // The check compares against every earlier level, not just the parent. A
                // grandchild laid over the top menu fails too.
                for (std::size_t j = 0; j < i; ++j)
                    EXPECT_FALSE(r.intersects(chain[j]->geometry()))
                        << "level " << i << " at " << describe(r) << " covers level " << j << " at "
                        << describe(chain[j]->geometry());
            }
            top.hide();
        }
    }
}

TEST_F(StatusMenuPlacement, TheKeysTheMenuShowsWorkWhileItIsOpen) {
    struct Key {
        const char* shown;
        Qt::Key key;
        bool submenuOpen;
        bool quits;
    };
    // There are four runs: Ctrl+Q and Ctrl+, each with only the top menu open, and each again with
    // the Pause submenu open.
    for (const Key& k :
         {Key{"Ctrl+Q", Qt::Key_Q, false, true}, Key{"Ctrl+Q", Qt::Key_Q, true, true},
          Key{"Ctrl+,", Qt::Key_Comma, false, false}, Key{"Ctrl+,", Qt::Key_Comma, true, false}}) {
        SCOPED_TRACE(std::string(k.shown) + (k.submenuOpen ? " with a submenu open" : ""));
        QMenu top;
        std::vector<MenuAction> chosen;
        MenuBuilder::fill(top, commands(), [&](const MenuAction& action) { chosen.push_back(action); });
        QAction* shown =
            titled(top, k.quits ? QStringLiteral("Quit Wrenlings") : QStringLiteral("Settings…"));
        ASSERT_TRUE(shown);
        // PortableText gives the same "Ctrl+Q" form on every platform and locale, so it can be
        // compared with a fixed string.
        EXPECT_EQ(shown->shortcut().toString(QKeySequence::PortableText), k.shown);
        top.popup(QGuiApplication::primaryScreen()->availableGeometry().center());
        ASSERT_TRUE(testing::waitFor([&] { return top.isVisible(); }));
        QMenu* sub = nullptr;
        if (k.submenuOpen) {
            sub = open(top, titled(top, QStringLiteral("Pause")));
            ASSERT_TRUE(sub);
        }
        // The key goes to the deepest open menu, where a keyboard user's keys land.
        QTest::keyClick(sub ? sub : &top, k.key, Qt::ControlModifier);
        // Exactly one choice must be recorded: the shortcut fired once, and not also through a
        // second path.
        ASSERT_EQ(chosen.size(), 1u);
        EXPECT_EQ(chosen[0].is<MenuAction::Quit>(), k.quits);
        EXPECT_EQ(chosen[0].is<MenuAction::OpenSettings>(), !k.quits);
        EXPECT_TRUE(testing::waitFor([&] { return !top.isVisible() && !(sub && sub->isVisible()); }))
            << "choosing by key closes the menus";
    }
    // Opened again, the menu is built anew: one item, one key, chosen once.
    QMenu top;
    // `quits` counts quit choices across both fillings. A leftover callback from the first filling
    // would add a second count.
    int quits = 0;
    // `fill` clears the menu's actions before filling, as a tray does each time it shows the menu.
    const auto fill = [&] {
        top.clear();
        MenuBuilder::fill(top, commands(),
                          [&](const MenuAction& action) { quits += action.is<MenuAction::Quit>(); });
    };
    fill();
    fill();
    top.popup(QGuiApplication::primaryScreen()->availableGeometry().center());
    ASSERT_TRUE(testing::waitFor([&] { return top.isVisible(); }));
    // After two fillings, one press must give one quit. A duplicate action with the same shortcut,
    // or a leftover connection, would give a count other than 1.
    QTest::keyClick(&top, Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EQ(quits, 1);
}

TEST_F(StatusMenuPlacement, FillingAgainKeepsNothingOfTheFillingBefore) {
    // Trays fill the menu each time they show it: what one filling made goes with the next.
    QMenu top;
    // findChildren searches recursively, so submenus and actions left over from an earlier filling
    // are counted too.
    const auto objects = [&] { return top.findChildren<QObject*>().size(); };
    MenuBuilder::fill(top, statusMenu(), [](const MenuAction&) {});
    const qsizetype once = objects();
    const qsizetype items = top.actions().size();
    // The menu is filled 20 more times without clearing, so fill itself must drop what the earlier
    // filling made.
    for (int i = 0; i < 20; ++i)
        MenuBuilder::fill(top, statusMenu(), [](const MenuAction&) {});
    // Both the count of all descendant objects and the count of top-level items must match the
    // first filling exactly.
    EXPECT_EQ(objects(), once);
    EXPECT_EQ(top.actions().size(), items);
}

} // namespace
} // namespace wrenlings
