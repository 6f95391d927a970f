/*
 * Tests LogindSessionWatcher against a private dbus-daemon on which FakeLogin takes the login
 * manager's name and emits PrepareForSleep and PropertiesChanged signals. The watcher takes a bus
 * address, an optional session object path and a log function, plus sleep, resign and optional
 * wake callbacks. It calls them on its own thread, so tests end each batch with a sleep signal and
 * wait for its count, relying on the bus to keep one sender's signals in order. Other tests cover
 * how session ids become object paths, the XDG_SESSION_ID fallback, a missing bus and a bus that
 * accepts the connection but never answers.
 */
#include "system/LogindSessionWatcher.h"

#include "DbusDaemon.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <gio/gio.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <mutex>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace wrenlings;
using wrenlings::testing::DbusDaemon;

namespace {

// Per the cases, a leading digit becomes an underscore plus its byte in two hex digits, later
// digits stay, a hyphen becomes _2d, and an empty id becomes a lone underscore.
TEST(LogindSessionWatcher, SessionPathsAreEscapedLikeTheLoginManagersObjects) {
    struct Case {
        std::string_view id;
        const char* path;
    };
    for (const auto& c :
         {Case{"c7", "/org/freedesktop/login1/session/c7"}, Case{"2", "/org/freedesktop/login1/session/_32"},
          Case{"12", "/org/freedesktop/login1/session/_312"},
          Case{"a-b", "/org/freedesktop/login1/session/a_2db"},
          Case{"", "/org/freedesktop/login1/session/_"}}) {
        EXPECT_EQ(LogindSessionWatcher::sessionObjectPath(c.id), c.path) << c.id;
    }
}

// Plays the login manager on a private bus.
class FakeLogin {
  public:
    explicit FakeLogin(const std::string& address) {
        // Connects as an authenticated client of a message bus; on failure `bus` stays null, which
        // each test asserts against before use.
        bus = g_dbus_connection_new_for_address_sync(
            address.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        if (bus != nullptr) {
            // Asks for the name with no flags; the reply is only freed.
            GVariant* reply = g_dbus_connection_call_sync(
                bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                g_variant_new("(su)", "org.freedesktop.login1", 0u), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000,
                nullptr, nullptr);
            if (reply != nullptr) {
                g_variant_unref(reply);
            }
        }
    }
    ~FakeLogin() {
        if (bus != nullptr) {
            g_object_unref(bus);
        }
    }
    // True announces going to sleep, false announces waking.
    void prepareForSleep(bool starting) {
        emit("/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForSleep",
             g_variant_new("(b)", starting));
    }
    // Sends the interface name, a dictionary holding only Active, and an empty invalidated list.
    // The interface argument lets a test send the same change for an interface other than a
    // session's.
    void sessionActive(const char* path, bool active,
                       const char* interface = "org.freedesktop.login1.Session") {
        GVariantBuilder changed;
        g_variant_builder_init(&changed, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&changed, "{sv}", "Active", g_variant_new_boolean(active));
        emit(path, "org.freedesktop.DBus.Properties", "PropertiesChanged",
             g_variant_new("(sa{sv}as)", interface, &changed, nullptr));
    }
    void emit(const char* path, const char* interface, const char* name, GVariant* parameters) {
        g_dbus_connection_emit_signal(bus, nullptr, path, interface, name, parameters, nullptr);
        // Flushing before return keeps the signals on the wire in the order the test emits them.
        g_dbus_connection_flush_sync(bus, nullptr, nullptr);
    }
    GDBusConnection* bus = nullptr;
};

class Watcher : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!DbusDaemon::installed()) {
            GTEST_SKIP() << "dbus-daemon is not installed";
        }
    }
    // Signals arrive on the watcher's thread; a final sleep signal marks the end of what was sent.
    void waitForSleeps(int count) {
        // Gives up after about five seconds; the assertions that follow then report what did
        // arrive.
        for (int i = 0; i < 500 && sleeps.load() < count; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    // Atomic because the watcher's thread increments them while the test reads.
    std::atomic<int> sleeps{0};
    std::atomic<int> resigns{0};
};

TEST_F(Watcher, SleepAndSessionSwitchArriveAsCallbacks) {
    DbusDaemon daemon;
    FakeLogin login(daemon.address());
    ASSERT_NE(login.bus, nullptr);
    const char* session = "/org/freedesktop/login1/session/c7";
    LogindSessionWatcher watcher(
        {daemon.address(), std::string(session), {}}, [&] { ++sleeps; }, [&] { ++resigns; });
    watcher.start();

    login.prepareForSleep(false); // waking up is not a reason to end the stretch
    // A session turning active is not a reason to resign.
    login.sessionActive(session, true);
    login.sessionActive("/org/freedesktop/login1/session/c8", false); // another session
    // Same path but a different interface, so the watcher has to ignore it.
    login.sessionActive(session, false, "org.freedesktop.login1.User");
    // Only this change counts as the session resigning.
    login.sessionActive(session, false);
    login.prepareForSleep(true);
    waitForSleeps(1);
    EXPECT_EQ(sleeps.load(), 1);
    EXPECT_EQ(resigns.load(), 1);

    watcher.stop();
    // Sent after stop; the 50 ms wait gives a late delivery the chance to show up.
    login.prepareForSleep(true);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(sleeps.load(), 1) << "nothing arrives after stop";
}

TEST_F(Watcher, WakingUpArrivesAfterTheSleepItEnds) {
    DbusDaemon daemon;
    FakeLogin login(daemon.address());
    ASSERT_NE(login.bus, nullptr);
    std::mutex mutex;
    std::vector<std::string> order;
    const auto note = [&](const char* what) {
        std::lock_guard lock(mutex);
        order.emplace_back(what);
    };
    LogindSessionWatcher watcher(
        {daemon.address(), std::string("/org/freedesktop/login1/session/c7"), {}},
        [&] {
            note("sleep");
            ++sleeps;
        },
        [&] { note("resign"); }, [&] { note("wake"); });
    watcher.start();

    login.prepareForSleep(true);
    login.prepareForSleep(false);
    login.prepareForSleep(true); // marks the end of what was sent
    waitForSleeps(2);
    watcher.stop();
    std::lock_guard lock(mutex);
    // The wake sits between the two sleeps, in the order the signals were sent.
    EXPECT_EQ(order, (std::vector<std::string>{"sleep", "wake", "sleep"}));
}

TEST_F(Watcher, CallbacksLeftEmptyAreNotCalled) {
    DbusDaemon daemon;
    FakeLogin login(daemon.address());
    ASSERT_NE(login.bus, nullptr);
    const char* session = "/org/freedesktop/login1/session/c7";
    // The resign callback is empty, so the session going inactive must pass without a call.
    LogindSessionWatcher watcher({daemon.address(), std::string(session), {}}, [&] { ++sleeps; }, {});
    watcher.start();
    login.prepareForSleep(false);
    login.sessionActive(session, false);
    login.prepareForSleep(true);
    waitForSleeps(1);
    watcher.stop();
    EXPECT_EQ(sleeps.load(), 1);
}

TEST_F(Watcher, SessionFromTheEnvironmentWhenTheManagerCannotSay) {
    DbusDaemon daemon;
    FakeLogin login(daemon.address());
    ASSERT_NE(login.bus, nullptr);
    // The variable is saved here and put back after start, so other tests see it unchanged.
    const char* saved = std::getenv("XDG_SESSION_ID");
    const std::string savedValue = saved ? saved : "";
    setenv("XDG_SESSION_ID", "3", 1);
    LogindSessionWatcher watcher(
        {daemon.address(), std::nullopt, {}}, [&] { ++sleeps; }, [&] { ++resigns; });
    // XDG_SESSION_ID is restored right after this, so the watcher must read it while starting.
    watcher.start();
    if (saved) {
        setenv("XDG_SESSION_ID", savedValue.c_str(), 1);
    } else {
        unsetenv("XDG_SESSION_ID");
    }
    // Id 3 escapes to _33 by the rule checked above; FakeLogin exports no objects to ask, so this
    // path can only come from the environment.
    login.sessionActive("/org/freedesktop/login1/session/_33", false);
    login.prepareForSleep(true);
    waitForSleeps(1);
    EXPECT_EQ(resigns.load(), 1);
    watcher.stop();
}

TEST(WatcherWithoutBus, LogsAndStops) {
    std::vector<std::string> lines;
    LogindSessionWatcher watcher(
        {"unix:path=/nonexistent/bus", std::nullopt,
         [&](std::string_view line) { lines.emplace_back(line); }},
        [] {}, [] {});
    watcher.start();
    watcher.stop();
    watcher.stop();
    // One line for the missing bus; neither stop adds another.
    EXPECT_EQ(lines.size(), 1u);
}

TEST(WatcherWithSilentBus, NeitherStartNorStopWaitsForItForEver) {
    // A socket that takes the connection and never says a word, like a bus that has hung.
    wrenlings::testing::TempDir dir;
    const auto path = dir.path() / "bus";
    // The socket listens but never accepts: connections wait in the backlog, so connecting
    // succeeds yet nothing is ever read or written.
    const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Strictly less leaves room for the terminating NUL that strcpy copies.
    ASSERT_LT(path.native().size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, path.c_str());
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 4), 0);

    std::vector<std::string> lines;
    // On the heap and driven from a detached thread, so a hang in start or stop cannot block the
    // test; if it never finishes it is leaked instead of deleted.
    auto* watcher = new LogindSessionWatcher(
        {"unix:path=" + path.string(), std::nullopt,
         [&](std::string_view line) { lines.emplace_back(line); }},
        [] {}, [] {});
    auto finished = std::make_shared<std::promise<void>>();
    std::thread([watcher, finished] {
        watcher->start();
        watcher->stop();
        finished->set_value();
    }).detach();
    // Twenty seconds bounds the whole start and stop before the test fails.
    if (finished->get_future().wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        close(listener);
        FAIL() << "the watcher waits for a bus that never answers"; // the watcher is left behind
    }
    delete watcher;
    close(listener);
    EXPECT_TRUE(lines.empty()) << "a connection given up at stop is not a missing bus";
}

} // namespace
