/*
 * Reads the seconds since the last input from the X screensaver extension or, without X11, from
 * Mutter's idle monitor on the session bus; every reading passes through `sanitized`.
 * `idleSeconds` turns an absent reading into 0, while the GNOME variants keep it absent so a
 * caller can tell no answer from zero.
 */
#include "system/IdleProbe.h"

#include "system/SessionBus.h"

#include <gio/gio.h>
#include <xcb/screensaver.h>

#include <cmath>
#include <cstdlib>

namespace wrenlings {

double IdleProbe::sanitized(double seconds) {
    // For example, NaN or -3 becomes 0, and 12.5 stays 12.5.
    return std::isfinite(seconds) && seconds >= 0 ? seconds : 0;
}

std::optional<double> IdleProbe::x11IdleSeconds(X11Connection* x) {
    if (x == nullptr || !x->has(xcb_screensaver_id)) {
        return std::nullopt;
    }
    // A failed request gives a null reply; a reply that arrives is released with free.
    xcb_screensaver_query_info_reply_t* info =
        xcb_screensaver_query_info_reply(x->raw(), xcb_screensaver_query_info(x->raw(), x->root()), nullptr);
    if (info == nullptr) {
        return std::nullopt;
    }
    // Milliseconds to seconds: 1500 becomes 1.5.
    const double seconds = static_cast<double>(info->ms_since_user_input) / 1000.0;
    std::free(info);
    return sanitized(seconds);
}

double IdleProbe::idleSeconds(X11Connection* x) {
    return x11IdleSeconds(x).value_or(0);
}

double IdleProbe::idleSeconds() {
    return idleSeconds(X11Connection::shared().get());
}

std::optional<double> IdleProbe::gnomeIdleSeconds(GDBusConnection* sessionBus) {
    if (sessionBus == nullptr) {
        return std::nullopt;
    }
    // NO_AUTO_START and a 200 ms timeout; any error or a reply of another type gives absent.
    GVariant* reply = g_dbus_connection_call_sync(
        sessionBus, "org.gnome.Mutter.IdleMonitor", "/org/gnome/Mutter/IdleMonitor/Core",
        "org.gnome.Mutter.IdleMonitor", "GetIdletime", nullptr, G_VARIANT_TYPE("(t)"),
        G_DBUS_CALL_FLAGS_NO_AUTO_START, 200, nullptr, nullptr);
    if (reply == nullptr) {
        return std::nullopt;
    }
    guint64 milliseconds = 0;
    g_variant_get(reply, "(t)", &milliseconds);
    g_variant_unref(reply);
    return sanitized(static_cast<double>(milliseconds) / 1000.0);
}

std::optional<double> IdleProbe::gnomeIdleSeconds() {
    // Never start a bus just to ask: without one there is nobody to answer.
    if (!SessionBus::available()) {
        return std::nullopt;
    }
    // Returns the shared session connection with a new reference, released after this single call.
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (bus == nullptr) {
        return std::nullopt;
    }
    const auto seconds = gnomeIdleSeconds(bus);
    g_object_unref(bus);
    return seconds;
}

} // namespace wrenlings
