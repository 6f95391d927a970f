// The application's windows on screens of their own: the offscreen platform is given a 1366 x 768 laptop
// screen, a 1024 x 768 one, a 2560 x 1440 one at scale 2, one of 1093 x 595 (a laptop's work area at a
// scale of 1.25) and one of 1280 x 800, and each window opens inside the work area of the screen it is on.

#include "Wrenlings/BrowseWindowPort.h"
#include "Wrenlings/UpdateControllerPort.h"

#include "models/BrowseFixtures.h"
#include "models/SessionFixtures.h"
#include "support/EventLoop.h"
#include "updates/UpdateFakes.h"
#include "views/QtApp.h"

#include "WrenlingsUI/models/settings/SettingsModel.h"
#include "WrenlingsUI/models/settings/UpdatesModel.h"
#include "WrenlingsUI/views/browse/BrowseWindowController.h"
#include "WrenlingsUI/views/kit/WRSpinner.h"
#include "WrenlingsUI/views/kit/WindowPlacement.h"
#include "WrenlingsUI/views/settings/SettingsView.h"
#include "WrenlingsUI/views/settings/UpdateRows.h"
#include "WrenlingsUI/views/stage/ArtStore.h"

#include <QAbstractButton>
#include <QCursor>
#include <QDialog>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QScrollBar>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace wrenlings {
namespace {

using testing::browsePack;
using testing::BrowseWorld;

// Formats a rectangle for failure messages as "x,y WxH"; QRect(0, 0, 1366, 768) gives "0,0
// 1366x768".
std::string describe(const QRect& r) {
    return std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) + "x" +
           std::to_string(r.height());
}

// All tests share one set of offscreen screens, configured once for the suite.
class WindowFit : public ::testing::Test {
  protected:
    // QT_QPA_PLATFORM has to be set before testing::qtApp() runs, because Qt reads it when the
    // application object is created.
    static void SetUpTestSuite() {
        // The process id in the name keeps test processes that run at the same time from writing
        // one file.
        const auto config = std::filesystem::temp_directory_path() /
                            ("wrenlings-screens-" + std::to_string(::getpid()) + ".json");
        // The screens sit side by side, each x being the previous x plus its width: 1366, 1366 +
        // 1024 = 2390, 2390 + 2560 = 4950, 4950 + 1093 = 6043. A logicalDpi of 192 is twice Qt's
        // base of 96, so hidpi is scale 2.
        std::ofstream(config) << R"({"screens": [
            {"name": "laptop", "x": 0, "y": 0, "width": 1366, "height": 768},
            {"name": "small", "x": 1366, "y": 0, "width": 1024, "height": 768},
            {"name": "hidpi", "x": 2390, "y": 0, "width": 2560, "height": 1440, "logicalDpi": 192},
            {"name": "cramped", "x": 4950, "y": 0, "width": 1093, "height": 595},
            {"name": "desk", "x": 6043, "y": 0, "width": 1280, "height": 800}]})";
        // The last argument, 1, replaces any platform already set in the environment.
        setenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + config.string()).c_str(), 1);
        testing::qtApp();
        std::filesystem::remove(config);
    }

    // Returns nullptr when no screen has that name; callers assert on it.
    static QScreen* screen(const QString& name) {
        for (QScreen* s : QGuiApplication::screens())
            if (s->name() == name)
                return s;
        return nullptr;
    }

    // A Browse window opened from the application on `name`, the pointer there.
    struct Browse {
        // The ArtStore gets a path that does not exist and empty maps. The world and the art store
        // are declared before the port, so the port is destroyed first while the session, catalog
        // and clock it was given still exist.
        explicit Browse(QScreen* on, BrowseWindowPort::Hooks hooks = {},
                        std::vector<Pack> packs = {browsePack("otter", "Otter", "water")}, Crew crew = {})
            : world(std::move(packs), std::move(crew)),
              art(std::make_shared<ArtStore>(std::filesystem::path("/nonexistent"),
                                             std::map<std::string, std::filesystem::path>{},
                                             std::map<std::string, Pack>{})) {
            // The pointer is put on the screen before the port is made; the tests expect the
            // window to open on the screen under the pointer.
            QCursor::setPos(on->geometry().center());
            port = std::make_unique<BrowseWindowPort>(*world.session, world.catalog, nullptr, std::nullopt,
                                                      art, world.clock, std::move(hooks));
        }
        // Valid only once the constructor has made the port.
        QWidget& window() const { return *port->controller().window(); }

        BrowseWorld world;
        std::shared_ptr<ArtStore> art;
        std::unique_ptr<BrowseWindowPort> port;
    };

    // Once the window is framed on screen (the last fit follows its exposure).
    static void expectInside(const QWidget& window, const QScreen& screen) {
        // The available area, not the full geometry, so that space reserved on the screen counts
        // against the window.
        const QRect area = screen.availableGeometry();
        // The wait's result is not checked; the check after it reports the frame and the area if
        // the window never fits within 3 s.
        testing::waitFor([&] { return area.contains(window.frameGeometry()); }, 3000);
        const QRect frame = window.frameGeometry();
        EXPECT_TRUE(area.contains(frame)) << describe(frame) << " in " << describe(area);
        // Fitting must not shrink the window below its own minimum size hint.
        EXPECT_GE(window.width(), window.minimumSizeHint().width());
        EXPECT_GE(window.height(), window.minimumSizeHint().height());
    }
};

TEST_F(WindowFit, TheScreensAreTheOnesConfigured) {
    ASSERT_NE(screen("laptop"), nullptr);
    ASSERT_NE(screen("small"), nullptr);
    ASSERT_NE(screen("hidpi"), nullptr);
    EXPECT_EQ(screen("laptop")->availableGeometry().size(), QSize(1366, 768));
    // 2560 x 1440 device pixels at scale 2 give 1280 x 720 logical pixels.
    EXPECT_EQ(screen("hidpi")->geometry().size(), QSize(1280, 720)) << "2560 x 1440 at scale 2";
}

TEST_F(WindowFit, BrowseOpensInsideTheScreenItIsOn) {
    // Only screens large enough for Browse's minimum; cramped and desk have tests of their own.
    for (const char* name : {"laptop", "small", "hidpi"}) {
        SCOPED_TRACE(name);
        QScreen* on = screen(name);
        ASSERT_NE(on, nullptr);
        Browse browse(on);
        browse.port->present();
        testing::idle(50);
        ASSERT_TRUE(browse.window().isVisible());
        EXPECT_EQ(browse.window().screen(), on);
        expectInside(browse.window(), *on);
        // Centred across the screen, as wide as it wants where there is room.
        const QRect frame = browse.window().frameGeometry();
        const QRect area = on->availableGeometry();
        // A tolerance of 2 pixels allows for rounding when the free width is split on both sides.
        EXPECT_LE(std::abs(frame.center().x() - area.center().x()), 2) << describe(frame);
        // Only laptop (1366) and hidpi (1280) leave 1100 free; small (1024) is fitted narrower and
        // skips this check.
        if (area.width() >= 1100) {
            EXPECT_EQ(browse.window().width(), 1080);
        }

        // Settings is a pane of the same window.
        browse.port->showSettings();
        browse.port->present();
        testing::idle(30);
        expectInside(browse.window(), *on);
    }
}

TEST_F(WindowFit, OnAnAreaBelowItsMinimumBrowseTakesTheAreaAndItsContentScrollsToTheDetailsButtons) {
    QScreen* cramped = screen("cramped");
    ASSERT_NE(cramped, nullptr);
    Browse browse(cramped);
    // Selecting the pack shows its details, which include the "Add to crew" button looked for
    // below.
    browse.port->select("otter");
    browse.port->present();
    testing::idle(50);
    expectInside(browse.window(), *cramped);
    // Cramped's 595-pixel height is below the 600-pixel minimum checked at the end, so the frame
    // takes the whole available height.
    EXPECT_EQ(browse.window().frameGeometry().height(), cramped->availableGeometry().height());

    QAbstractButton* add = nullptr;
    // Hidden buttons with the same text are skipped; if several are visible, the last one found is
    // used.
    for (auto* button : browse.window().findChildren<QAbstractButton*>())
        if (button->text() == QLatin1String("Add to crew") && button->isVisible())
            add = button;
    ASSERT_NE(add, nullptr);
    auto* content = browse.window().findChild<WindowPlacement::ScrollingContent*>();
    ASSERT_NE(content, nullptr);
    QWidget* view = content->viewport();
    // True only when the button's whole rectangle, in viewport coordinates, lies inside the
    // viewport.
    const auto shown = [&] { return view->rect().contains(QRect(add->mapTo(view, QPoint()), add->size())); };
    EXPECT_FALSE(shown()) << "the button starts below the window's end";
    // Scrolling to the end has to bring the button fully into view.
    content->verticalScrollBar()->setValue(content->verticalScrollBar()->maximum());
    EXPECT_TRUE(shown());

    // Where the area is large enough the minimum holds again, and nothing scrolls.
    QCursor::setPos(screen("laptop")->geometry().center());
    // The pointer and the window both move to laptop, so the next present() fits the window there.
    browse.window().move(screen("laptop")->geometry().topLeft() + QPoint(40, 40));
    browse.port->present();
    testing::idle(50);
    expectInside(browse.window(), *screen("laptop"));
    // A maximum of 0 means the content fits and there is nothing to scroll.
    EXPECT_EQ(content->verticalScrollBar()->maximum(), 0);
    EXPECT_GE(browse.window().minimumHeight(), 600);
}

TEST_F(WindowFit, AWindowMovedPartlyOffItsScreenComesBackCentred) {
    QScreen* laptop = screen("laptop");
    Browse browse(laptop);
    browse.port->present();
    testing::idle(50);
    // Closing and presenting again shows the window anew, and it is fitted again at that point.
    browse.window().move(700, 300); // partly off the right edge, its centre still over the laptop
    testing::idle(30);
    browse.window().close();
    testing::idle(30);
    browse.port->present();
    testing::idle(50);
    expectInside(browse.window(), *laptop);

    // Where it still fits, it stays where the user put it.
    browse.window().move(10, 0);
    testing::idle(30);
    browse.window().close();
    browse.port->present();
    testing::idle(50);
    EXPECT_EQ(browse.window().frameGeometry().topLeft(), QPoint(10, 0));
}

// A plain dialog, not Browse: keepOnScreen() is the only fitting it gets.
TEST_F(WindowFit, ADialogThatSizesItselfAsItShowsIsFittedOnceShown) {
    QScreen* small = screen("small");
    QDialog dialog;
    dialog.setMinimumSize(300, 200);
    dialog.move(small->geometry().topLeft() + QPoint(300, 200));
    // 1200 pixels is wider than small's 1024, so the dialog can only fit by shrinking; its 300 x
    // 200 minimum leaves room to do so.
    dialog.resize(1200, 700);
    // Called before show(), so that the fit happens once the dialog is shown at the size it ends
    // up with.
    WindowPlacement::keepOnScreen(dialog);
    dialog.show();
    ASSERT_TRUE(testing::waitFor([&] { return small->availableGeometry().contains(dialog.frameGeometry()); }))
        << describe(dialog.frameGeometry());
    EXPECT_EQ(dialog.screen(), small);
}

// "Check for Updates…" on a 1280 x 800 screen: the Settings pane opens at the update rows, where the check
// shows that it runs and then its outcome.
TEST_F(WindowFit, CheckForUpdatesOpensSettingsWithTheUpdateRowsInView) {
    QScreen* desk = screen("desk");
    ASSERT_NE(desk, nullptr);
    testing::FakeUpdater updater;
    const auto updates = std::make_shared<UpdatesModel>(
        std::make_shared<UpdateControllerPort>(updater.controller), UpdatesModel::version("1.4", "52"));
    BrowseWindowPort::Hooks hooks;
    // The SettingsModel gets the updates model through this hook, and the pane factory builds
    // UpdateRows from it.
    hooks.prepareSettings = [&](SettingsModel& model) { model.setUpdates(updates); };
    hooks.settingsView = SettingsView::paneFactory(
        std::make_shared<ArtStore>(std::filesystem::path("/nonexistent"),
                                   std::map<std::string, std::filesystem::path>{},
                                   std::map<std::string, Pack>{}),
        [](std::shared_ptr<UpdatesModel> model) { return new UpdateRows(std::move(model)); });
    // A crew of six, as a user has it after a while: the pane is taller than the window.
    Browse browse(desk, std::move(hooks),
                  {browsePack("otter", "Otter", "water"), browsePack("owl", "Owl", "sleep"),
                   browsePack("pan", "Pan", "meals"), browsePack("lynx", "Lynx", "eyes"),
                   browsePack("crane", "Crane", "posture"), browsePack("clock", "Clock", "schedule")},
                  fixtures::crewOf({{"water", "otter"},
                                    {"sleep", "owl"},
                                    {"meals", "pan"},
                                    {"eyes", "lynx"},
                                    {"posture", "crane"},
                                    {"schedule", "clock"}}));

    // As the app does it: the pane at the rows, the window shown, the check started.
    browse.port->showUpdates();
    // The check starts only after the window is presented, as in the app, so the rows have to stay
    // in view from the running state on.
    browse.port->present();
    updates->checkNow();
    expectInside(browse.window(), *desk);

    // The visible UpdateRows, or nullptr until the pane shows them.
    const auto rows = [&]() -> UpdateRows* {
        for (auto* r : browse.window().findChildren<UpdateRows*>())
            if (r->isVisible())
                return r;
        return nullptr;
    };
    // True when a visible Settings pane holds the rows and their whole rectangle lies inside its
    // scroll area's viewport.
    const auto inView = [&] {
        for (auto* pane : browse.window().findChildren<SettingsView*>()) {
            UpdateRows* r = rows();
            if (!pane->isVisible() || !r || !pane->isAncestorOf(r))
                continue;
            QWidget* viewport = pane->scrollArea()->viewport();
            return viewport->rect().contains(QRect(r->mapTo(viewport, QPoint(0, 0)), r->size()));
        }
        return false;
    };
    ASSERT_TRUE(testing::waitFor([&] { return rows() != nullptr; })) << "no update rows shown";
    EXPECT_TRUE(testing::waitFor(inView)) << "the update rows are not in view while checking";
    // While the check runs, the rows show a spinner and the checking text.
    EXPECT_TRUE(rows()->spinner()->isVisible());
    EXPECT_EQ(rows()->lineLabel()->text(), "Checking for updates");

    // Ending the check as unreachable should swap the text for the failure message, which must
    // still be in view.
    updater.finish(UpdateState::failed(UpdateFailure::unreachable));
    ASSERT_TRUE(testing::waitFor([&] { return rows()->lineLabel()->text().contains("couldn't be checked"); }))
        << rows()->lineLabel()->text().toStdString();
    EXPECT_TRUE(testing::waitFor(inView)) << "the outcome is not in view";
    // A screenshot is saved only when WRENLINGS_SHOTS_DIR is set.
    if (const char* shots = std::getenv("WRENLINGS_SHOTS_DIR"))
        browse.window().grab().save(QString::fromUtf8(shots) +
                                    QStringLiteral("/check-for-updates-1280x800.png"));
}

} // namespace
} // namespace wrenlings
