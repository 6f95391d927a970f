#include "system/MotionProbe.h"

#include <gio/gio.h>

namespace wrenlings::MotionProbe {

std::optional<bool> reduceMotion() {
    // Looked up first: GSettings aborts the process for a schema that is not installed.
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    if (!source)
        return std::nullopt;
    GSettingsSchema* schema = g_settings_schema_source_lookup(source, "org.gnome.desktop.interface", TRUE);
    if (!schema)
        return std::nullopt;
    const bool known = g_settings_schema_has_key(schema, "enable-animations");
    g_settings_schema_unref(schema);
    if (!known)
        return std::nullopt;
    GSettings* settings = g_settings_new("org.gnome.desktop.interface");
    const bool animations = g_settings_get_boolean(settings, "enable-animations");
    g_object_unref(settings);
    return !animations;
}

} // namespace wrenlings::MotionProbe
