// The Browse window behind the application controller's port: each call reaches the model or the window,
// the hooks reach the application, and closing the window reaches the controller last.

#include "Wrenlings/BrowseWindowPort.h"

#include "models/BrowseFixtures.h"
#include "support/EventLoop.h"
#include "views/QtApp.h"

#include "WrenlingsUI/models/settings/SettingsModel.h"
#include "WrenlingsUI/views/browse/BrowseView.h"
#include "WrenlingsUI/views/browse/BrowseWindowController.h"
#include "WrenlingsUI/views/stage/ArtStore.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

namespace wrenlings {
namespace {

using testing::browsePack;
using testing::BrowseWorld;
using testing::entry;

// Builds a browse world with two installed packs, otter in the water area and owl in the sleep
// area, and one catalog entry, then a port over it whose hooks each record into a field below, so
// a test can check which hook fired, how often and with what.
struct PortWorld {
    // The menu handlers default to empty; TheWindowHasTheMainMenu relies on that to find the
    // application's items disabled, while TheKeysTheMenusShowWorkInTheWindow passes its own.
    explicit PortWorld(MainMenu::Handlers menu = {})
        : world({browsePack("otter", "Otter", "water"), browsePack("owl", "Owl", "sleep")}) {
        // Runs after the world in the initializer list but before the port is built, since the
        // port's controller creates a window.
        testing::qtApp();
        // Fox is offered by the catalog but is not among the installed packs.
        world.catalog->entriesValue = std::vector{entry("fox", "Fox", "eyes")};
        // The art store points at a folder that does not exist, with no mapped files and no packs.
        art = std::make_shared<ArtStore>(std::filesystem::path("/nonexistent"),
                                         std::map<std::string, std::filesystem::path>{},
                                         std::map<std::string, Pack>{});
        BrowseWindowPort::Hooks hooks;
        hooks.onTry = [this](const Visit& visit, const Pack&) { tries.push_back(visit.packID); };
        hooks.onCrewChanged = [this] { ++crewChanges; };
        hooks.onKeepArt = [this](const std::set<std::string>& ids) { kept.push_back(ids); };
        hooks.prepareSettings = [this](SettingsModel& model) { prepared.push_back(&model); };
        // Returns a new label on every call, and views counts the calls; CallsReachTheModel finds
        // the count at 1 only after idling, so the form is asked for later, on the event loop.
        hooks.settingsView = [this](std::shared_ptr<SettingsModel>) {
            ++views;
            return new QLabel("form");
        };
        hooks.menu = std::move(menu);
        // The port starts with owl selected; BuildsTheModelWithItsSelectionAndHooks reads that
        // selection back from the model.
        port = std::make_unique<BrowseWindowPort>(*world.session, world.catalog, nullptr, std::string("owl"),
                                                  art, world.clock, std::move(hooks));
        // Set after construction because the lambda reads port; it records whether the model's
        // pane is characters at the moment of closing, which shows whether the model was reset
        // before the controller was told.
        port->onClose = [this] { closes.push_back(port->model()->pane() == BrowsePane::characters); };
    }

    QWidget* window() const { return port->controller().window(); }

    BrowseWorld world;
    std::shared_ptr<ArtStore> art;
    std::unique_ptr<BrowseWindowPort> port;
    std::vector<std::string> tries;
    int crewChanges = 0;
    std::vector<std::set<std::string>> kept;
    std::vector<SettingsModel*> prepared;
    int views = 0;
    // One entry per onClose call.
    std::vector<bool> closes;
};

TEST(BrowseWindowPort, BuildsTheModelWithItsSelectionAndHooks) {
    PortWorld w;
    auto& model = *w.port->model();
    EXPECT_EQ(model.selected(), "owl");
    EXPECT_FALSE(w.window()->isVisible());
    EXPECT_EQ(w.window()->windowTitle(), "Browse characters");
    // Inside the primary screen (800 x 800 here, narrower than the window's minimum width): from its left
    // edge, centred down.
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    const QRect frame = w.window()->frameGeometry();
    EXPECT_EQ(frame.left(), area.left());
    EXPECT_GE(frame.top(), area.top());
    EXPECT_LE(frame.bottom(), area.bottom());
    // The vertical centres may differ by up to 2 pixels.
    EXPECT_LE(std::abs(frame.center().y() - area.center().y()), 2);

    // The try reaches onTry with the selected pack, owl, as the visit's pack ID.
    model.performTry();
    EXPECT_EQ(w.tries, std::vector<std::string>{"owl"});
    model.performPrimary();
    EXPECT_EQ(w.crewChanges, 1);
    // Selecting otter also reports a set of art to keep that includes otter.
    w.port->select("otter");
    ASSERT_FALSE(w.kept.empty());
    EXPECT_TRUE(w.kept.back().contains("otter"));
}

TEST(BrowseWindowPort, CallsReachTheModel) {
    PortWorld w;
    auto& model = *w.port->model();
    // A query is typed first so the next step can show that selecting clears it.
    model.setQuery("ow");
    w.port->select("otter");
    EXPECT_EQ(model.selected(), "otter");
    EXPECT_EQ(model.query(), "");
    // Showing the sleep area selects owl, its only pack, replacing otter, which is in water.
    w.port->showArea("sleep");
    EXPECT_EQ(model.area(), "sleep");
    EXPECT_EQ(model.selected(), "owl");
    w.port->clearSelection();
    EXPECT_FALSE(model.area().has_value());
    EXPECT_FALSE(model.selected().has_value());

    // The settings model is prepared at once, but the view hook runs only once the event loop
    // idles.
    w.port->showSettings();
    EXPECT_EQ(model.pane(), BrowsePane::settings);
    ASSERT_EQ(w.prepared.size(), 1u);
    EXPECT_EQ(w.prepared[0], model.settingsModel().get());
    testing::idle(30);
    EXPECT_EQ(w.views, 1);
    w.port->showCharacters();
    EXPECT_EQ(model.pane(), BrowsePane::characters);

    w.port->browseOpened();
    EXPECT_TRUE(model.browseVisible());
    w.port->refresh();
    EXPECT_EQ(w.world.catalog->refreshes.size(), 1u);
    int cards = 0;
    // The subscription lasts while watch is held; the bool comparison adds 1 for each cards
    // notification, so exactly one is expected.
    auto watch = model.subscribe([&](BrowseProperty p) { cards += p == BrowseProperty::cards; });
    w.port->packsChanged();
    EXPECT_EQ(cards, 1);
}

TEST(BrowseWindowPort, PresentingAndBringingForward) {
    PortWorld w;
    w.port->present();
    testing::idle(30);
    EXPECT_TRUE(w.window()->isVisible());
    // Minimising the window directly must still be mirrored in the model's browseMinimized.
    w.window()->setWindowState(Qt::WindowMinimized);
    testing::idle(30);
    EXPECT_TRUE(w.port->model()->browseMinimized());
    w.port->bringForward();
    testing::idle(30);
    EXPECT_FALSE(w.window()->isMinimized());
    EXPECT_FALSE(w.port->model()->browseMinimized());
    EXPECT_TRUE(w.window()->isVisible());
}

TEST(BrowseWindowPort, ClosingReachesTheControllerAfterTheModel) {
    PortWorld w;
    w.port->present();
    w.port->browseOpened();
    w.port->showSettings();
    testing::idle(30);
    // Closed while the settings pane is shown, yet closes must read {true}: the model returns to
    // characters before onClose runs.
    w.window()->close();
    testing::idle(30);
    EXPECT_EQ(w.closes, std::vector<bool>{true});
    EXPECT_FALSE(w.port->model()->browseVisible());
    // The window only hides; it opens again with its state.
    w.port->present();
    testing::idle(30);
    EXPECT_TRUE(w.window()->isVisible());
    // Reopening keeps the selection from before the close.
    EXPECT_EQ(w.port->model()->selected(), "owl");
}

TEST(BrowseWindowPort, TheWindowHasTheMainMenu) {
    PortWorld w;
    w.port->present();
    w.port->showSettings();
    // Activated and idled so the menu and its actions reflect this window.
    QApplication::setActiveWindow(w.window());
    testing::idle(30);
    // The cast assumes the controller's window is a QMainWindow, which the menuWidget check below
    // depends on.
    auto* window = static_cast<QMainWindow*>(w.window());
    ASSERT_NE(window->menuWidget(), nullptr);
    // Finds an action by its exact text among the menu widget's children, or null if none matches.
    const auto action = [&](const QString& text) -> QAction* {
        for (QAction* a : window->menuWidget()->findChildren<QAction*>())
            if (a->text() == text)
                return a;
        return nullptr;
    };
    // The application's items stay disabled without their handlers; the window's own ones work.
    ASSERT_NE(action("Settings…"), nullptr);
    // Disabled because PortWorld was built without a settings handler.
    EXPECT_FALSE(action("Settings…")->isEnabled());
    ASSERT_NE(action("Find…"), nullptr);
    // Find shows the characters pane and moves the keyboard focus to the search field.
    action("Find…")->trigger();
    testing::idle(30);
    EXPECT_EQ(w.port->model()->pane(), BrowsePane::characters);
    EXPECT_EQ(QApplication::focusWidget(), w.port->controller().searchField());
    // Hiding the application hides the window without closing it; Bring All to Front shows it again.
    action("Hide Wrenlings")->trigger();
    testing::idle(30);
    EXPECT_FALSE(window->isVisible());
    // Hiding leaves closes empty, while Close below adds exactly one entry.
    EXPECT_TRUE(w.closes.empty());
    action("Bring All to Front")->trigger();
    testing::idle(30);
    EXPECT_TRUE(window->isVisible());
    action("Close")->trigger();
    testing::idle(30);
    EXPECT_EQ(w.closes, std::vector<bool>{true});
}

TEST(BrowseWindowPort, PresentingRestoresAMinimisedWindow) {
    PortWorld w;
    w.port->present();
    w.port->showSettings();
    testing::idle(30);
    w.window()->setWindowState(Qt::WindowMinimized);
    testing::idle(30);
    ASSERT_TRUE(w.port->model()->browseMinimized());
    // The tray's "Settings…" and a link present the window again, whatever its state.
    w.port->present();
    testing::idle(30);
    EXPECT_FALSE(w.window()->isMinimized());
    EXPECT_FALSE(w.port->model()->browseMinimized());
    EXPECT_TRUE(w.window()->isVisible());
    EXPECT_EQ(w.port->model()->pane(), BrowsePane::settings);
}

TEST(BrowseWindowPort, TheKeysTheMenusShowWorkInTheWindow) {
    std::vector<std::string> commands;
    MainMenu::Handlers menu;
    menu.about = [&] { commands.push_back("about"); };
    menu.settings = [&] { commands.push_back("settings"); };
    menu.quit = [&] { commands.push_back("quit"); };
    PortWorld w(menu);
    struct Key {
        const char* command;
        Qt::Key key;
    };
    // On both panes, and with the search field holding the keyboard.
    for (const BrowsePane pane : {BrowsePane::characters, BrowsePane::settings}) {
        for (const Key& k : {Key{"quit", Qt::Key_Q}, Key{"settings", Qt::Key_Comma}}) {
            for (const bool inSearch : {false, true}) {
                // The search field belongs to the characters pane, so typing-a-search cases are
                // checked there only.
                if (inSearch && pane == BrowsePane::settings)
                    continue;
                // Names the pane, command and focus in any failure message from this iteration.
                SCOPED_TRACE(std::string(k.command) +
                             (pane == BrowsePane::settings ? " in Settings" : " in Browse") +
                             (inSearch ? ", typing a search" : ""));
                if (pane == BrowsePane::settings)
                    w.port->showSettings();
                else
                    w.port->showCharacters();
                w.port->present();
                QApplication::setActiveWindow(w.window());
                testing::idle(30);
                QWidget* target = w.window();
                if (inSearch) {
                    ASSERT_NE(w.port->controller().searchField(), nullptr);
                    w.port->controller().searchField()->setFocus();
                    target = w.port->controller().searchField();
                }
                // Cleared so each key press must produce exactly one command, the expected one.
                commands.clear();
                // Sent to the search field when it holds the keyboard, to show the shortcut is not
                // swallowed by text input.
                QTest::keyClick(target, k.key, Qt::ControlModifier);
                EXPECT_EQ(commands, std::vector<std::string>{k.command});
            }
        }
    }
    // The window's own keys.
    w.port->showCharacters();
    QApplication::setActiveWindow(w.window());
    testing::idle(30);
    // Control-F moves the focus to the search field.
    QTest::keyClick(w.window(), Qt::Key_F, Qt::ControlModifier);
    testing::idle(30);
    EXPECT_EQ(QApplication::focusWidget(), w.port->controller().searchField());
    // Control-M minimises the window.
    QTest::keyClick(w.window(), Qt::Key_M, Qt::ControlModifier);
    testing::idle(30);
    EXPECT_TRUE(w.window()->isMinimized());
    w.port->present();
    QApplication::setActiveWindow(w.window());
    testing::idle(30);
    // Control-W closes the window, which reaches onClose once.
    QTest::keyClick(w.window(), Qt::Key_W, Qt::ControlModifier);
    testing::idle(30);
    EXPECT_FALSE(w.window()->isVisible());
    EXPECT_EQ(w.closes.size(), 1u);
    w.port->present();
    QApplication::setActiveWindow(w.window());
    testing::idle(30);
    // Control-H hides the window; closes stays at one, so hiding did not count as closing.
    QTest::keyClick(w.window(), Qt::Key_H, Qt::ControlModifier);
    testing::idle(30);
    EXPECT_FALSE(w.window()->isVisible());
    EXPECT_EQ(w.closes.size(), 1u) << "hiding is not closing";
}

} // namespace
} // namespace wrenlings
