/*
 * Turns the login manager's D-Bus signals into callbacks: PrepareForSleep becomes willSleep or
 * didWake, and this session's Active property turning false becomes resignedActive. State is
 * shared between the watcher and the worker's closure, so it lives on while the worker thread
 * still holds it. On the worker, run connects, subscribes, fulfils the ready promise whether or
 * not a bus was reached, then runs the loop until stopped. After the loop it unsubscribes and
 * drains the context.
 */
#include "system/LogindSessionWatcher.h"

#include "system/GLibLoop.h"

#include <gio/gio.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>

namespace wrenlings {

namespace {
// The bus name, object path and interface names of the login manager's D-Bus API.
constexpr const char* loginName = "org.freedesktop.login1";
constexpr const char* loginPath = "/org/freedesktop/login1";
constexpr const char* managerInterface = "org.freedesktop.login1.Manager";
constexpr const char* sessionInterface = "org.freedesktop.login1.Session";
} // namespace

// The options and callbacks are filled in by the constructor before the worker starts and are only
// read afterwards.
struct LogindSessionWatcher::State {
    Options options;
    std::function<void()> willSleep;
    std::function<void()> resignedActive;
    std::function<void()> didWake;
    GLibThread worker;

    // PrepareForSleep carries one boolean: true just before sleep and false after waking. A
    // payload of any other type leaves starting FALSE and counts as a wake.
    static void onSleep(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                        GVariant* parameters, gpointer data) {
        gboolean starting = FALSE;
        if (g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)"))) {
            g_variant_get(parameters, "(b)", &starting);
        }
        auto* state = static_cast<State*>(data);
        if (const auto& callback = starting ? state->willSleep : state->didWake) {
            callback();
        }
    }

    // PropertiesChanged carries the interface, the changed values and the invalidated names. Only
    // Active changing to false on the session interface calls resignedActive. active starts TRUE,
    // so a missing key cannot fire it.
    static void onProperties(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                             GVariant* parameters, gpointer data) {
        if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sa{sv}as)"))) {
            return;
        }
        const gchar* interface = nullptr;
        GVariant* changed = nullptr;
        // &s borrows the interface name from parameters, @a{sv} hands back a new reference that is
        // released just below, and the invalidated list is skipped by passing nullptr.
        g_variant_get(parameters, "(&s@a{sv}@as)", &interface, &changed, nullptr);
        gboolean active = TRUE;
        const bool hasActive = g_variant_lookup(changed, "Active", "b", &active);
        g_variant_unref(changed);
        auto* state = static_cast<State*>(data);
        if (g_strcmp0(interface, sessionInterface) == 0 && hasActive && !active && state->resignedActive) {
            state->resignedActive();
        }
    }

    // An explicit path wins. Next, the login manager is asked for this process's session, with a
    // 1000 ms timeout that stop can cancel. An empty or failed reply falls back to XDG_SESSION_ID,
    // escaped. With neither, the result is nullopt and no session signal is subscribed.
    std::optional<std::string> sessionPath(GDBusConnection* bus) {
        if (options.sessionPath) {
            return options.sessionPath;
        }
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_sync(
            bus, loginName, loginPath, managerInterface, "GetSessionByPID",
            g_variant_new("(u)", static_cast<guint32>(getpid())), G_VARIANT_TYPE("(o)"),
            G_DBUS_CALL_FLAGS_NONE, 1000, worker.cancellable, &error);
        if (reply != nullptr) {
            const gchar* path = nullptr;
            // The &o path is borrowed from reply, so it is copied into result before the reply is
            // released.
            g_variant_get(reply, "(&o)", &path);
            std::string result = path != nullptr ? path : "";
            g_variant_unref(reply);
            if (!result.empty()) {
                return result;
            }
        }
        g_clear_error(&error);
        const char* id = std::getenv("XDG_SESSION_ID");
        if (id != nullptr && *id != '\0') {
            return sessionObjectPath(id);
        }
        return std::nullopt;
    }

    // The watcher thread: connect, subscribe, report readiness, then run until stopped.
    void run(const std::shared_ptr<std::promise<void>>& ready) {
        // Making the worker's context the thread default makes the subscriptions below deliver
        // their signals on the worker's loop.
        g_main_context_push_thread_default(worker.context);
        GError* error = nullptr;
        GDBusConnection* bus = nullptr;
        // An explicit address is dialled as an authenticating client registered on a message bus;
        // otherwise the process's shared system bus connection is used.
        if (options.busAddress) {
            bus = g_dbus_connection_new_for_address_sync(
                options.busAddress->c_str(),
                static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                  G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                nullptr, worker.cancellable, &error);
        } else {
            bus = g_bus_get_sync(G_BUS_TYPE_SYSTEM, worker.cancellable, &error);
        }
        guint sleepID = 0;
        guint sessionID = 0;
        if (bus == nullptr) {
            // A failure caused by cancellation, such as stop arriving during the connect, is not
            // logged.
            if (options.log && !g_cancellable_is_cancelled(worker.cancellable)) {
                options.log(
                    std::string("system: no system bus; sleep does not end the distracting-app count: ") +
                    (error != nullptr ? error->message : "unknown error"));
            }
            g_clear_error(&error);
        } else {
            // this is passed as user data; the worker closure's shared pointer keeps State alive
            // while the subscription can fire.
            sleepID = g_dbus_connection_signal_subscribe(bus, loginName, managerInterface, "PrepareForSleep",
                                                         loginPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                                         &State::onSleep, this, nullptr);
            if (const auto path = sessionPath(bus)) {
                sessionID = g_dbus_connection_signal_subscribe(
                    bus, loginName, "org.freedesktop.DBus.Properties", "PropertiesChanged", path->c_str(),
                    sessionInterface, G_DBUS_SIGNAL_FLAGS_NONE, &State::onProperties, this, nullptr);
            }
            // The match rules reach the bus before anyone is told the watcher listens.
            GVariant* ping = g_dbus_connection_call_sync(
                bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetId",
                nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, 1000, worker.cancellable, nullptr);
            if (ping != nullptr) {
                g_variant_unref(ping);
            }
        }
        // ready is fulfilled on every path, including a failed connect, so nobody waiting on it is
        // left hanging.
        ready->set_value();
        if (bus != nullptr) {
            g_main_loop_run(worker.loop);
            // Subscriptions are removed before the bus reference is dropped, so no callback is
            // dispatched into State afterwards.
            if (sleepID != 0) {
                g_dbus_connection_signal_unsubscribe(bus, sleepID);
            }
            if (sessionID != 0) {
                g_dbus_connection_signal_unsubscribe(bus, sessionID);
            }
            g_object_unref(bus);
        }
        // Runs whatever is still pending on the context without blocking, until nothing is left,
        // before the context is released from this thread.
        while (g_main_context_iteration(worker.context, FALSE)) {
        }
        g_main_context_pop_thread_default(worker.context);
    }
};

LogindSessionWatcher::LogindSessionWatcher(Options options, std::function<void()> willSleep,
                                           std::function<void()> resignedActive,
                                           std::function<void()> didWake)
    : state(std::make_shared<State>()) {
    state->options = std::move(options);
    state->willSleep = std::move(willSleep);
    state->resignedActive = std::move(resignedActive);
    state->didWake = std::move(didWake);
}

LogindSessionWatcher::~LogindSessionWatcher() {
    stop();
}

// A second start is ignored while the thread is joinable; the closure holds state by shared
// pointer.
void LogindSessionWatcher::start() {
    if (!state->worker.thread.joinable()) {
        state->worker.start([s = state](const auto& ready) { s->run(ready); });
    }
}

void LogindSessionWatcher::stop() {
    state->worker.stop();
}

// Letters are kept, and digits are kept except in first place; every other byte becomes an
// underscore and two lowercase hex digits. So "c2" stays "c2", "2" becomes "_32" and "a-b" becomes
// "a_2db". An empty id yields a lone underscore.
std::string LogindSessionWatcher::sessionObjectPath(std::string_view sessionID) {
    std::string path = "/org/freedesktop/login1/session/";
    if (sessionID.empty()) {
        return path + "_";
    }
    for (std::size_t i = 0; i < sessionID.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(sessionID[i]);
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        const bool digit = c >= '0' && c <= '9';
        if (letter || (digit && i > 0)) {
            path.push_back(static_cast<char>(c));
        } else {
            char escaped[4];
            // Four bytes fit the underscore, two hex digits and the terminator, since c never
            // exceeds 0xff.
            std::snprintf(escaped, sizeof escaped, "_%02x", c);
            path += escaped;
        }
    }
    return path;
}

} // namespace wrenlings
