#include "system/GnomeInhibitProbe.h"

#include "system/SessionBus.h"

#include <gio/gio.h>

namespace wrenlings {

namespace {
// GsmInhibitorFlag: the session is not to be marked idle.
constexpr guint32 inhibitIdle = 8;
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
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.gnome.SessionManager", "/org/gnome/SessionManager", "org.gnome.SessionManager",
        "IsInhibited", g_variant_new("(u)", inhibitIdle), G_VARIANT_TYPE("(b)"),
        G_DBUS_CALL_FLAGS_NO_AUTO_START, 200, nullptr, &error);
    if (reply == nullptr) {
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
    if (absent_) {
        return std::nullopt;
    }
    if (!connected_) {
        connected_ = true;
        if (busAddress_) {
            bus_ = g_dbus_connection_new_for_address_sync(
                busAddress_->c_str(),
                static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                  G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                nullptr, nullptr, nullptr);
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
    return std::nullopt;
}

} // namespace wrenlings
