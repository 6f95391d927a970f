/*
 * Drives LiveFrontmostObserver against the X server of the XvfbTest fixture and a private D-Bus
 * daemon, checking which window class it reports as current and how many minutes the current
 * stretch has lasted. The fixture's options give the observer a clock that reads the atomic `now`,
 * so a test moves time by storing into it before changing the focus. The log option appends under
 * a mutex because lines may come from the watcher's thread. Focus and sleep changes land
 * asynchronously, so checks on them go through `eventually`. The last two suites call the
 * observer's entry points directly or with no server at all.
 */
#include "system/LiveFrontmostObserver.h"

#include "DbusClient.h"
#include "X11Fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <gio/gio.h>
#include <mutex>
#include <thread>

using namespace wrenlings;
using wrenlings::testing::DbusDaemon;
using wrenlings::testing::XvfbTest;

namespace {

// Reference point for every stretch here: minutes are seconds after it divided by 60.
const Date t0 = Date{800'000'000};

class FrontmostObserver : public XvfbTest {
  protected:
    LiveFrontmostObserver::Options options() {
        LiveFrontmostObserver::Options o;
        o.display = server->display();
        // A negative `now` yields a default Date rather than one built from it; the tests only
        // store offsets from t0.
        o.clock = [this] { return now.load() >= 0 ? Date{now.load()} : Date{}; };
        o.log = [this](std::string_view line) {
            std::lock_guard guard(linesMutex);
            lines.emplace_back(line);
        };
        // Points the observer at the private daemon, so the sleep test can emit the login
        // manager's signals to it.
        o.systemBusAddress = bus.address();
        o.sessionPath = "/org/freedesktop/login1/session/c1";
        return o;
    }

    // The watcher applies changes on its own thread; wait for the expected state, never for a duration.
    static bool eventually(const std::function<bool()>& condition) {
        // Polls up to 500 times at 10 ms, about five seconds in all, before giving up.
        for (int i = 0; i < 500; ++i) {
            if (condition()) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    // Atomic because the observer's thread calls the clock while the test stores new times.
    std::atomic<double> now{t0.sinceReference};
    DbusDaemon bus;
    std::mutex linesMutex;
    std::vector<std::string> lines;
};

TEST_F(FrontmostObserver, ReadsTheActiveAppAtStartAndFollowsChanges) {
    const auto chat = windows->window(0, 0, 100, 100);
    windows->setClass(chat, "discord", "discord");
    const auto editor = windows->window(0, 0, 100, 100);
    windows->setClass(editor, "gedit", "Gedit");
    windows->publish({chat, editor}, chat);

    LiveFrontmostObserver observer(options());
    observer.start();
    EXPECT_EQ(observer.snapshot().current, std::optional<std::string>{"discord"});
    // The stretch on chat began at start, t0: 750 s later gives 750 / 60 = 12.5 minutes.
    EXPECT_DOUBLE_EQ(observer.minutes(t0.adding(750)), 12.5);

    now = t0.adding(60).sinceReference;
    windows->activate(editor);
    ASSERT_TRUE(
        eventually([&] { return observer.snapshot().current == std::optional<std::string>{"Gedit"}; }));
    // The editor ends the stretch, so nothing is counted whatever time is asked about.
    EXPECT_EQ(observer.minutes(t0.adding(750)), 0.0);

    now = t0.adding(120).sinceReference;
    windows->activate(chat);
    ASSERT_TRUE(
        eventually([&] { return observer.snapshot().current == std::optional<std::string>{"discord"}; }));
    // Chat regained focus at t0 + 120, so the new stretch counts from there: (750 − 120) / 60 =
    // 10.5.
    EXPECT_DOUBLE_EQ(observer.minutes(t0.adding(750)), 10.5);
    observer.stop();
    // A second stop has to be harmless.
    observer.stop();
    // Nothing failed along the way, so nothing should have been logged.
    EXPECT_TRUE(lines.empty());
}

TEST_F(FrontmostObserver, TheLoginManagersSleepSignalEndsTheStretchAndSleepAndWakeReachTheApp) {
    const auto game = windows->window(0, 0, 100, 100);
    windows->setClass(game, "steam", "Steam");
    windows->publish({game}, game);
    std::atomic<int> sleeps{0};
    std::atomic<int> wakes{0};
    auto o = options();
    o.onSleep = [&] { ++sleeps; };
    o.onWake = [&] { ++wakes; };
    LiveFrontmostObserver observer(o);
    observer.start();
    // 600 s since start is 10 minutes, confirming the stretch is running before the sleep signal.
    ASSERT_DOUBLE_EQ(observer.minutes(t0.adding(600)), 10.0);

    GDBusConnection* login = connectTo(bus);
    ASSERT_NE(login, nullptr);
    // Takes the login manager's well-known name on the private bus, so the signals below come from
    // that name's owner.
    GVariant* owned = g_dbus_connection_call_sync(login, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "RequestName",
                                                  g_variant_new("(su)", "org.freedesktop.login1", 0u),
                                                  nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    ASSERT_NE(owned, nullptr);
    g_variant_unref(owned);
    g_dbus_connection_emit_signal(login, nullptr, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                                  "PrepareForSleep", g_variant_new("(b)", TRUE), nullptr);
    // Flushes so the signal has left the connection before polling begins.
    g_dbus_connection_flush_sync(login, nullptr, nullptr);
    // PrepareForSleep with true ends the stretch and calls onSleep once; onWake waits for the
    // matching false.
    EXPECT_TRUE(eventually([&] { return observer.minutes(t0.adding(600)) == 0.0; }));
    EXPECT_TRUE(eventually([&] { return sleeps == 1; }));
    EXPECT_EQ(wakes, 0);
    g_dbus_connection_emit_signal(login, nullptr, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                                  "PrepareForSleep", g_variant_new("(b)", FALSE), nullptr);
    g_dbus_connection_flush_sync(login, nullptr, nullptr);
    EXPECT_TRUE(eventually([&] { return wakes == 1; }));
    EXPECT_EQ(sleeps, 1);
    observer.stop();
    g_object_unref(login);
}

TEST_F(FrontmostObserver, SleepAndSessionSwitchEndTheStretch) {
    const auto game = windows->window(0, 0, 100, 100);
    windows->setClass(game, "steam", "Steam");
    windows->publish({game}, game);
    LiveFrontmostObserver observer(options());
    observer.start();
    // willSleep is the same ending called directly, with no bus involved.
    observer.willSleep();
    EXPECT_EQ(observer.minutes(t0.adding(600)), 0.0);
    // An idle reading of 2 s at t0 + 300 starts a fresh stretch there: (600 − 300) / 60 = 5
    // minutes.
    observer.observeIdle(2, t0.adding(300));
    EXPECT_DOUBLE_EQ(observer.minutes(t0.adding(600)), 5.0);
    // Switching away from the session ends the stretch just as sleep does.
    observer.sessionResignedActive();
    EXPECT_EQ(observer.minutes(t0.adding(600)), 0.0);
    observer.stop();
}

TEST_F(FrontmostObserver, RestartsAfterStop) {
    const auto game = windows->window(0, 0, 100, 100);
    windows->setClass(game, "steam", "Steam");
    const auto other = windows->window(0, 0, 100, 100);
    windows->setClass(other, "term", "XTerm");
    // The other window is active at first, so the reading can only become Steam through events
    // seen after the restart.
    windows->publish({game, other}, other);
    LiveFrontmostObserver observer(options());
    observer.start();
    // Starting twice must leave nothing running once the single stop below has run.
    observer.start();
    observer.stop();
    EXPECT_FALSE(observer.isStarted());
    observer.start();
    EXPECT_TRUE(observer.isStarted());
    windows->activate(game);
    ASSERT_TRUE(
        eventually([&] { return observer.snapshot().current == std::optional<std::string>{"Steam"}; }));
    observer.stop();
}

TEST_F(FrontmostObserver, ALostDisplayIsLoggedAndKeepsTheLastReading) {
    const auto game = windows->window(0, 0, 100, 100);
    windows->setClass(game, "steam", "Steam");
    windows->publish({game}, game);
    LiveFrontmostObserver observer(options());
    observer.start();
    // Destroying the X server cuts the observer's connection while it is running.
    server.reset();
    const auto logged = [&] {
        std::lock_guard guard(linesMutex);
        return std::ranges::count(lines, "system: lost the X11 display; distracting apps are not counted") ==
               1;
    };
    EXPECT_TRUE(eventually(logged));
    // The last reading before the loss is kept rather than cleared.
    EXPECT_EQ(observer.snapshot().current, std::optional<std::string>{"Steam"});
    observer.stop();
}

TEST(FrontmostObserverWithNativeWindows, AnX11WindowComesFirstAndANativeOneCountsWhileX11HasNone) {
    // Default-constructed with no display, so readings come only from the calls below.
    LiveFrontmostObserver observer;
    EXPECT_EQ(observer.source(), ReadingSource::None);
    observer.activated("XTerm", t0);
    // Kept aside while X11 names a window of its own.
    observer.nativeActivated("org.telegram.desktop", ReadingSource::WlrForeignToplevel, t0.adding(10));
    EXPECT_EQ(observer.snapshot().current, std::optional<std::string>{"XTerm"});
    EXPECT_EQ(observer.source(), ReadingSource::X11);

    // A native window took the focus: X11 reads none, the compositor's window counts from then on.
    observer.activated(std::nullopt, t0.adding(20));
    EXPECT_EQ(observer.snapshot().current, std::optional<std::string>{"org.telegram.desktop"});
    EXPECT_EQ(observer.source(), ReadingSource::WlrForeignToplevel);
    observer.nativeActivated("org.telegram.desktop", ReadingSource::WlrForeignToplevel, t0.adding(50));
    // The native stretch began at t0 + 20 when it took over, and repeating it at t0 + 50 does not
    // restart it: (80 − 20) / 60 = 1 minute.
    EXPECT_DOUBLE_EQ(observer.minutes(t0.adding(80)), 1.0);

    // Once X11 names a window again, it outranks the native reading.
    observer.activated("Steam", t0.adding(90));
    EXPECT_EQ(observer.snapshot().current, std::optional<std::string>{"Steam"});
    EXPECT_EQ(observer.source(), ReadingSource::X11);
}

TEST(FrontmostObserverWithoutDisplay, TracksNothingAndLogsOnce) {
    std::vector<std::string> lines;
    LiveFrontmostObserver::Options options;
    // A display with no server and a socket path that does not exist, so both connections fail.
    options.display = ":987654";
    options.systemBusAddress = "unix:path=/nonexistent/bus";
    std::mutex mutex;
    options.log = [&](std::string_view line) {
        std::lock_guard guard(mutex);
        lines.emplace_back(line);
    };
    LiveFrontmostObserver observer(options);
    observer.start();
    observer.stop();
    observer.start();
    EXPECT_EQ(observer.snapshot().current, std::nullopt);
    EXPECT_EQ(observer.minutes(Date{1e9}), 0.0);
    // One line for the display and one for the bus, however often it starts.
    EXPECT_EQ(lines.size(), 2u);
    observer.stop();
}

} // namespace
