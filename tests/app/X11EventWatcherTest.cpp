// The global pointer and active-window watch on a private Xvfb: raw motion from a relative move wakes it,
// a warp or a quiet pointer does not (nothing polls), root property changes of the active window and the
// workspace do; without XInput2 the pointer is polled; no display or a lost one is logged once.
#include "Wrenlings/X11EventWatcher.h"

#include "support/EventLoop.h"
#include "system/X11Fixture.h"

#include <gtest/gtest.h>

#include <csignal>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

using namespace wrenlings;
using namespace wrenlings::testing;

namespace {

// Starts `args` against `display`; -1 when it could not start.
pid_t launch(const std::string& display, std::vector<std::string> args) {
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env{"DISPLAY=" + display};
    for (char** e = environ; *e != nullptr; ++e) {
        if (std::string_view(*e).substr(0, 8) != "DISPLAY=")
            env.emplace_back(*e);
    }
    std::vector<char*> envp;
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = -1;
    return posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()) == 0 ? pid : -1;
}

// Runs xdotool against `display` and waits for it; the event loop is not pumped meanwhile.
bool xdotool(const std::string& display, std::vector<std::string> args) {
    args.insert(args.begin(), "xdotool");
    const pid_t pid = launch(display, std::move(args));
    int status = 0;
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

class Watcher : public XvfbTest {
  protected:
    void SetUp() override {
        XvfbTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        coreApp();
        watcher = make(server->display());
    }
    void TearDown() override { watcher.reset(); }

    std::unique_ptr<X11EventWatcher> make(std::optional<std::string> display) {
        auto w = std::make_unique<X11EventWatcher>(X11EventWatcher::Options{
            std::move(display), [this](std::string_view line) { lines.emplace_back(line); }});
        w->onPointerMoved = [this] { ++moves; };
        w->onActiveChanged = [this] { ++actives; };
        w->onCompositingChanged = [this](bool on) { compositing.push_back(on); };
        w->onTrayColorsChanged = [this] { ++trayColors; };
        w->start();
        return w;
    }
    void reset() {
        moves = 0;
        actives = 0;
    }
    // Returns once the watcher has read all that the server did before the call, so that what it must not
    // report is seen not reported: the compositing manager's selection changes hands on the test's own
    // connection, which the watcher reads after anything before it.
    bool readUpToNow() {
        const bool on = watcher->compositing() != std::optional<bool>(true);
        if (sentinel == XCB_NONE)
            sentinel = windows->window(0, 0, 1, 1, false);
        xcb_set_selection_owner(windows->x->raw(), on ? sentinel : XCB_NONE,
                                windows->x->atom("_NET_WM_CM_S0"), XCB_CURRENT_TIME);
        windows->sync();
        return waitFor([&] { return watcher->compositing() == std::optional<bool>(on); });
    }

    std::unique_ptr<X11EventWatcher> watcher;
    std::vector<std::string> lines;
    int moves = 0;
    int actives = 0;
    std::vector<bool> compositing;
    int trayColors = 0;
    xcb_window_t sentinel = XCB_NONE;
};

// Returns once the event loop has run all that was queued before the call.
bool loopRanUpToNow() {
    bool ran = false;
    QMetaObject::invokeMethod(
        &coreApp(), [&] { ran = true; }, Qt::QueuedConnection);
    return waitFor([&] { return ran; });
}

TEST_F(Watcher, OnlyRealMotionWakesItAndNothingPolls) {
    ASSERT_EQ(watcher->mode(), X11EventWatcher::Mode::events);
    EXPECT_TRUE(lines.empty());
    const auto window = windows->window(10, 10, 50, 50);

    // A warp moves the pointer without raw motion; a poller would see it within a few of its periods.
    ASSERT_TRUE(xdotool(server->display(), {"mousemove", "300", "300"}));
    ASSERT_TRUE(readUpToNow());
    EXPECT_EQ(moves, 0);
    EXPECT_EQ(actives, 0) << "a quiet desktop calls nothing";

    ASSERT_TRUE(xdotool(server->display(), {"mousemove_relative", "--", "5", "-5"}));
    ASSERT_TRUE(waitFor([&] { return moves > 0; }));
    EXPECT_EQ(moves, 1);
    ASSERT_TRUE(readUpToNow());
    EXPECT_EQ(moves, 1);

    // A burst of motion and two activations read in one go make one call each.
    reset();
    std::vector<std::string> burst;
    for (int i = 0; i < 10; ++i)
        burst.insert(burst.end(), {"mousemove_relative", "1", "1"});
    ASSERT_TRUE(xdotool(server->display(), burst));
    windows->activate(window);
    windows->activate(windows->x->root());
    usleep(200000);
    ASSERT_TRUE(waitFor([&] { return actives > 0; }));
    EXPECT_EQ(moves, 1);
    EXPECT_EQ(actives, 1);
}

TEST_F(Watcher, ActiveWindowAndWorkspaceChangesButNoOtherProperty) {
    const auto window = windows->window(10, 10, 50, 50);
    windows->setProperty(windows->x->root(), "_NET_CLIENT_LIST_STACKING", XCB_ATOM_WINDOW, {window});
    windows->setProperty(window, "_NET_ACTIVE_WINDOW", XCB_ATOM_WINDOW, {window}); // not on the root
    ASSERT_TRUE(readUpToNow());
    EXPECT_EQ(actives, 0);

    windows->activate(window);
    ASSERT_TRUE(waitFor([&] { return actives == 1; }));
    windows->setProperty(windows->x->root(), "_NET_CURRENT_DESKTOP", XCB_ATOM_CARDINAL, {1});
    ASSERT_TRUE(waitFor([&] { return actives == 2; }));
    EXPECT_EQ(moves, 0);
}

TEST_F(Watcher, FollowsACompositingManagerThatStartsAndStops) {
    if (access("/usr/bin/xcompmgr", X_OK) != 0)
        GTEST_SKIP() << "xcompmgr is not installed";
    EXPECT_EQ(watcher->compositing(), std::optional<bool>(false));
    for (int round = 0; round < 2; ++round) {
        const pid_t compositor = launch(server->display(), {"xcompmgr"});
        ASSERT_GT(compositor, 0);
        ASSERT_TRUE(waitFor([&] { return compositing.size() == std::size_t(2 * round + 1); }));
        EXPECT_TRUE(compositing.back());
        EXPECT_EQ(watcher->compositing(), std::optional<bool>(true));
        kill(compositor, SIGTERM);
        waitpid(compositor, nullptr, 0);
        ASSERT_TRUE(waitFor([&] { return compositing.size() == std::size_t(2 * round + 2); }));
        EXPECT_FALSE(compositing.back());
        EXPECT_EQ(watcher->compositing(), std::optional<bool>(false));
    }
    EXPECT_EQ(actives, 0);

    // One already running when the watch starts is known at once.
    const pid_t compositor = launch(server->display(), {"xcompmgr"});
    ASSERT_TRUE(waitFor([&] { return compositing.size() == 5; }));
    auto late = make(server->display());
    EXPECT_EQ(late->compositing(), std::optional<bool>(true));
    kill(compositor, SIGTERM);
    waitpid(compositor, nullptr, 0);
}

TEST_F(Watcher, FollowsTheColoursAnXEmbedTrayPublishes) {
    auto& x = *windows->x;
    const auto own = [&](xcb_window_t owner) {
        xcb_set_selection_owner(x.raw(), owner, x.atom("_NET_SYSTEM_TRAY_S0"), XCB_CURRENT_TIME);
        windows->sync();
    };
    const auto publish = [&](xcb_window_t tray, uint32_t foreground) {
        windows->setProperty(
            tray, "_NET_SYSTEM_TRAY_COLORS", XCB_ATOM_CARDINAL,
            {foreground, foreground, foreground, 0xffff, 0, 0, 0xffff, 0xffff, 0, 0, 0xffff, 0});
    };
    // A tray that comes is told (its colours are new to the icon), then each change of its colours.
    const xcb_window_t tray = windows->window(0, 0, 10, 10, false);
    own(tray);
    ASSERT_TRUE(waitFor([&] { return trayColors == 1; }, 20000));
    publish(tray, 0xffff);
    ASSERT_TRUE(waitFor([&] { return trayColors == 2; }, 20000));
    publish(tray, 0x1010);
    ASSERT_TRUE(waitFor([&] { return trayColors == 3; }, 20000));
    // Another property of the tray's window, or the colours on another window, are not the tray's colours.
    windows->setString(tray, "WM_NAME", "tray");
    publish(windows->window(20, 0, 10, 10, false), 0x8080);
    ASSERT_TRUE(readUpToNow());
    EXPECT_EQ(trayColors, 3);

    // A watch started while the tray runs tells once that its colours are to be read (they may have
    // changed before it watched), then follows it too; the tray going away is told.
    auto late = make(server->display());
    ASSERT_TRUE(waitFor([&] { return trayColors == 4; }, 20000)) << trayColors;
    publish(tray, 0xeeee);
    ASSERT_TRUE(waitFor([&] { return trayColors == 6; }, 20000)) << trayColors;
    own(XCB_NONE);
    ASSERT_TRUE(waitFor([&] { return trayColors == 8; }, 20000)) << trayColors;
    // Without a tray, a watch that starts has nothing to tell.
    auto trayless = make(server->display());
    ASSERT_TRUE(readUpToNow());
    EXPECT_EQ(trayColors, 8);
    EXPECT_EQ(actives, 0);
    EXPECT_EQ(moves, 0);
}

TEST_F(Watcher, ALostDisplayIsLoggedOnceAndStopsIt) {
    windows.reset();
    server.reset();
    ASSERT_TRUE(waitFor([&] { return watcher->mode() == X11EventWatcher::Mode::stopped; }));
    ASSERT_TRUE(loopRanUpToNow());
    EXPECT_EQ(lines, std::vector<std::string>{
                         "X11: lost the display; the pointer and the active window are no longer watched"});
    watcher->stop();
}

TEST(WatcherWithoutDisplay, DoesNothingAndSaysSoOnce) {
    coreApp();
    std::vector<std::string> lines;
    X11EventWatcher watcher({std::string(), [&](std::string_view line) { lines.emplace_back(line); }});
    watcher.onPointerMoved = [] { ADD_FAILURE() << "no display, no calls"; };
    watcher.start();
    watcher.start();
    ASSERT_TRUE(loopRanUpToNow());
    EXPECT_EQ(watcher.mode(), X11EventWatcher::Mode::stopped);
    EXPECT_EQ(lines,
              std::vector<std::string>{"X11: no display; the pointer and the active window are not watched"});
}

TEST(WatcherWithoutXInput, PollsThePointerAndCallsOnlyWhenItMoved) {
    if (!XvfbServer::installed())
        GTEST_SKIP() << "Xvfb is not installed";
    coreApp();
    XvfbServer server("1024x768x24");
    ASSERT_FALSE(server.display().empty()) << server.failure();
    std::vector<std::string> lines;
    int moves = 0;
    X11EventWatcher watcher(
        {server.display(), [&](std::string_view line) { lines.emplace_back(line); }, /*useXInput=*/false});
    watcher.onPointerMoved = [&] { ++moves; };
    watcher.start();
    ASSERT_EQ(watcher.mode(), X11EventWatcher::Mode::polling);
    EXPECT_EQ(lines, std::vector<std::string>{"X11: no XInput2; the pointer is polled"});

    idle(350);
    EXPECT_EQ(moves, 0) << "a pointer that stays put is not a move";
    ASSERT_TRUE(xdotool(server.display(), {"mousemove", "40", "50"}));
    ASSERT_TRUE(waitFor([&] { return moves > 0; }));
    EXPECT_EQ(moves, 1);
    idle(350);
    EXPECT_EQ(moves, 1);
}

} // namespace
