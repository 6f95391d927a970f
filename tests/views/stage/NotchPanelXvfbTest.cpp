// The notch panel as a real X11 window: a private Xvfb with a window manager, the panel placed at the top
// centre, checked for its place, its override-redirect flag, that it takes no focus, and that clicks
// outside its click regions reach the window underneath while clicks on them reach the stage; without a
// compositing manager the window is cut to what it draws. While allowed, it takes the keyboard itself.
#include "support/EventLoop.h"
#include "support/ManualClock.h"
#include "support/TempDir.h"
#include "tests/system/XvfbServer.h"
#include "tests/views/ArtFixtures.h"
#include "tests/views/LeakSuppressions.h"

#include "WrenlingsUI/models/stage/NotchGeometry.h"
#include "WrenlingsUI/views/stage/NotchPanel.h"
#include "WrenlingsUI/views/stage/ScreenSpace.h"
#include "WrenlingsUI/views/stage/StageView.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QProcess>
#include <QStandardPaths>
#include <QWindow>

#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/shape.h>
#include <xcb/xcb.h>

extern char** environ;

namespace wrenlings {
namespace {

using testing::waitFor;

// A child process started with posix_spawn and ended by its own pid.
struct Child {
    pid_t pid = -1;
    ~Child() { stop(); }
    void stop() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
            pid = -1;
        }
    }
};

bool spawn(Child& child, std::vector<std::string> args, posix_spawn_file_actions_t* actions = nullptr) {
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    return posix_spawnp(&child.pid, argv[0], actions, nullptr, argv.data(), environ) == 0;
}

class ClickCounter : public QWidget {
  public:
    int presses = 0;
    QPoint last;

  protected:
    void mousePressEvent(QMouseEvent* e) override {
        ++presses;
        last = e->globalPosition().toPoint();
    }
};

// Shows a plain window of the test's own, under the window manager. A map that reaches the window manager
// while it is still starting can be lost (seen on loaded machines, each test starting its own server), so the
// window is shown again when it stays unexposed.
bool showManaged(QWidget& window) {
    for (int attempt = 0; attempt < 4; ++attempt) {
        window.show();
        if (waitFor([&] { return window.windowHandle() && window.windowHandle()->isExposed(); }, 5000))
            return true;
        window.hide();
    }
    return false;
}

class NotchPanelXvfb : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        if (QStandardPaths::findExecutable("Xvfb").isEmpty() ||
            QStandardPaths::findExecutable("xdotool").isEmpty())
            return;
        xvfb = new testing::XvfbServer("1512x982x24");
        if (xvfb->display().empty())
            return;
        display = xvfb->display();
        setenv("DISPLAY", display.c_str(), 1);
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        wm = new Child;
        posix_spawn_file_actions_t quiet;
        posix_spawn_file_actions_init(&quiet);
        posix_spawn_file_actions_addopen(&quiet, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&quiet, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        if (!QStandardPaths::findExecutable("openbox").isEmpty() && spawn(*wm, {"openbox"}, &quiet)) {
            // Windows are only made once the window manager has announced itself on the root window.
            for (int i = 0; i < 100; ++i) {
                QProcess probe;
                probe.start("xprop", {"-root", "_NET_SUPPORTING_WM_CHECK"});
                probe.waitForFinished(2000);
                if (probe.readAllStandardOutput().contains("window id"))
                    break;
                usleep(50000);
            }
        }
        posix_spawn_file_actions_destroy(&quiet);
        static int argc = 1;
        static char name[] = "notch-panel-test";
        static char* argv[] = {name, nullptr};
        app = new QApplication(argc, argv);
    }

    static void TearDownTestSuite() {
        delete app;
        app = nullptr;
        delete wm;
        delete xvfb;
    }

    void SetUp() override {
        if (!app || QGuiApplication::platformName() != "xcb")
            GTEST_SKIP() << "no Xvfb or xdotool";
    }

    static xcb_connection_t* connection() {
        return qGuiApp->nativeInterface<QNativeInterface::QX11Application>()->connection();
    }

    static void xdotool(const QStringList& args) { QProcess::execute("xdotool", args); }

    static inline testing::XvfbServer* xvfb = nullptr;
    static inline Child* wm = nullptr;
    static inline QApplication* app = nullptr;
    static inline std::string display;
};

TEST_F(NotchPanelXvfb, PanelSitsAtTheTopCentreTakesNoFocusAndLetsClicksThrough) {
    testing::TempDir dir;
    ASSERT_TRUE(testing::saveImage(testing::makeAtlas(1024, 512, 4, 256), dir / "kapi" / "atlas.png"));
    Pack pack = testing::makePack("kapi", {Expression::happy});
    pack.name = "Kapi";
    auto art = std::make_shared<ArtStore>(dir.path(), std::map<std::string, std::filesystem::path>{},
                                          std::map<std::string, Pack>{});
    auto clock = std::make_shared<ManualClock>();
    auto stage = std::make_shared<StageModel>(clock);
    std::vector<SchedulerEvent> events;
    stage->onAnswer = [&](const SchedulerEvent& e) { events.push_back(e); };
    auto regions = std::make_shared<ClickRegions>();

    // An ordinary window underneath, active before the panel appears.
    ClickCounter under;
    under.setGeometry(0, 0, 1512, 600);
    ASSERT_TRUE(showManaged(under)) << QGuiApplication::platformName().toStdString() << " visible "
                                    << under.isVisible() << " " << display;
    under.activateWindow();
    ASSERT_TRUE(waitFor([&] { return QGuiApplication::focusWindow() == under.windowHandle(); }));

    const auto layout = NotchGeometry::layout(ScreenSpace::live());
    ASSERT_TRUE(layout);
    EXPECT_EQ(layout->notch, (Rect{663.5, 950, 185, 32}));
    NotchPanel panel;
    auto* view = new StageView(stage, art, QSizeF(185, 32), false);
    double t = 0;
    view->setTimeSource([&t] { return t; });
    view->setClickRegions(regions);
    QObject::connect(view, &StageView::clickRegionsChanged, &panel,
                     [&] { panel.setClickRegions(regions->rects()); });
    panel.setContent(view);
    const QRect frame = ScreenSpace::toQt(layout->panel, ScreenSpace::primaryGeometry());
    EXPECT_EQ(frame, QRect(586, 0, 340, 370));
    panel.place(frame);
    panel.show();
    ASSERT_TRUE(waitFor([&] { return panel.windowHandle() && panel.windowHandle()->isExposed(); }));

    stage->show(Visit{"kapi", "water", Line{"Time for water.", Expression::happy}, VisitKind::reminder}, pack,
                std::numeric_limits<double>::infinity());
    clock->advance(1);
    t += 10;
    view->advanceAnimations();

    // Where the X server has it, and how.
    auto* conn = connection();
    const auto win = static_cast<xcb_window_t>(panel.windowHandle()->winId());
    xcb_get_geometry_reply_t* geo = xcb_get_geometry_reply(conn, xcb_get_geometry(conn, win), nullptr);
    ASSERT_TRUE(geo);
    xcb_translate_coordinates_reply_t* pos =
        xcb_translate_coordinates_reply(conn, xcb_translate_coordinates(conn, win, geo->root, 0, 0), nullptr);
    ASSERT_TRUE(pos);
    EXPECT_EQ(pos->dst_x, 586);
    EXPECT_EQ(pos->dst_y, 0);
    EXPECT_EQ(geo->width, 340);
    EXPECT_EQ(geo->height, 370);
    free(pos);
    free(geo);
    EXPECT_TRUE(panel.isOverrideRedirect());

    // It took no focus: the window underneath is still the focused one.
    QCoreApplication::processEvents();
    EXPECT_EQ(QGuiApplication::focusWindow(), under.windowHandle());
    EXPECT_FALSE(panel.canBecomeKey());

    // Click-through: nothing of the panel takes input while it ignores the mouse.
    xcb_shape_get_rectangles_reply_t* shape = xcb_shape_get_rectangles_reply(
        conn, xcb_shape_get_rectangles(conn, win, XCB_SHAPE_SK_INPUT), nullptr);
    ASSERT_TRUE(shape);
    EXPECT_EQ(shape->rectangles_len, 0);
    free(shape);

    // A click on the bubble while the panel ignores the mouse lands underneath.
    const QPointF doneLocal = [&] {
        for (const auto& p : view->bubbleLayout().pills)
            if (p.action == "done")
                return p.rect.center() + view->frame().bubble.topLeft();
        return QPointF();
    }();
    const QPoint doneGlobal = frame.topLeft() + doneLocal.toPoint();
    xdotool({"mousemove", QString::number(doneGlobal.x()), QString::number(doneGlobal.y()), "click", "1"});
    ASSERT_TRUE(waitFor([&] { return under.presses == 1; }));
    EXPECT_TRUE(events.empty());

    // Taking the mouse (the pointer watch's answer over a region): the regions take clicks, the rest of
    // the panel still lets them through.
    panel.setIgnoresMouseEvents(false);
    shape = xcb_shape_get_rectangles_reply(conn, xcb_shape_get_rectangles(conn, win, XCB_SHAPE_SK_INPUT),
                                           nullptr);
    ASSERT_TRUE(shape);
    EXPECT_EQ(shape->rectangles_len, static_cast<int>(regions->rects().size()));
    free(shape);

    const QPoint outside = frame.topLeft() + QPoint(10, 350); // inside the panel, outside every region
    xdotool({"mousemove", QString::number(outside.x()), QString::number(outside.y()), "click", "1"});
    ASSERT_TRUE(waitFor([&] { return under.presses == 2; }));
    EXPECT_EQ(under.last, outside);

    xdotool({"mousemove", QString::number(doneGlobal.x()), QString::number(doneGlobal.y()), "click", "1"});
    ASSERT_TRUE(waitFor([&] { return !events.empty(); }));
    EXPECT_EQ(events[0], SchedulerEvent::reminderDone("kapi", "water"));
    EXPECT_EQ(under.presses, 2);
    // Still not focused after being clicked.
    QCoreApplication::processEvents();
    EXPECT_NE(QGuiApplication::focusWindow(), panel.windowHandle());
}

xcb_atom_t atomNamed(xcb_connection_t* conn, const char* name) {
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(conn, xcb_intern_atom(conn, 0, uint16_t(strlen(name)), name), nullptr);
    const xcb_atom_t found = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    free(reply);
    return found;
}

// The first of the window's types (_NET_WM_WINDOW_TYPE), the one a window manager goes by; none when unset.
xcb_atom_t firstWindowType(xcb_connection_t* conn, xcb_window_t window) {
    xcb_get_property_reply_t* types = xcb_get_property_reply(
        conn, xcb_get_property(conn, 0, window, atomNamed(conn, "_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM, 0, 16),
        nullptr);
    const bool any = types && xcb_get_property_value_length(types) >= 4;
    const xcb_atom_t first =
        any ? *static_cast<const xcb_atom_t*>(xcb_get_property_value(types)) : xcb_atom_t(XCB_ATOM_NONE);
    free(types);
    return first;
}

// The island names no owner window (WM_TRANSIENT_FOR): Qt would name its hidden leader window, which a
// window manager rejects as none of its windows. Each showing of the island leaves an open menu open.
TEST_F(NotchPanelXvfb, TheIslandNamesNoOwnerAndLeavesAnOpenMenuOpen) {
    QMenu menu;
    menu.addAction(QStringLiteral("Finish setup"));
    menu.addAction(QStringLiteral("Quit Wrenlings"));
    NotchPanel panel;
    panel.place(QRect(586, 0, 340, 370));
    auto* conn = connection();
    for (int showing = 1; showing <= 2; ++showing) {
        SCOPED_TRACE("showing " + std::to_string(showing));
        menu.popup(QPoint(1300, 40));
        ASSERT_TRUE(waitFor([&] { return menu.windowHandle() && menu.windowHandle()->isExposed(); }));
        panel.show();
        ASSERT_TRUE(waitFor([&] { return panel.windowHandle() && panel.windowHandle()->isExposed(); }));
        QCoreApplication::processEvents();
        EXPECT_TRUE(menu.isVisible()) << "the island's showing closed the menu";
        EXPECT_EQ(panel.windowType(), Qt::Tool);

        const auto win = static_cast<xcb_window_t>(panel.windowHandle()->winId());
        xcb_get_property_reply_t* owner = xcb_get_property_reply(
            conn, xcb_get_property(conn, 0, win, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_ANY, 0, 1), nullptr);
        ASSERT_TRUE(owner);
        EXPECT_EQ(owner->type, static_cast<xcb_atom_t>(XCB_ATOM_NONE))
            << "WM_TRANSIENT_FOR names window 0x" << std::hex
            << (xcb_get_property_value_length(owner) >= 4
                    ? *static_cast<uint32_t*>(xcb_get_property_value(owner))
                    : 0u);
        free(owner);
        // Still a notification to the compositor, which gives such a window no keyboard.
        EXPECT_EQ(firstWindowType(conn, win), atomNamed(conn, "_NET_WM_WINDOW_TYPE_NOTIFICATION"));
        EXPECT_TRUE(panel.isOverrideRedirect());
        panel.hide();
        menu.hide();
    }
}

// What the X server shows now inside `rect` of the root window (no compositor: the screen itself).
QImage screenPixels(xcb_connection_t* conn, const QRect& rect) {
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(conn)).data->root;
    xcb_get_image_reply_t* reply = xcb_get_image_reply(
        conn,
        xcb_get_image(conn, XCB_IMAGE_FORMAT_Z_PIXMAP, root, static_cast<int16_t>(rect.x()),
                      static_cast<int16_t>(rect.y()), static_cast<uint16_t>(rect.width()),
                      static_cast<uint16_t>(rect.height()), ~0u),
        nullptr);
    if (!reply)
        return {};
    QImage image(xcb_get_image_data(reply), rect.width(), rect.height(), rect.width() * 4,
                 QImage::Format_RGB32);
    QImage copy = image.copy();
    free(reply);
    return copy;
}

// Every point of a grid over `shot` of the panel: well outside `drawn` the window behind shows, well inside
// it the panel's own colours do. How many points lie outside and inside; nothing where the screen differs.
std::optional<std::pair<int, int>> showsOnly(const QImage& shot, const QRegion& drawn, const QColor& behind) {
    int outside = 0, inside = 0;
    for (int y = 2; y < shot.height(); y += 6) {
        for (int x = 2; x < shot.width(); x += 6) {
            const QRect around(x - 2, y - 2, 5, 5);
            const bool isBehind = shot.pixelColor(x, y) == behind;
            if (!drawn.intersects(around)) {
                if (!isBehind)
                    return std::nullopt;
                ++outside;
            } else if (drawn.intersected(around) == QRegion(around)) {
                if (isBehind)
                    return std::nullopt;
                ++inside;
            }
        }
    }
    return std::make_pair(outside, inside);
}

// Makes `window` a plain window of one colour over the top of the screen, shown under the window manager.
bool showBehind(QWidget& window, const QColor& colour) {
    window.setAutoFillBackground(true);
    QPalette palette = window.palette();
    palette.setColor(QPalette::Window, colour);
    window.setPalette(palette);
    window.setGeometry(0, 0, 1512, 600);
    return showManaged(window);
}

// A stage view on `panel`, which follows what it draws, at the time `t` says.
StageView* stageOn(NotchPanel& panel, std::shared_ptr<StageModel> stage, std::shared_ptr<ArtStore> art,
                   std::shared_ptr<ClickRegions> regions, const double& t) {
    auto* view = new StageView(std::move(stage), std::move(art), QSizeF(185, 32), false);
    view->setTimeSource([&t] { return t; });
    view->setClickRegions(regions);
    QObject::connect(view, &StageView::drawnRegionChanged, &panel,
                     [&panel, view] { panel.setDrawnRegion(view->drawnRegion()); });
    panel.setContent(view);
    panel.setDrawnRegion(view->drawnRegion());
    return view;
}

TEST_F(NotchPanelXvfb, WithoutACompositorOnlyWhatThePanelDrawsCoversTheWindowBehind) {
    testing::TempDir dir;
    // The character's upper half is transparent: the window behind shows through it.
    ASSERT_TRUE(testing::saveImage(testing::makeAtlas(1024, 512, 4, 256, {32, 32, 32, 32, 32, 32, 32, 32}),
                                   dir / "kapi" / "atlas.png"));
    Pack pack = testing::makePack("kapi", {Expression::happy});
    pack.name = "Kapi";
    auto art = std::make_shared<ArtStore>(dir.path(), std::map<std::string, std::filesystem::path>{},
                                          std::map<std::string, Pack>{});
    auto clock = std::make_shared<ManualClock>();
    auto stage = std::make_shared<StageModel>(clock);
    auto regions = std::make_shared<ClickRegions>();

    const QColor behindColour(46, 160, 90);
    QWidget behind;
    ASSERT_TRUE(showBehind(behind, behindColour));

    NotchPanel panel;
    panel.setComposited(false);
    double t = 0;
    StageView* view = stageOn(panel, stage, art, regions, t);
    const QRect frame(586, 0, 340, 370);
    panel.place(frame);
    panel.show();
    panel.raise();
    ASSERT_TRUE(waitFor([&] { return panel.windowHandle() != nullptr; }));
    auto* conn = connection();
    const auto win = static_cast<xcb_window_t>(panel.windowHandle()->winId());

    // Every point of a grid over the panel: well outside the drawn parts the window behind shows, well
    // inside them the panel's own colours do.
    const auto check = [&](const char* state) -> std::pair<int, int> {
        SCOPED_TRACE(state);
        const QRegion drawn = view->drawnRegion();
        std::optional<std::pair<int, int>> counts;
        const bool settled = waitFor(
            [&] { return (counts = showsOnly(screenPixels(conn, frame), drawn, behindColour)).has_value(); });
        EXPECT_TRUE(settled) << "the screen inside the panel's frame does not match what it draws";
        return counts.value_or(std::make_pair(0, 0));
    };

    // Closed: nothing drawn, nothing covers the window behind.
    const auto [closedOutside, closedInside] = check("closed");
    EXPECT_EQ(closedInside, 0);
    EXPECT_GT(closedOutside, 3000);

    // Open with the character out and its bubble.
    stage->show(Visit{"kapi", "water", Line{"Time for water.", Expression::happy}, VisitKind::reminder}, pack,
                std::numeric_limits<double>::infinity());
    clock->advance(1);
    t += 10;
    view->advanceAnimations();
    ASSERT_TRUE(view->hasCharacterImage());
    const QRegion open = view->drawnRegion();
    const StageView::Frame f = view->frame();
    for (const QPointF p : {f.island.center(), f.character.center(), f.bubble.center()})
        EXPECT_TRUE(open.contains(p.toPoint())) << p.x() << "," << p.y();
    const auto [openOutside, openInside] = check("open");
    EXPECT_GT(openInside, 300);
    EXPECT_GT(openOutside, 1000);
    EXPECT_EQ(panel.boundingShape()->size(), static_cast<std::size_t>(open.rectCount()));

    // The stage closes again: the shape follows.
    stage->retract();
    for (int i = 0; i < 5; ++i) { // the bubble goes, then the character, then the island closes
        clock->advance(2);
        t += 10;
        view->advanceAnimations();
    }
    EXPECT_TRUE(view->drawnRegion().isEmpty());
    check("closed again");

    // A compositing manager blends the translucent window itself: the shape is lifted.
    panel.setComposited(true);
    EXPECT_FALSE(panel.boundingShape());
    xcb_shape_query_extents_reply_t* extents =
        xcb_shape_query_extents_reply(conn, xcb_shape_query_extents(conn, win), nullptr);
    ASSERT_TRUE(extents);
    EXPECT_FALSE(extents->bounding_shaped);
    free(extents);
    panel.setComposited(false);
    extents = xcb_shape_query_extents_reply(conn, xcb_shape_query_extents(conn, win), nullptr);
    ASSERT_TRUE(extents);
    EXPECT_TRUE(extents->bounding_shaped);
    free(extents);
}

// Content that only paints: a disc, moved on request.
class Disc : public QWidget {
  public:
    QRect disc{40, 40, 200, 200};
    QColor colour{200, 40, 120};

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setCompositionMode(QPainter::CompositionMode_Source);
        p.fillRect(rect(), Qt::transparent);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(colour);
        p.drawEllipse(disc);
    }
};

TEST_F(NotchPanelXvfb, ContentThatOnlyPaintsIsCutToItsPaintedPixels) {
    const QColor behindColour(46, 160, 90);
    QWidget behind;
    behind.setAutoFillBackground(true);
    QPalette palette = behind.palette();
    palette.setColor(QPalette::Window, behindColour);
    behind.setPalette(palette);
    behind.setGeometry(0, 0, 1512, 600);
    ASSERT_TRUE(showManaged(behind));

    NotchPanel panel;
    auto* content = new Disc;
    content->setAttribute(Qt::WA_TranslucentBackground);
    panel.setContent(content);
    panel.setComposited(false);
    panel.setDrawnFromPixels(true);
    panel.setDrawnRegion(QRegion(0, 0, 360, 400)); // the frames it starts from
    const QRect frame(576, 0, 360, 400);
    panel.place(frame);
    panel.show();
    panel.raise();
    auto* conn = connection();

    // The disc's middle shows the disc; its bounding box's corners and the rest of the panel show what
    // is behind.
    for (const QRect disc : {QRect(40, 40, 200, 200), QRect(120, 150, 220, 220)}) {
        SCOPED_TRACE(disc.x());
        content->disc = disc;
        content->update();
        const std::vector<std::pair<QPoint, bool>> points{
            {disc.center(), true},
            {disc.topLeft() + QPoint(8, 8), false},
            {disc.bottomRight() - QPoint(8, 8), false},
            {QPoint(disc.left() + 8, disc.center().y()), true},
            {QPoint(4, 395), false},
            {QPoint(355, 4), false},
        };
        EXPECT_TRUE(waitFor([&] {
            const QImage shot = screenPixels(conn, frame);
            for (const auto& [p, onDisc] : points) {
                const QColor c = shot.pixelColor(p);
                if (onDisc ? c != content->colour : c != behindColour)
                    return false;
            }
            return true;
        }));
    }
}

// Where the compositor gives an X window every click in its box whatever its input shape, the island's
// window covers only what the stage shows: nothing is mapped at rest, a moment gets a window no larger than
// its island, character, bubble and their shadows, drawn where the whole panel would draw them, and its
// buttons answer; once the stage has gone the window is unmapped again.
TEST_F(NotchPanelXvfb, FittedToWhatShowsNothingIsMappedAtRestAndAMomentCoversOnlyItsStage) {
    testing::TempDir dir;
    ASSERT_TRUE(testing::saveImage(testing::makeAtlas(1024, 512, 4, 256), dir / "kapi" / "atlas.png"));
    Pack pack = testing::makePack("kapi", {Expression::happy});
    pack.name = "Kapi";
    auto art = std::make_shared<ArtStore>(dir.path(), std::map<std::string, std::filesystem::path>{},
                                          std::map<std::string, Pack>{});
    auto clock = std::make_shared<ManualClock>();
    auto stage = std::make_shared<StageModel>(clock);
    std::vector<SchedulerEvent> events;
    stage->onAnswer = [&](const SchedulerEvent& e) { events.push_back(e); };
    auto regions = std::make_shared<ClickRegions>();

    const QColor behindColour(46, 160, 90);
    ClickCounter behind;
    ASSERT_TRUE(showBehind(behind, behindColour));

    NotchPanel panel;
    panel.fitsToDrawn = true;
    panel.drawnReach = StageView::shadowReach;
    // Without a compositor the window is also cut to what it draws: its pixels show where the content lies.
    panel.setComposited(false);
    double t = 0;
    StageView* view = stageOn(panel, stage, art, regions, t);
    QObject::connect(view, &StageView::clickRegionsChanged, &panel,
                     [&] { panel.setClickRegions(regions->rects()); });
    panel.setClickRegions(regions->rects());
    const QRect frame(586, 0, 340, 370);
    panel.place(frame);
    panel.show();
    auto* conn = connection();
    const auto mapped = [&] {
        if (!panel.windowHandle())
            return false;
        const auto win = static_cast<xcb_window_t>(panel.windowHandle()->winId());
        xcb_get_window_attributes_reply_t* attributes =
            xcb_get_window_attributes_reply(conn, xcb_get_window_attributes(conn, win), nullptr);
        const bool viewable = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
        free(attributes);
        return viewable;
    };
    const auto click = [](const QPoint& p) {
        xdotool({"mousemove", QString::number(p.x()), QString::number(p.y()), "click", "1"});
    };

    // At rest: shown, placed, and nothing of it mapped.
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
    EXPECT_TRUE(panel.isShown());
    EXPECT_EQ(panel.frame(), frame);
    EXPECT_FALSE(mapped());
    click(frame.topLeft() + QPoint(170, 10));
    ASSERT_TRUE(waitFor([&] { return behind.presses == 1; }));

    stage->show(Visit{"kapi", "water", Line{"Time for water.", Expression::happy}, VisitKind::reminder}, pack,
                std::numeric_limits<double>::infinity());
    clock->advance(1);
    t += 10;
    view->advanceAnimations();
    ASSERT_TRUE(waitFor(mapped)) << "the moment's window was not mapped";
    panel.setIgnoresMouseEvents(false);
    EXPECT_EQ(panel.frame(), frame) << "the panel's place stays the whole panel's";

    // No larger than the stage, and holding all of it.
    const QRegion drawn = view->drawnRegion();
    QRect stageBox = drawn.boundingRect().adjusted(-StageView::shadowReach, -StageView::shadowReach,
                                                   StageView::shadowReach, StageView::shadowReach);
    for (const Rect& r : regions->rects())
        stageBox |= QRectF(r.minX(), r.minY(), r.width, r.height).toAlignedRect();
    stageBox &= QRect(QPoint(0, 0), frame.size());
    const QRect expected = stageBox.translated(frame.topLeft());
    ASSERT_TRUE(waitFor([&] { return panel.geometry() == expected; }))
        << "at " << panel.geometry().x() << "," << panel.geometry().y() << " " << panel.geometry().width()
        << "x" << panel.geometry().height();
    EXPECT_LT(expected.width() * expected.height(), frame.width() * frame.height() * 3 / 4);
    const auto win = static_cast<xcb_window_t>(panel.windowHandle()->winId());
    xcb_get_geometry_reply_t* geo = xcb_get_geometry_reply(conn, xcb_get_geometry(conn, win), nullptr);
    ASSERT_TRUE(geo);
    xcb_translate_coordinates_reply_t* pos =
        xcb_translate_coordinates_reply(conn, xcb_translate_coordinates(conn, win, geo->root, 0, 0), nullptr);
    ASSERT_TRUE(pos);
    EXPECT_EQ(QRect(pos->dst_x, pos->dst_y, geo->width, geo->height), expected);
    free(pos);
    free(geo);

    // Drawn where the whole panel draws it: the stage's parts show the panel's colours, the rest of the
    // panel's box the window behind.
    EXPECT_TRUE(waitFor([&] {
        return showsOnly(screenPixels(conn, frame), drawn, behindColour).has_value();
    })) << "the stage is not drawn where the panel's frame puts it";

    // A click beside the window reaches the one behind; "Done" answers the moment.
    click(frame.topLeft() + QPoint(3, 3));
    ASSERT_TRUE(waitFor([&] { return behind.presses == 2; }));
    QPointF done;
    for (const auto& p : view->bubbleLayout().pills)
        if (p.action == "done")
            done = p.rect.center() + view->frame().bubble.topLeft();
    click(frame.topLeft() + done.toPoint());
    ASSERT_TRUE(waitFor([&] { return !events.empty(); }));
    EXPECT_EQ(events[0], SchedulerEvent::reminderDone("kapi", "water"));
    EXPECT_EQ(behind.presses, 2);

    // The stage goes: nothing is mapped once it has, though the panel is still shown.
    stage->retract();
    for (int step = 0; step < 40 && mapped(); ++step) {
        clock->advance(1);
        t += 1;
        view->advanceAnimations();
        testing::idle(50);
    }
    EXPECT_TRUE(waitFor([&] { return !mapped(); })) << "the window stayed mapped after the stage went";
    EXPECT_TRUE(panel.isShown());

    // Content read from its pixels cannot say what it will draw: it gets the whole panel again.
    panel.setDrawnFromPixels(true);
    EXPECT_TRUE(waitFor([&] { return mapped() && panel.geometry() == frame; }));
}

xcb_window_t inputFocus(xcb_connection_t* c) {
    auto* reply = xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr);
    const xcb_window_t focus = reply ? reply->focus : XCB_NONE;
    free(reply);
    return focus;
}

TEST_F(NotchPanelXvfb, WhileAllowedAClickTakesTheKeyboardAndResigningHandsItOn) {
    ClickCounter under;
    under.setGeometry(0, 0, 1512, 600);
    ASSERT_TRUE(showManaged(under));
    under.activateWindow();
    ASSERT_TRUE(waitFor([&] { return QGuiApplication::focusWindow() == under.windowHandle(); }));

    NotchPanel panel;
    panel.setContent(new ClickCounter);
    panel.place(QRect(586, 0, 340, 370));
    panel.setClickRegions({Rect{0, 0, 340, 370}});
    panel.setIgnoresMouseEvents(false);
    int taking = 0;
    int resigned = 0;
    panel.willTakeKey = [&] { ++taking; };
    panel.didResignKey = [&] { ++resigned; };
    panel.show();
    ASSERT_TRUE(waitFor([&] { return panel.windowHandle() && panel.windowHandle()->isExposed(); }));
    const auto panelWindow = static_cast<xcb_window_t>(panel.windowHandle()->winId());
    const auto clickPanel = [] {
        xdotool({"mousemove", "756", "100", "click", "1"});
        testing::idle(300);
    };

    // Not allowed: a click takes nothing.
    clickPanel();
    EXPECT_NE(inputFocus(connection()), panelWindow);
    EXPECT_FALSE(panel.requestKey());
    EXPECT_EQ(taking, 0);

    // Allowed: the click takes the X input focus, though the window manager never gives it.
    bool allowed = true;
    panel.allowsKey = [&allowed] { return allowed; };
    clickPanel();
    EXPECT_TRUE(waitFor([&] { return inputFocus(connection()) == panelWindow; }));
    EXPECT_TRUE(waitFor([&] { return QGuiApplication::focusWindow() == panel.windowHandle(); }));
    EXPECT_EQ(taking, 1) << "told before the keyboard left the other window";
    clickPanel();
    EXPECT_EQ(taking, 1) << "a second click finds the panel holding it";

    allowed = false;
    panel.resignKey();
    EXPECT_EQ(resigned, 1);
    EXPECT_TRUE(panel.windowHandle()->flags().testFlag(Qt::WindowDoesNotAcceptFocus));
    panel.resignKey();
    EXPECT_EQ(resigned, 1) << "only once for one take";
}

// On a Wayland session the compositor gives the keyboard only to a window it manages: while setup may take
// the keyboard, the panel is one (of a fixed size, which tiling compositors float), takes the focus from the
// window manager and leaves giving it back to it; once it may not, it bypasses the window manager again, at
// the island's size, and is a notification, which no compositor gives the keyboard.
TEST_F(NotchPanelXvfb, WhereOnlyManagedWindowsGetTheKeyboardTheSetupCardIsOneAndTheIslandIsNot) {
    NotchPanel panel;
    panel.managedWhileKey = true;
    bool allowed = true;
    panel.allowsKey = [&allowed] { return allowed; };
    int taking = 0;
    int resigned = 0;
    panel.willTakeKey = [&] { ++taking; };
    panel.didResignKey = [&] { ++resigned; };
    auto* conn = connection();
    const auto notification = atomNamed(conn, "_NET_WM_WINDOW_TYPE_NOTIFICATION");

    panel.place(QRect(586, 0, 340, 370));
    ASSERT_TRUE(showManaged(panel));
    const auto card = static_cast<xcb_window_t>(panel.windowHandle()->winId());
    EXPECT_TRUE(panel.isManaged());
    EXPECT_FALSE(panel.isOverrideRedirect());
    EXPECT_NE(firstWindowType(conn, card), notification);
    EXPECT_EQ(panel.minimumSize(), QSize(340, 370));
    EXPECT_EQ(panel.maximumSize(), QSize(340, 370));
    EXPECT_TRUE(panel.requestKey());
    EXPECT_TRUE(waitFor([&] { return inputFocus(conn) == card; })) << "the window manager gave it no focus";
    allowed = false;
    panel.resignKey();
    EXPECT_EQ(taking, 0);
    EXPECT_EQ(resigned, 0) << "the window manager gives the keyboard back once the card goes";

    panel.hide();
    panel.place(QRect(663, 0, 185, 32));
    panel.show();
    ASSERT_TRUE(waitFor([&] { return panel.windowHandle()->isExposed(); }));
    const auto island = static_cast<xcb_window_t>(panel.windowHandle()->winId());
    EXPECT_NE(island, card) << "a window manager may read whether a window bypasses it only when it is made";
    EXPECT_FALSE(panel.isManaged());
    EXPECT_TRUE(panel.isOverrideRedirect());
    EXPECT_EQ(firstWindowType(conn, island), notification);
    EXPECT_EQ(panel.size(), QSize(185, 32));
    EXPECT_FALSE(panel.requestKey());
}

} // namespace
} // namespace wrenlings
