// The island on a private Xvfb: what it owes once the app's own menu closes is done as it stands when the
// command chosen from the menu has run, and the keyboard it lets go of under another program's grab goes
// back once the grab ends.
#include "Wrenlings/QtPlatform.h"

#include "WrenlingsUI/views/stage/NotchPanel.h"
#include "support/EventLoop.h"
#include "system/QtOnXvfb.h"
#include "system/X11Fixture.h"
#include "system/X11KeyFocus.h"
#include "views/LeakSuppressions.h"

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QTimer>
#include <QWindow>

#include <gtest/gtest.h>

namespace wrenlings {
namespace {

class QtPlatformTest : public ::testing::Test {
  protected:
    // A bus of the test's own, where no tray draws an exported menu: the menu is the app's own.
    static void SetUpTestSuite() { qt = new testing::QtOnXvfb("qt-platform-test"); }

    static void TearDownTestSuite() {
        delete qt;
        qt = nullptr;
    }

    void SetUp() override {
        if (!qt->ready())
            GTEST_SKIP() << "no Xvfb or no dbus-daemon";
    }

    static inline testing::QtOnXvfb* qt = nullptr;
};

// The island was to hide while the menu was open (the setup card put off by a window gone full screen), and
// the command chosen from the menu ends setup, which shows the island's stage: the island stays.
TEST_F(QtPlatformTest, TheCommandChosenFromTheMenuDecidesWhetherTheIslandShowsOnceTheMenuCloses) {
    for (const bool showsAgain : {true, false}) {
        SCOPED_TRACE(showsAgain ? "the command shows the island" : "the command leaves it");
        QtPlatform platform;
        platform.menuItems = [] {
            MenuItemSpec finish;
            finish.key = "finishSetup";
            finish.title = "Finish setup";
            finish.action = MenuAction::finishSetup();
            return std::vector<MenuItemSpec>{finish};
        };
        int ran = 0;
        platform.onAction = [&](const MenuAction&) {
            ++ran;
            // As setup's end orders it: the card goes, and the stage comes.
            platform.orderPanel(false);
            if (showsAgain)
                platform.orderPanel(true);
        };
        platform.installStatusItem();
        QMenu* menu = platform.trayMenu();
        ASSERT_TRUE(menu);
        platform.orderPanel(true);
        ASSERT_TRUE(testing::waitFor([&] { return platform.panel().isVisible(); }));

        menu->popup(QPoint(600, 300));
        ASSERT_TRUE(testing::waitFor([&] { return menu->isVisible(); }));
        ASSERT_FALSE(menu->actions().isEmpty());
        platform.orderPanel(false);
        EXPECT_TRUE(platform.panel().isVisible()) << "hidden under the open menu";

        // Chosen by the keyboard: the menu closes, then the command runs.
        menu->setActiveAction(menu->actions().front());
        QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QApplication::sendEvent(menu, &enter);
        ASSERT_TRUE(testing::waitFor([&] { return !menu->isVisible() && ran == 1; }));
        // Whatever the menu's close left for later has run once this turn of the loop is done.
        bool turned = false;
        QTimer::singleShot(0, [&] { turned = true; });
        ASSERT_TRUE(testing::waitFor([&] { return turned; }));
        EXPECT_EQ(platform.panel().isVisible(), showsAgain);
    }
}

// Setup ends while another program's menu holds the keyboard grabbed and the card's window the input focus:
// the window keeps it, and stays, until the grab ends (its program's toolkit would send the menu's keys to a
// window of its own given the focus, and a window manager gives it one when it falls to the root). Then the
// keyboard goes back where it came from, or stays where it moved under the grab, and the card hides.
TEST_F(QtPlatformTest, UnderAnotherProgramsGrabTheCardKeepsTheFocusUntilTheGrabEnds) {
    for (const bool movedOn : {false, true}) {
        SCOPED_TRACE(movedOn ? "the focus moved on under the grab" : "the menu closed");
        testing::X11Fixture typing(qt->server().display());
        testing::X11Fixture other(qt->server().display());
        ASSERT_TRUE(typing.x && other.x);
        const auto focus = [&] {
            return X11KeyFocus::current(*typing.x).value_or(X11KeyFocus::Holder{}).focus;
        };
        const xcb_window_t typed = typing.window(0, 400, 100, 100);
        xcb_set_input_focus(typing.x->raw(), XCB_INPUT_FOCUS_POINTER_ROOT, typed, XCB_CURRENT_TIME);
        typing.sync();

        QtPlatform platform;
        platform.orderPanel(true);
        ASSERT_TRUE(testing::waitFor([&] { return platform.panel().isVisible(); }));
        const auto card = static_cast<xcb_window_t>(platform.panel().windowHandle()->winId());
        platform.setPanelAllowsKey([] { return true; });
        platform.makePanelKey();
        ASSERT_TRUE(testing::waitFor([&] {
            return focus() == card && QGuiApplication::focusWindow() == platform.panel().windowHandle();
        }));

        const xcb_window_t menu = other.window(900, 30, 160, 120);
        auto grab =
            ownReply(xcb_grab_keyboard_reply(other.x->raw(),
                                             xcb_grab_keyboard(other.x->raw(), 0, menu, XCB_CURRENT_TIME,
                                                               XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC),
                                             nullptr));
        ASSERT_TRUE(grab && grab->status == XCB_GRAB_STATUS_SUCCESS);
        // Qt counts the card inactive once it has read the grab.
        ASSERT_TRUE(testing::waitFor([] { return QGuiApplication::focusWindow() == nullptr; }));

        platform.setPanelAllowsKey(nullptr);
        platform.orderPanel(false);
        testing::waitFor([] { return false; }, 300);
        EXPECT_EQ(focus(), card) << "the input focus left the card's window under the open menu";
        EXPECT_TRUE(platform.panel().isVisible()) << "the card hid under the open menu";

        if (movedOn)
            xcb_set_input_focus(other.x->raw(), XCB_INPUT_FOCUS_PARENT, menu, XCB_CURRENT_TIME);
        else
            xcb_ungrab_keyboard(other.x->raw(), XCB_CURRENT_TIME);
        other.sync();
        EXPECT_TRUE(testing::waitFor([&] { return !platform.panel().isVisible(); })) << "the card stayed";
        EXPECT_EQ(focus(), movedOn ? menu : typed);
        xcb_ungrab_keyboard(other.x->raw(), XCB_CURRENT_TIME);
        other.sync();
    }
}

} // namespace
} // namespace wrenlings
