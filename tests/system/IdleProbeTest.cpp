/*
 * Tests the idle probe in two ways: how it cleans raw readings, and how it asks GNOME's Mutter
 * idle monitor over a private D-Bus daemon. FakeIdleMonitor runs its own GLib main loop on a
 * separate thread. It registers a GetIdletime method that answers a fixed number of milliseconds
 * and requests the monitor's well-known name. Its constructor returns only after that setup, and
 * its destructor quits the loop and joins the thread. The bus test first expects no answer while
 * nobody owns the name, then expects the monitor's milliseconds converted to seconds.
 */
#include "system/IdleProbe.h"

#include "DbusDaemon.h"

#include <gtest/gtest.h>

#include <gio/gio.h>

#include <atomic>
#include <future>
#include <limits>
#include <thread>

using namespace wrenlings;
using wrenlings::testing::DbusDaemon;

namespace {

TEST(IdleProbe, SanitizesReadings) {
    struct Case {
        double reading;
        double expected;
    };
    // A positive reading passes through unchanged; zero, negatives, NaN and both infinities are
    // all expected to come back as exactly 0.
    for (const auto& c :
         {Case{12.5, 12.5}, Case{0, 0}, Case{-1, 0}, Case{std::numeric_limits<double>::quiet_NaN(), 0},
          Case{std::numeric_limits<double>::infinity(), 0},
          Case{-std::numeric_limits<double>::infinity(), 0}}) {
        EXPECT_EQ(IdleProbe::sanitized(c.reading), c.expected) << c.reading;
    }
    // Without a bus, idleSeconds falls back to 0 while gnomeIdleSeconds reports "no answer" as
    // nullopt.
    EXPECT_EQ(IdleProbe::idleSeconds(nullptr), 0.0);
    EXPECT_EQ(IdleProbe::gnomeIdleSeconds(nullptr), std::nullopt);
}

// Each call opens a new connection that authenticates as a client and registers with the bus
// daemon, so it gets its own unique name; with no GError out-parameter, a failure shows only as
// nullptr.
GDBusConnection* connect(const std::string& address) {
    return g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
}

// GNOME's idle monitor on a private bus, answering a fixed idle time from its own thread.
class FakeIdleMonitor {
  public:
    FakeIdleMonitor(const std::string& address, guint64 milliseconds) : milliseconds(milliseconds) {
        // Captured by reference, which holds only because the constructor blocks on its future
        // until the thread has called set_value.
        std::promise<void> ready;
        thread = std::thread([this, address, &ready] {
            // A private context made thread-default before connecting, so the connection's method
            // calls are dispatched by this thread's loop and not by the global default context.
            GMainContext* context = g_main_context_new();
            g_main_context_push_thread_default(context);
            loop = g_main_loop_new(context, FALSE);
            GDBusConnection* bus = connect(address);
            GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(
                "<node><interface name='org.gnome.Mutter.IdleMonitor'>"
                "<method name='GetIdletime'><arg type='t' direction='out'/></method>"
                "</interface></node>",
                nullptr);
            // Static because the registration keeps a pointer to it; the handler ignores the
            // call's arguments and answers with the milliseconds of the object passed as user
            // data.
            static const GDBusInterfaceVTable vtable{
                [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
                   GDBusMethodInvocation* invocation, gpointer self) {
                    g_dbus_method_invocation_return_value(
                        invocation, g_variant_new("(t)", static_cast<FakeIdleMonitor*>(self)->milliseconds));
                },
                nullptr,
                nullptr,
                {}};
            g_dbus_connection_register_object(bus, "/org/gnome/Mutter/IdleMonitor/Core", node->interfaces[0],
                                              &vtable, this, nullptr, nullptr);
            // Requests the name with flags 0 and discards the reply; if the request fails, clients
            // simply get no answer.
            GVariant* owned = g_dbus_connection_call_sync(
                bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                g_variant_new("(su)", "org.gnome.Mutter.IdleMonitor", 0u), nullptr, G_DBUS_CALL_FLAGS_NONE,
                5000, nullptr, nullptr);
            if (owned != nullptr) {
                g_variant_unref(owned);
            }
            // Set only after registering and requesting the name, so a probe made right after
            // construction already reaches the monitor.
            ready.set_value();
            g_main_loop_run(loop);
            g_dbus_node_info_unref(node);
            g_object_unref(bus);
            g_main_loop_unref(loop);
            g_main_context_pop_thread_default(context);
            g_main_context_unref(context);
        });
        ready.get_future().wait();
    }
    ~FakeIdleMonitor() {
        // loop was assigned on the thread before ready was set, and the constructor waited for
        // that, so it is non-null here.
        g_main_loop_quit(loop);
        thread.join();
    }

    guint64 milliseconds;
    GMainLoop* loop = nullptr;
    std::thread thread;
};

TEST(IdleProbe, AsksGnomesIdleMonitorWithoutX11) {
    if (!DbusDaemon::installed()) {
        GTEST_SKIP() << "dbus-daemon is not installed";
    }
    DbusDaemon daemon;
    GDBusConnection* bus = connect(daemon.address());
    ASSERT_NE(bus, nullptr);
    // No process owns the monitor's name yet, so the call fails and the probe yields nullopt.
    EXPECT_EQ(IdleProbe::gnomeIdleSeconds(bus), std::nullopt) << "nobody answers yet";
    {
        // 42'250 ms is expected back as 42.25 s, so the probe divides the monitor's milliseconds
        // by 1000.
        FakeIdleMonitor monitor(daemon.address(), 42'250);
        EXPECT_EQ(IdleProbe::gnomeIdleSeconds(bus), std::optional<double>{42.25});
    }
    g_object_unref(bus);
}

} // namespace
