// The app's own menu over the island, on a private Xvfb: what the island owes once the menu closes is done
// as it stands when the command chosen from the menu has run.
#include "Wrenlings/QtPlatform.h"

#include "WrenlingsUI/views/stage/NotchPanel.h"
#include "support/EventLoop.h"
#include "system/QtOnXvfb.h"
#include "views/LeakSuppressions.h"

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QTimer>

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

} // namespace
} // namespace wrenlings
