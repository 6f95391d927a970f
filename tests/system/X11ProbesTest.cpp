/*
 * Tests the X11 probes against a real Xvfb. They cover window ownership, whether the active
 * process covers its monitor, keyboard focus hand-back, the window manager name, popup menus, app
 * ids, monitors and idle time. The X11Probes tests share one server started in SetUpTestSuite.
 * Each test gets its own X11Fixture, and SetUp clears the root properties so one test's stacking
 * list and active window do not reach the next. Each test sets up windows the way a window manager
 * would, then asks the probe. The last tests start their own server without extensions, or need no
 * server at all.
 */
#include "system/FullscreenProbe.h"
#include "system/IdleProbe.h"
#include "system/X11KeyFocus.h"
#include "system/X11Windows.h"

#include "X11Fixture.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace wrenlings;
using wrenlings::testing::TempDir;
using wrenlings::testing::X11Fixture;
using wrenlings::testing::XvfbServer;

namespace {

// One Xvfb for the whole binary; windows are created and set up the way a window manager would.
class X11Probes : public ::testing::Test {
  public:
    // When Xvfb is missing, server stays null. Every SetUp then skips before dereferencing it.
    static void SetUpTestSuite() {
        if (!XvfbServer::installed()) {
            return;
        }
        server = new XvfbServer();
    }
    static void TearDownTestSuite() {
        // Deleting null does nothing, which covers the run where Xvfb was missing.
        delete server;
        server = nullptr;
    }

    void SetUp() override {
        if (!XvfbServer::installed()) {
            GTEST_SKIP() << "Xvfb is not installed";
        }
        ASSERT_FALSE(server->display().empty()) << server->failure();
        windows = std::make_unique<X11Fixture>(server->display());
        x = windows->x;
        ASSERT_NE(x, nullptr);
        // Starts each test with no stacking list and no active window on the shared root.
        windows->clearRoot();
    }

    // Stacking order bottom to top, as the window manager publishes it; an empty list removes it.
    void setRootWindows(std::vector<uint32_t> bottomToTop) {
        // An empty vector would write a zero-length property. Deleting the property instead makes
        // the list absent, which is what the window manager's "no list" looks like.
        if (bottomToTop.empty()) {
            xcb_delete_property(x->raw(), x->root(), x->atom("_NET_CLIENT_LIST_STACKING"));
            windows->sync();
        } else {
            windows->setProperty(x->root(), "_NET_CLIENT_LIST_STACKING", XCB_ATOM_WINDOW,
                                 std::move(bottomToTop));
        }
    }

    bool fullscreen(std::optional<uint32_t> display = std::nullopt) {
        return FullscreenProbe::isFrontmostFullscreen(x.get(), display);
    }

    static XvfbServer* server;
    std::unique_ptr<X11Fixture> windows;
    std::shared_ptr<X11Connection> x; // windows->x
};

XvfbServer* X11Probes::server = nullptr;

// The window is made on this process's own connection, so the owner found for it through the
// X-Resource extension is this test's pid.
TEST_F(X11Probes, ReadsTheOwnerOfAWindowThroughXRes) {
    const auto window = windows->window(0, 0, 100, 100);
    EXPECT_EQ(X11Windows::windowPID(*x, window), getpid());
}

TEST_F(X11Probes, CoverageOfTheActiveApplicationsWindows) {
    struct Case {
        const char* name;
        int16_t left, top;
        uint16_t width, height;
        std::function<void(X11Probes&, xcb_window_t)> setUp;
        bool expected;
    };
    const auto none = [](X11Probes&, xcb_window_t) {};
    // Screen-filling cases use 1512x982, the default Xvfb geometry. "within one pixel" spans
    // 1..1511 and counts. "two pixels short" spans 2..1510 and does not, so the tolerance is one
    // pixel on each edge.
    const std::vector<Case> cases{
        {"exact", 0, 0, 1512, 982, none, true},
        {"within one pixel", 1, 1, 1510, 980, none, true},
        {"two pixels short", 2, 2, 1508, 978, none, false},
        {"frame extents complete it", 6, 30, 1500, 946,
         [](X11Probes& t, xcb_window_t w) {
             // Frame extents are left, right, top and bottom. Across, the frame reaches from 6-6=0
             // to 6+1500+6=1512. Down, it reaches from 30-30=0 to 30+946+6=982, which is exactly
             // the screen.
             t.windows->setProperty(w, "_NET_FRAME_EXTENTS", XCB_ATOM_CARDINAL, {6, 6, 30, 6});
         },
         true},
        {"full-screen state covers its monitor", 100, 100, 300, 200,
         [](X11Probes& t, xcb_window_t w) {
             // The full-screen state counts even though the 300x200 window itself covers little of
             // the monitor.
             t.windows->setProperty(w, "_NET_WM_STATE", XCB_ATOM_ATOM,
                                    {t.x->atom("_NET_WM_STATE_FULLSCREEN")});
         },
         true},
        {"dock type", 0, 0, 1512, 982,
         [](X11Probes& t, xcb_window_t w) {
             // A screen-sized dock does not count, while a dialog of the same size (the next case)
             // does.
             t.windows->setProperty(w, "_NET_WM_WINDOW_TYPE", XCB_ATOM_ATOM,
                                    {t.x->atom("_NET_WM_WINDOW_TYPE_DOCK")});
         },
         false},
        {"dialog type", 0, 0, 1512, 982,
         [](X11Probes& t, xcb_window_t w) {
             t.windows->setProperty(w, "_NET_WM_WINDOW_TYPE", XCB_ATOM_ATOM,
                                    {t.x->atom("_NET_WM_WINDOW_TYPE_DIALOG")});
         },
         true},
        {"hidden", 0, 0, 1512, 982,
         [](X11Probes& t, xcb_window_t w) {
             t.windows->setProperty(w, "_NET_WM_STATE", XCB_ATOM_ATOM, {t.x->atom("_NET_WM_STATE_HIDDEN")});
         },
         false},
        {"transparent", 0, 0, 1512, 982,
         [](X11Probes& t, xcb_window_t w) {
             // Opacity 0 is not counted, but the next case shows that an opacity of 1000 is, so
             // any nonzero value counts.
             t.windows->setProperty(w, "_NET_WM_WINDOW_OPACITY", XCB_ATOM_CARDINAL, {0});
         },
         false},
        {"slightly opaque", 0, 0, 1512, 982,
         [](X11Probes& t, xcb_window_t w) {
             t.windows->setProperty(w, "_NET_WM_WINDOW_OPACITY", XCB_ATOM_CARDINAL, {1000});
         },
         true},
        {"unmapped", 0, 0, 1512, 982,
         [](X11Probes& t, xcb_window_t w) {
             // Unmapped after creation, then synced, so the probe sees an unviewable window.
             xcb_unmap_window(t.x->raw(), w);
             t.windows->sync();
         },
         false},
    };
    // Windows from earlier cases stay alive but are not in the stacking list, so each case is
    // judged on its own window alone.
    for (const auto& c : cases) {
        const auto window = windows->window(c.left, c.top, c.width, c.height);
        c.setUp(*this, window);
        setRootWindows({window});
        windows->activate(window);
        EXPECT_EQ(fullscreen(), c.expected) << c.name;
        EXPECT_EQ(fullscreen(0xdeadbeef), c.expected)
            << c.name << " (unknown display falls back to the primary)";
    }
}

// The active window is small, but a screen-sized window of the same process is in the list.
// Coverage is judged over all of the active application's windows.
TEST_F(X11Probes, AnyWindowOfTheActiveProcessCounts) {
    const auto small = windows->window(10, 10, 200, 200);
    const auto big = windows->window(0, 0, 1512, 982);
    setRootWindows({big, small});
    windows->activate(small);
    EXPECT_TRUE(fullscreen());
}

// A zero-length _NET_WM_STATE must read as no state, not as a failed read.
TEST_F(X11Probes, AnEmptyListPropertyReadsAsEmpty) {
    const auto window = windows->window(0, 0, 1512, 982);
    windows->setProperty(window, "_NET_WM_STATE", XCB_ATOM_ATOM, {});
    setRootWindows({window});
    windows->activate(window);
    EXPECT_TRUE(fullscreen()) << "no state is a plain window";
}

TEST_F(X11Probes, TheKeyboardGoesBackToTheWindowThatHadIt) {
    const auto typing = windows->window(0, 0, 100, 100);
    const auto panel = windows->window(200, 0, 100, 100);
    const auto focusOn = [this](xcb_window_t w) {
        xcb_set_input_focus(x->raw(), XCB_INPUT_FOCUS_POINTER_ROOT, w, XCB_CURRENT_TIME);
        windows->sync();
    };
    focusOn(typing);
    windows->activate(typing);
    // current records both the X input focus and _NET_ACTIVE_WINDOW; both must be the typing
    // window here.
    const auto holder = X11KeyFocus::current(*x);
    ASSERT_TRUE(holder);
    EXPECT_EQ(holder->focus, typing);
    EXPECT_EQ(holder->active, typing);
    focusOn(panel);
    X11KeyFocus::giveBack(*x, *holder);
    windows->sync();
    EXPECT_EQ(X11KeyFocus::current(*x)->focus, typing);

    // A window that went away meanwhile is not asked for.
    focusOn(panel);
    // X refuses focus on an unviewable window, so once typing is unmapped the hand-back is
    // expected to leave focus on panel.
    xcb_unmap_window(x->raw(), typing);
    windows->sync();
    X11KeyFocus::giveBack(*x, *holder);
    windows->sync();
    EXPECT_EQ(X11KeyFocus::current(*x)->focus, panel);
}

TEST_F(X11Probes, TheWindowManagerIsNamedByItsCheckWindow) {
    EXPECT_FALSE(X11Windows::windowManagerName(*x)) << "no window manager";
    // An unmapped one-pixel window off the screen's corner serves as the check window, since it
    // never needs to be seen.
    const auto check = windows->window(-10, -10, 1, 1, false);
    windows->setProperty(x->root(), "_NET_SUPPORTING_WM_CHECK", XCB_ATOM_WINDOW, {check});
    EXPECT_FALSE(X11Windows::windowManagerName(*x)) << "a check window without a name";
    const std::string_view name = "KWin";
    xcb_change_property(x->raw(), XCB_PROP_MODE_REPLACE, check, x->atom("_NET_WM_NAME"),
                        x->atom("UTF8_STRING"), 8, static_cast<uint32_t>(name.size()), name.data());
    windows->sync();
    EXPECT_EQ(X11Windows::windowManagerName(*x), "KWin");
    // clearRoot does not remove this root property, and the server is shared, so the test deletes
    // it itself.
    xcb_delete_property(x->raw(), x->root(), x->atom("_NET_SUPPORTING_WM_CHECK"));
    windows->sync();
}

// A list without an active window is not full screen. After the list is deleted, an active window
// alone is not either, and a null connection also answers false.
TEST_F(X11Probes, NoActiveWindowOrNoListIsNotFullScreen) {
    const auto big = windows->window(0, 0, 1512, 982);
    setRootWindows({big});
    EXPECT_FALSE(fullscreen());
    windows->activate(big);
    setRootWindows({});
    EXPECT_FALSE(fullscreen());
    EXPECT_FALSE(FullscreenProbe::isFrontmostFullscreen(nullptr, std::nullopt));
}

TEST_F(X11Probes, AMenuIsShownWhileAPopupMenuWindowOfTheProcessIsViewable) {
    const auto menu = windows->window(0, 0, 100, 100, false);
    const uint32_t overrideRedirect = 1;
    // Override-redirect is set while the window is still unmapped, marking it as one a window
    // manager would not manage.
    xcb_change_window_attributes(x->raw(), menu, XCB_CW_OVERRIDE_REDIRECT, &overrideRedirect);
    windows->setProperty(menu, "_NET_WM_WINDOW_TYPE", XCB_ATOM_ATOM,
                         {x->atom("_NET_WM_WINDOW_TYPE_POPUP_MENU")});
    // A managed window of a menu type is no popup, and an unmapped popup shows nothing.
    const auto managed = windows->window(0, 0, 100, 100);
    windows->setProperty(managed, "_NET_WM_WINDOW_TYPE", XCB_ATOM_ATOM,
                         {x->atom("_NET_WM_WINDOW_TYPE_POPUP_MENU")});
    // Neither window counts yet: the popup is unmapped, and the mapped window of the same type is
    // not override-redirect.
    EXPECT_EQ(X11Windows::menuShownBy(*x, getpid()), false);
    xcb_map_window(x->raw(), menu);
    windows->sync();
    EXPECT_EQ(X11Windows::menuShownBy(*x, getpid()), true);
    // The popup belongs to this process, so asking for pid+1 must say no.
    EXPECT_EQ(X11Windows::menuShownBy(*x, getpid() + 1), false) << "another process's menu";
    xcb_unmap_window(x->raw(), menu);
    windows->sync();
    EXPECT_EQ(X11Windows::menuShownBy(*x, getpid()), false);
}

TEST_F(X11Probes, AnotherProcessCoveringTheScreenDoesNotCount) {
    const auto own = windows->window(10, 10, 200, 200);
    // ready carries the child's window id to the parent. done keeps the child, and its connection,
    // alive until the parent has finished asking.
    int ready[2];
    int done[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(done), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // A separate client process owning a screen-sized window.
        xcb_connection_t* c = xcb_connect(server->display().c_str(), nullptr);
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
        const xcb_window_t w = xcb_generate_id(c);
        xcb_create_window(c, XCB_COPY_FROM_PARENT, w, screen->root, 0, 0, 1512, 982, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
        xcb_map_window(c, w);
        // Round trip, so the window exists and is mapped before its id is sent.
        free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
        uint32_t id = w;
        (void)!write(ready[1], &id, sizeof id);
        char byte;
        (void)!read(done[0], &byte, 1);
        xcb_disconnect(c);
        _exit(0);
    }
    uint32_t foreign = 0;
    // Blocks until the child has written its 4-byte window id.
    ASSERT_EQ(read(ready[0], &foreign, sizeof foreign), static_cast<ssize_t>(sizeof foreign));
    EXPECT_EQ(X11Windows::windowPID(*x, foreign), child);
    setRootWindows({own, foreign});
    windows->activate(own);
    // The screen-sized window belongs to the child, so it does not complete the coverage of this
    // process's small active window.
    EXPECT_FALSE(fullscreen()) << "the covering window belongs to another process";
    windows->activate(foreign);
    // With the child's window active, its own process covers the screen.
    EXPECT_TRUE(fullscreen());
    (void)!write(done[1], "x", 1);
    int status = 0;
    // Once done is written, the child disconnects and exits; waitpid reaps it.
    waitpid(child, &status, 0);
    for (int fd : {ready[0], ready[1], done[0], done[1]}) {
        close(fd);
    }
}

TEST_F(X11Probes, ReadsTheAppIdFromWMClassThenFlatpak) {
    const auto window = windows->window(0, 0, 10, 10);
    TempDir proc;
    proc.write(std::to_string(getpid()) + "/cgroup",
               "0::/user.slice/user-1000.slice/user@1000.service/app.slice/"
               "app-flatpak-com.valvesoftware.Steam-48213.scope\n");
    // Without WM_CLASS, the id comes from the flatpak scope in the cgroup line, minus its trailing
    // -number.
    EXPECT_EQ(X11Windows::appID(*x, window, proc.path()),
              std::optional<std::string>{"com.valvesoftware.Steam"});
    // With no readable cgroup and no WM_CLASS, there is no id.
    EXPECT_EQ(X11Windows::appID(*x, window, "/nonexistent"), std::nullopt);
    // Once WM_CLASS is set, it wins over the cgroup, and its second string, the class, is the id.
    windows->setString(window, "WM_CLASS", std::string_view("Navigator\0steam\0", 16));
    EXPECT_EQ(X11Windows::appID(*x, window, proc.path()), std::optional<std::string>{"steam"});
}

TEST_F(X11Probes, MonitorsFallBackToTheScreen) {
    const auto all = X11Windows::monitors(*x);
    ASSERT_FALSE(all.empty());
    // For no display, the bounds are the whole 1512x982 screen at the origin.
    EXPECT_EQ(X11Windows::displayBounds(*x, std::nullopt), (ScreenRect{0, 0, 1512, 982}));
}

TEST_F(X11Probes, IdleTimeFallsWhenInputArrives) {
    double before = 0;
    // Wait for some idle time to build up; only the order of the readings is checked.
    for (int i = 0; i < 200 && before < 0.3; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        before = IdleProbe::idleSeconds(x.get());
    }
    ASSERT_GE(before, 0.3);
    // Two moves to different spots make sure the pointer really moves, which is the input that
    // resets the server's idle time.
    const std::string command = "DISPLAY=" + server->display() + " xdotool mousemove 10 10 mousemove 20 20";
    ASSERT_EQ(std::system(command.c_str()), 0);
    EXPECT_LT(IdleProbe::idleSeconds(x.get()), before);
    // A null connection reads as zero idle time.
    EXPECT_EQ(IdleProbe::idleSeconds(nullptr), 0.0);
}

TEST(X11WithoutExtensions, ProbesFallBackAndTheConnectionSurvives) {
    if (!XvfbServer::installed()) {
        GTEST_SKIP() << "Xvfb is not installed";
    }
    // A server of its own without the screen saver, X-Resource and RandR extensions, so each probe
    // must take its fallback.
    XvfbServer server("1024x768x24", {"MIT-SCREEN-SAVER", "X-Resource", "RANDR"});
    ASSERT_FALSE(server.display().empty()) << server.failure();
    const auto x = X11Connection::open(server.display().c_str());
    ASSERT_NE(x, nullptr);
    const xcb_window_t window = xcb_generate_id(x->raw());
    xcb_create_window(x->raw(), XCB_COPY_FROM_PARENT, window, x->root(), 0, 0, 1024, 768, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
    xcb_map_window(x->raw(), window);
    // No sync is needed: the probes' requests come later on the same connection, and X handles one
    // connection's requests in order.
    const std::uint32_t pid = static_cast<std::uint32_t>(getpid());
    xcb_change_property(x->raw(), XCB_PROP_MODE_REPLACE, window, x->atom("_NET_WM_PID"), XCB_ATOM_CARDINAL,
                        32, 1, &pid);
    xcb_change_property(x->raw(), XCB_PROP_MODE_REPLACE, x->root(), x->atom("_NET_CLIENT_LIST_STACKING"),
                        XCB_ATOM_WINDOW, 32, 1, &window);
    xcb_change_property(x->raw(), XCB_PROP_MODE_REPLACE, x->root(), x->atom("_NET_ACTIVE_WINDOW"),
                        XCB_ATOM_WINDOW, 32, 1, &window);

    // Without the screen saver extension there is no X idle reading, and idleSeconds gives 0.
    EXPECT_EQ(IdleProbe::x11IdleSeconds(x.get()), std::nullopt);
    EXPECT_EQ(IdleProbe::idleSeconds(x.get()), 0.0);
    // Without X-Resource, the owner comes from the _NET_WM_PID property set above.
    EXPECT_EQ(X11Windows::windowPID(*x, window), std::optional<std::int32_t>{getpid()}) << "from _NET_WM_PID";
    const auto all = X11Windows::monitors(*x);
    // Without RandR, the one monitor is the whole 1024x768 screen.
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all.front().bounds, (ScreenRect{0, 0, 1024, 768}));
    EXPECT_TRUE(FullscreenProbe::isFrontmostFullscreen(x.get(), std::nullopt));
    EXPECT_FALSE(x->broken()) << "a request of a missing extension closes the connection";
}

TEST(X11Pure, ParsesWMClassAndFlatpakUnits) {
    struct ClassCase {
        std::string_view value;
        std::optional<std::string> expected;
    };
    // The class is the second string. It is found even without its final NUL, while an instance
    // alone, a string with no NUL, or an empty class yields none.
    for (const auto& c : std::vector<ClassCase>{{std::string_view("Navigator\0Firefox\0", 18), "Firefox"},
                                                {std::string_view("discord\0discord", 15), "discord"},
                                                {std::string_view("only-instance\0", 14), std::nullopt},
                                                {"no-terminator", std::nullopt},
                                                {std::string_view("\0\0", 2), std::nullopt}}) {
        EXPECT_EQ(X11Windows::classFromWMClass(c.value), c.expected);
    }
    struct CgroupCase {
        std::string_view text;
        std::optional<std::string> expected;
    };
    // The id lies between "app-flatpak-" and a dash plus decimal digits before ".scope", and a
    // path below the scope still counts. An empty id, a non-numeric tail, a .service unit, another
    // prefix and empty text all give none.
    for (const auto& c : std::vector<CgroupCase>{
             {"0::/user.slice/app.slice/app-flatpak-com.discordapp.Discord-1234.scope\n",
              "com.discordapp.Discord"},
             {"0::/user.slice/app.slice/app-flatpak-org.telegram.desktop-99.scope/sub\n",
              "org.telegram.desktop"},
             {"0::/user.slice/app.slice/app-gnome-org.gnome.Terminal-1234.scope\n", std::nullopt},
             {"0::/user.slice/app.slice/app-flatpak-.scope\n", std::nullopt},
             {"0::/user.slice/app.slice/app-flatpak-com.x.Y-12ab.scope\n", std::nullopt},
             {"0::/user.slice/app.slice/app-flatpak-com.x.Y-5.service\n", std::nullopt},
             {"", std::nullopt}}) {
        EXPECT_EQ(X11Windows::flatpakIDFromCgroup(c.text), c.expected) << c.text;
    }
}

TEST(X11Pure, NoServerGivesNoConnection) {
    // When open cannot connect, it returns null rather than a connection object.
    EXPECT_EQ(X11Connection::open(""), nullptr);
    EXPECT_EQ(X11Connection::open(":987654"), nullptr);
}

} // namespace
