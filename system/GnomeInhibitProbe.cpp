/*
 * Two ways to learn about GNOME session manager idle inhibitors over D-Bus. GnomeInhibitProbe
 * connects on its first `idleInhibited` call, keeps that connection for its lifetime and asks
 * IsInhibited with the idle flag on each call, giving up for good once the bus reports that no one
 * owns the name. GnomeInhibitWatch runs a GLibThread whose body connects on the thread's own
 * context, checks that the manager's name has an owner, subscribes to InhibitorAdded and
 * InhibitorRemoved and runs the loop until `stop`. The thread's lambda holds its own copy of the
 * shared State, so the State stays alive while the thread runs.
 */
#include "system/GnomeInhibitProbe.h"

#include "system/GLibLoop.h"
#include "system/SessionBus.h"

#include <gio/gio.h>

#include <atomic>

namespace wrenlings {

namespace {
// GsmInhibitorFlag: the session is not to be marked idle.
constexpr guint32 inhibitIdle = 8;
constexpr const char* managerName = "org.gnome.SessionManager";
constexpr const char* managerPath = "/org/gnome/SessionManager";

// With an address, opens a new private connection as a message-bus client; without one, looks up
// the session bus address and calls itself once with it. The caller owns the returned connection;
// errors are dropped and give null.
GDBusConnection* sessionBus(const std::optional<std::string>& address, GCancellable* cancellable) {
    if (address) {
        return g_dbus_connection_new_for_address_sync(
            address->c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, cancellable, nullptr);
    }
    // Never start a bus just to ask: without one there is nobody to answer.
    if (!SessionBus::available()) {
        return nullptr;
    }
    GError* error = nullptr;
    // The cancellable lets `stop` interrupt this lookup and the connection attempt.
    gchar* found = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, cancellable, &error);
    g_clear_error(&error);
    if (found == nullptr) {
        return nullptr;
    }
    const std::optional<std::string> own(found);
    g_free(found);
    return sessionBus(own, cancellable);
}
} // namespace

GnomeInhibitProbe::GnomeInhibitProbe(std::optional<std::string> busAddress)
    : busAddress_(std::move(busAddress)) {}

GnomeInhibitProbe::~GnomeInhibitProbe() {
    if (bus_ != nullptr) {
        g_object_unref(bus_);
    }
}

GnomeInhibitProbe::Answer GnomeInhibitProbe::ask(GDBusConnection* bus) {
    if (bus == nullptr) {
        return Answer::absent;
    }
    GError* error = nullptr;
    // NO_AUTO_START keeps a missing manager from being launched just to answer; the timeout is 200
    // ms.
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.gnome.SessionManager", "/org/gnome/SessionManager", "org.gnome.SessionManager",
        "IsInhibited", g_variant_new("(u)", inhibitIdle), G_VARIANT_TYPE("(b)"),
        G_DBUS_CALL_FLAGS_NO_AUTO_START, 200, nullptr, &error);
    if (reply == nullptr) {
        // Only "no such name" replies mean nobody is there; a timeout or any other error is
        // `silent`, and the next call asks again.
        const bool nobody = g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
                            g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER);
        g_clear_error(&error);
        return nobody ? Answer::absent : Answer::silent;
    }
    gboolean inhibited = FALSE;
    g_variant_get(reply, "(b)", &inhibited);
    g_variant_unref(reply);
    return inhibited ? Answer::yes : Answer::no;
}

std::optional<bool> GnomeInhibitProbe::idleInhibited() {
    // `absent_` is sticky: once the manager is known to be missing, no further calls are made.
    if (absent_) {
        return std::nullopt;
    }
    if (!connected_) {
        // Set before the attempt, so a failed connection is not retried; `bus_` stays null, `ask`
        // answers absent, and that sets `absent_`.
        connected_ = true;
        if (busAddress_) {
            bus_ = sessionBus(busAddress_, nullptr);
        } else if (SessionBus::available()) {
            // Never start a bus just to ask: without one there is nobody to answer.
            bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        }
    }
    switch (ask(bus_)) {
    case Answer::yes:
        return true;
    case Answer::no:
        return false;
    case Answer::absent:
        absent_ = true;
        return std::nullopt;
    case Answer::silent:
        return std::nullopt;
    }
    // Reached only for a value outside the enumeration.
    return std::nullopt;
}

struct GnomeInhibitWatch::State {
    std::optional<std::string> busAddress;
    std::function<void()> onChange;
    GLibThread worker;
    std::atomic<bool> watching{false};

    // Runs on the watch thread for every InhibitorAdded or InhibitorRemoved signal and passes no
    // details; the listener reads the state again itself.
    static void onSignal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
                         gpointer data) {
        auto* state = static_cast<State*>(data);
        if (state->onChange) {
            state->onChange();
        }
    }

    void run(const std::shared_ptr<std::promise<void>>& ready) {
        // Making the worker's context the thread default makes the connection and its signal
        // callbacks dispatch on the loop run below.
        g_main_context_push_thread_default(worker.context);
        GDBusConnection* bus = sessionBus(busAddress, worker.cancellable);
        bool present = false;
        if (bus != nullptr) {
            // A failed, cancelled or timed-out NameHasOwner call (one second) leaves `has` false,
            // so nothing is watched.
            GVariant* reply = g_dbus_connection_call_sync(
                bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                g_variant_new("(s)", managerName), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 1000,
                worker.cancellable, nullptr);
            gboolean has = FALSE;
            if (reply != nullptr) {
                g_variant_get(reply, "(b)", &has);
                g_variant_unref(reply);
            }
            present = has != FALSE;
        }
        guint subscriptions[2]{};
        if (present) {
            // From the session manager only, and only these: its other signals say nothing of inhibitors.
            const char* members[2]{"InhibitorAdded", "InhibitorRemoved"};
            for (int i = 0; i < 2; ++i) {
                // Both the sender and the interface must be the session manager's name.
                subscriptions[i] = g_dbus_connection_signal_subscribe(
                    bus, managerName, managerName, members[i], managerPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                    &State::onSignal, this, nullptr);
            }
            // The match rule reaches the bus before anyone is told the watch listens.
            GVariant* ping = g_dbus_connection_call_sync(
                bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetId",
                nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, 1000, worker.cancellable, nullptr);
            if (ping != nullptr) {
                g_variant_unref(ping);
            }
            // Set before `ready` is fulfilled, so `start` already sees it when its wait returns.
            watching = true;
        }
        // Fulfilled on every path, including when there is no bus, so `start` does not wait out
        // the full two seconds.
        ready->set_value();
        if (present) {
            g_main_loop_run(worker.loop);
            // Subscriptions are removed only after the loop ends, and before the connection is
            // released.
            for (const guint subscription : subscriptions) {
                g_dbus_connection_signal_unsubscribe(bus, subscription);
            }
        }
        if (bus != nullptr) {
            g_object_unref(bus);
        }
        // Dispatches whatever is still pending on the context, such as the quit source, before the
        // context is popped.
        while (g_main_context_iteration(worker.context, FALSE)) {
        }
        g_main_context_pop_thread_default(worker.context);
    }
};

GnomeInhibitWatch::GnomeInhibitWatch(std::optional<std::string> busAddress, std::function<void()> onChange)
    : state(std::make_shared<State>()) {
    state->busAddress = std::move(busAddress);
    state->onChange = std::move(onChange);
}

GnomeInhibitWatch::~GnomeInhibitWatch() {
    stop();
}

void GnomeInhibitWatch::start() {
    if (state->worker.thread.joinable()) {
        return;
    }
    // If the body answered in time without watching, `stop` joins a thread that is already ending.
    // If it did not answer in time, the thread keeps running and may still begin watching.
    if (state->worker.start([s = state](const auto& ready) { s->run(ready); }) && !state->watching) {
        // Nothing to follow: the thread has ended or is about to.
        stop();
    }
}

void GnomeInhibitWatch::stop() {
    // Does nothing for a worker that was never started or has already been stopped, since its
    // thread is not joinable.
    state->worker.stop();
    state->watching = false;
}

bool GnomeInhibitWatch::watching() const {
    return state->watching;
}

} // namespace wrenlings
