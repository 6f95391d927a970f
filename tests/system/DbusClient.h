#pragma once

// A connection of the test's own to a private bus, for tests that speak GLib's D-Bus (kept out of
// DbusDaemon.h, which tests without GLib and Qt's `signals` keyword include).

#include "DbusDaemon.h"

#include <gio/gio.h>

namespace wrenlings::testing {

// Null when it fails; the caller unrefs it.
inline GDBusConnection* connectTo(const DbusDaemon& bus) {
    return g_dbus_connection_new_for_address_sync(
        bus.address().c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
}

} // namespace wrenlings::testing
