#pragma once

#include <gio/gio.h>
#include <glib.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <thread>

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

// A watcher thread with a GLib main context of its own, the loop it runs and a cancellable for the blocking
// calls it makes before the loop.
struct GLibThread {
    GMainContext* context = nullptr;
    GMainLoop* loop = nullptr;
    GCancellable* cancellable = nullptr;
    std::thread thread;

    // Runs `body` on the new thread and waits until it says it is ready, at most `wait` (a bus that accepts
    // a connection and never answers must not hold up the caller); whether it said so in time.
    bool start(std::function<void(const std::shared_ptr<std::promise<void>>&)> body,
               std::chrono::milliseconds wait = std::chrono::seconds(2)) {
        context = g_main_context_new();
        loop = g_main_loop_new(context, FALSE);
        cancellable = g_cancellable_new();
        auto ready = std::make_shared<std::promise<void>>();
        auto future = ready->get_future();
        thread = std::thread([body = std::move(body), ready] { body(ready); });
        return future.wait_for(wait) == std::future_status::ready;
    }

    // Ends a call still waiting, then the loop, and joins the thread.
    void stop() {
        if (!thread.joinable()) {
            return;
        }
        g_cancellable_cancel(cancellable);
        quitLoopFromAnyThread(loop, context);
        thread.join();
        g_main_loop_unref(loop);
        g_main_context_unref(context);
        g_object_unref(cancellable);
        loop = nullptr;
        context = nullptr;
        cancellable = nullptr;
    }
};

} // namespace wrenlings
