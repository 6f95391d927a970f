// GLib's headers use `signals` as a name, which Qt defines as a macro: this file includes no Qt header.
#include "ReduceMotion.h"

#include <gio/gio.h>

namespace wrenlings::ReduceMotion {

std::optional<bool> gnomeAnimationsEnabled() {
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    if (source == nullptr)
        return std::nullopt;
    // Looked up first: creating settings for a missing schema aborts the process.
    GSettingsSchema* schema = g_settings_schema_source_lookup(source, "org.gnome.desktop.interface", TRUE);
    if (schema == nullptr)
        return std::nullopt;
    std::optional<bool> result;
    if (g_settings_schema_has_key(schema, "enable-animations")) {
        GSettings* settings = g_settings_new_full(schema, nullptr, nullptr);
        result = g_settings_get_boolean(settings, "enable-animations") != FALSE;
        g_object_unref(settings);
    }
    g_settings_schema_unref(schema);
    return result;
}

bool fromEnableAnimations(std::optional<bool> enableAnimations) {
    return enableAnimations.has_value() && !*enableAnimations;
}

bool system() {
    return fromEnableAnimations(gnomeAnimationsEnabled());
}

} // namespace wrenlings::ReduceMotion
