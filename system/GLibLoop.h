#pragma once

#include <glib.h>

namespace wrenlings {

// Ends a GLib main loop that runs on another thread. Safe from any thread; a loop that has not started
// running yet ends as soon as it does.
inline void quitLoopFromAnyThread(GMainLoop* loop, GMainContext* context) {
    GSource* quit = g_idle_source_new();
    g_source_set_callback(
        quit,
        [](gpointer data) {
            g_main_loop_quit(static_cast<GMainLoop*>(data));
            return G_SOURCE_REMOVE;
        },
        loop, nullptr);
    g_source_attach(quit, context);
    g_source_unref(quit);
}

} // namespace wrenlings
