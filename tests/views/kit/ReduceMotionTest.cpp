// GLib's headers use `signals` as a name, which Qt defines as a macro: this test includes no Qt header.
#include "WrenlingsUI/views/kit/ReduceMotion.h"

#include <gtest/gtest.h>

#include <gio/gio.h>

#include <cstdlib>

namespace wrenlings {
namespace {

TEST(ReduceMotion, OnlyAnExplicitNoToAnimationsReducesMotion) {
    EXPECT_FALSE(ReduceMotion::fromEnableAnimations(std::nullopt)) << "no setting: motion stays on";
    EXPECT_FALSE(ReduceMotion::fromEnableAnimations(true));
    EXPECT_TRUE(ReduceMotion::fromEnableAnimations(false));
}

TEST(ReduceMotion, FollowsGnomesEnableAnimations) {
    // An in-memory settings backend, so that the user's own settings are neither read nor changed.
    setenv("GSETTINGS_BACKEND", "memory", 1);
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    GSettingsSchema* schema =
        source ? g_settings_schema_source_lookup(source, "org.gnome.desktop.interface", TRUE) : nullptr;
    if (schema == nullptr) {
        EXPECT_FALSE(ReduceMotion::gnomeAnimationsEnabled());
        EXPECT_FALSE(ReduceMotion::system());
        GTEST_SKIP() << "GNOME's interface schema is not installed";
    }
    GSettings* settings = g_settings_new_full(schema, nullptr, nullptr);
    EXPECT_EQ(ReduceMotion::gnomeAnimationsEnabled(), true);
    EXPECT_FALSE(ReduceMotion::system());
    g_settings_set_boolean(settings, "enable-animations", FALSE);
    EXPECT_EQ(ReduceMotion::gnomeAnimationsEnabled(), false);
    EXPECT_TRUE(ReduceMotion::system());
    g_settings_reset(settings, "enable-animations");
    g_object_unref(settings);
    g_settings_schema_unref(schema);
}

} // namespace
} // namespace wrenlings
