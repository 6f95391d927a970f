/*
 * Watches a Wayland compositor on a background thread for idle time and for the active window with
 * its place. start resolves the socket and creates an eventfd used as a stop signal. It then runs
 * setUp on a watcher thread and waits up to connectTimeout for the outcome; once connected, the
 * thread stays in run, dispatching events. The listeners update the shared State under its lock
 * and call windowsChanged with the lock released, so observers learn of changes while the const
 * getters read the same State. stop signals the eventfd, joins the thread and only then destroys
 * the proxies and disconnects.
 */
#include "system/WaylandProbes.h"

#include "system/WaylandSocket.h"

#include "ext-idle-notify-v1-client-protocol.h"
#include "idle-client-protocol.h"
#include "plasma-window-management-client-protocol.h"
#include "wlr-foreign-toplevel-management-unstable-v1-client-protocol.h"
#include "xdg-output-unstable-v1-client-protocol.h"

#include <wayland-client.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <future>
#include <list>

namespace wrenlings {

namespace {

// Versions the listeners below are written for; a newer compositor is bound at these.
constexpr std::uint32_t seatVersion = 1;
constexpr std::uint32_t extIdleVersion = 1;
constexpr std::uint32_t kdeIdleVersion = 1;
constexpr std::uint32_t wlrToplevelVersion = 2;
constexpr std::uint32_t plasmaVersion = 10;
// Version 2 brings wl_output's done and scale events; name and description are version 4, so the
// listener leaves them null.
constexpr std::uint32_t outputVersion = 2;
constexpr std::uint32_t xdgOutputVersion = 2;

} // namespace

// Everything the watcher thread and the caller's getters share. The proxies are touched only by
// the watcher thread, and by disconnect once that thread has been joined.
struct WaylandProbes::State {
    // A monitor of the compositor: its name and logical bounds from xdg-output, else what wl_output says.
    struct Output {
        // The back pointer lets a listener reach the shared lock and windowsChanged; global is the
        // registry name removeOutput matches on.
        State* state = nullptr;
        std::uint32_t global = 0;
        wl_output* proxy = nullptr;
        zxdg_output_v1* xdg = nullptr;
        std::string name;
        std::optional<ScreenRect> logical;
        std::int32_t x = 0;
        std::int32_t y = 0;
        std::int32_t width = 0;
        std::int32_t height = 0;
        std::int32_t scale = 1;

        // Prefers the xdg-output logical bounds. Otherwise it divides the current mode by the
        // scale, treating a non-positive scale as 1, and keeps the geometry position undivided: a
        // 3840x2160 mode at scale 2 gives 1920x1080. With no size known, only the name is given.
        WindowPlace::Output described() const {
            if (logical) {
                return {name, logical};
            }
            if (width > 0 && height > 0) {
                const double by = scale > 0 ? scale : 1;
                return {name, ScreenRect{double(x), double(y), width / by, height / by}};
            }
            return {name, std::nullopt};
        }
    };

    // proxy is untyped because it holds either a wlr toplevel handle or a plasma window. outputs
    // holds the wl_output pointers from output_enter, matched against Output::proxy. frame is set
    // only by plasma geometry.
    struct Window {
        State* state = nullptr;
        void* proxy = nullptr;
        std::string appID;
        bool active = false;
        bool fullscreen = false;
        std::vector<wl_output*> outputs;
        std::optional<ScreenRect> frame;
        // The wlr protocol sends changes in a batch ending with `done`.
        bool pendingActive = false;
        bool pendingFullscreen = false;
    };

    // Copied from the options in start before the watcher thread exists, so the thread reads them
    // without the lock.
    std::function<Date()> clock;
    double idleTimeout = 5;
    std::function<void(std::optional<std::string>, ReadingSource)> onActiveChanged;
    std::function<void()> onWindowChanged;

    wl_display* display = nullptr;
    wl_registry* registry = nullptr;
    wl_seat* seat = nullptr;
    ext_idle_notifier_v1* extIdle = nullptr;
    ext_idle_notification_v1* extNotice = nullptr;
    org_kde_kwin_idle* kdeIdle = nullptr;
    org_kde_kwin_idle_timeout* kdeNotice = nullptr;
    zwlr_foreign_toplevel_manager_v1* wlrManager = nullptr;
    org_kde_plasma_window_management* plasma = nullptr;
    zxdg_output_manager_v1* xdgOutputs = nullptr;
    // The window list is bound once the outputs are, so that it can tell which ones a window is on.
    std::uint32_t wlrGlobal = 0;
    // While true, windowsChanged reports nothing and a wlr window-list global only records its
    // name; setUp clears it under the lock after its round trips.
    bool settingUp = true;

    // Mutable so the const getters can lock it.
    mutable std::mutex lock;
    ReadingSource idleSource = ReadingSource::None;
    ReadingSource windowSource = ReadingSource::None;
    // When the idle notice arrived; empty while the user is active or no notice has come.
    std::optional<Date> idleSince;
    // Lists, because listener data pointers refer to their elements, which must stay put as others
    // are added or removed.
    std::list<Window> windows;
    std::list<Output> outputs;
    // The first reading is reported even when no window is active, so the source is known.
    std::optional<std::optional<std::string>> reportedActive;
    std::optional<ActiveWindow> reportedWindow;

    // The caller holds the lock. It takes the first window marked active and maps its outputs, in
    // the order entered, to described bounds. An output not in the list is skipped, and with no
    // active window a default ActiveWindow is returned.
    ActiveWindow activeLocked() const {
        for (const auto& window : windows) {
            if (window.active) {
                ActiveWindow active{applicationID(window.appID), window.fullscreen, {}};
                active.place.frame = window.frame;
                for (const wl_output* proxy : window.outputs) {
                    for (const auto& output : outputs) {
                        if (output.proxy == proxy) {
                            active.place.outputs.push_back(output.described());
                        }
                    }
                }
                return active;
            }
        }
        return ActiveWindow{};
    }

    // Tells the observers what changed about the active window; called with the lock released.
    void windowsChanged() {
        std::optional<std::string> active;
        ReadingSource source = ReadingSource::None;
        bool appChanged = false;
        bool windowChanged = false;
        {
            std::lock_guard guard(lock);
            if (settingUp) {
                return; // the first reading is taken once the setup is done
            }
            auto reading = activeLocked();
            // Where a window is matters only while it is full screen; a window dragged about is no news.
            if (!reading.fullscreen) {
                reading.place = {};
            }
            active = reading.appID;
            // The first reading always counts as an application change, even with no active
            // window. onWindowChanged needs an earlier reading, so the first reading never fires
            // it.
            appChanged = !reportedActive || *reportedActive != active;
            windowChanged = reportedWindow && *reportedWindow != reading;
            reportedActive = active;
            reportedWindow = std::move(reading);
            source = windowSource;
        }
        if (appChanged && onActiveChanged) {
            onActiveChanged(std::move(active), source);
        }
        if (windowChanged && onWindowChanged) {
            onWindowChanged();
        }
    }

    void addOutput(wl_registry* registry, std::uint32_t name, std::uint32_t version);
    void describeOutput(Output& output);

    // Called for every global removal. A name that is not an output matches nothing, but observers
    // are still asked, which reports only when the reading differs.
    void removeOutput(std::uint32_t global) {
        {
            std::lock_guard guard(lock);
            for (auto it = outputs.begin(); it != outputs.end(); ++it) {
                if (it->global != global) {
                    continue;
                }
                for (auto& window : windows) {
                    // The pointer leaves every window's list before the proxy is destroyed, so
                    // activeLocked never compares against a freed output.
                    std::erase(window.outputs, it->proxy);
                }
                if (it->xdg != nullptr) {
                    zxdg_output_v1_destroy(it->xdg);
                }
                wl_output_destroy(it->proxy);
                outputs.erase(it);
                // The erase invalidated it, and a registry name is unique.
                break;
            }
        }
        windowsChanged();
    }

    void idled() {
        // The clock is read before locking, so it never runs under the lock.
        const Date at = clock();
        std::lock_guard guard(lock);
        idleSince = at;
    }

    void resumed() {
        std::lock_guard guard(lock);
        idleSince.reset();
    }

    // Erases the Window itself, so any pointer a listener holds to it is dangling once this
    // returns.
    void removeWindow(void* proxy) {
        {
            std::lock_guard guard(lock);
            windows.remove_if([proxy](const Window& window) { return window.proxy == proxy; });
        }
        windowsChanged();
    }

    // Safe to repeat: the null display makes the second call a no-op.
    void disconnect() {
        if (display == nullptr) {
            return;
        }
        destroyProxies();
        wl_display_disconnect(display);
        display = nullptr;
    }

    // Runs without the lock because it is called only when no watcher thread is dispatching.
    // Windows are destroyed through the generic proxy call because their type varies. Child
    // objects go before the globals that made them, and the registry goes last.
    void destroyProxies() {
        for (auto& window : windows) {
            if (window.proxy != nullptr) {
                wl_proxy_destroy(static_cast<wl_proxy*>(window.proxy));
            }
        }
        windows.clear();
        for (auto& output : outputs) {
            if (output.xdg != nullptr) {
                zxdg_output_v1_destroy(output.xdg);
            }
            wl_output_destroy(output.proxy);
        }
        outputs.clear();
        if (xdgOutputs != nullptr) {
            zxdg_output_manager_v1_destroy(xdgOutputs);
        }
        if (extNotice != nullptr) {
            ext_idle_notification_v1_destroy(extNotice);
        }
        if (extIdle != nullptr) {
            ext_idle_notifier_v1_destroy(extIdle);
        }
        if (kdeNotice != nullptr) {
            org_kde_kwin_idle_timeout_release(kdeNotice);
        }
        if (kdeIdle != nullptr) {
            org_kde_kwin_idle_destroy(kdeIdle);
        }
        if (wlrManager != nullptr) {
            zwlr_foreign_toplevel_manager_v1_destroy(wlrManager);
        }
        if (plasma != nullptr) {
            org_kde_plasma_window_management_destroy(plasma);
        }
        if (seat != nullptr) {
            wl_seat_destroy(seat);
        }
        if (registry != nullptr) {
            wl_registry_destroy(registry);
        }
        extNotice = nullptr;
        extIdle = nullptr;
        kdeNotice = nullptr;
        kdeIdle = nullptr;
        wlrManager = nullptr;
        plasma = nullptr;
        xdgOutputs = nullptr;
        seat = nullptr;
        registry = nullptr;
    }
};

namespace {

using State = WaylandProbes::State;

State::Window* windowOf(void* data) {
    return static_cast<State::Window*>(data);
}

// ext_idle_notification_v1 and org_kde_kwin_idle_timeout: "idle after the timeout", then "resumed".
const ext_idle_notification_v1_listener extNoticeListener{
    [](void* data, ext_idle_notification_v1*) { static_cast<State*>(data)->idled(); },
    [](void* data, ext_idle_notification_v1*) { static_cast<State*>(data)->resumed(); },
};

const org_kde_kwin_idle_timeout_listener kdeNoticeListener{
    [](void* data, org_kde_kwin_idle_timeout*) { static_cast<State*>(data)->idled(); },
    [](void* data, org_kde_kwin_idle_timeout*) { static_cast<State*>(data)->resumed(); },
};

// zwlr_foreign_toplevel_handle_v1: every window, also XWayland ones, with its app id and states.
const zwlr_foreign_toplevel_handle_v1_listener wlrWindowListener{
    [](void*, zwlr_foreign_toplevel_handle_v1*, const char*) {}, // title
    [](void* data, zwlr_foreign_toplevel_handle_v1*, const char* appID) {
        auto* window = windowOf(data);
        std::lock_guard guard(window->state->lock);
        window->appID = appID != nullptr ? appID : "";
    },
    [](void* data, zwlr_foreign_toplevel_handle_v1*, wl_output* output) { // output_enter
        auto* window = windowOf(data);
        std::lock_guard guard(window->state->lock);
        if (std::find(window->outputs.begin(), window->outputs.end(), output) == window->outputs.end()) {
            window->outputs.push_back(output);
        }
    },
    [](void* data, zwlr_foreign_toplevel_handle_v1*, wl_output* output) { // output_leave
        auto* window = windowOf(data);
        std::lock_guard guard(window->state->lock);
        std::erase(window->outputs, output);
    },
    [](void* data, zwlr_foreign_toplevel_handle_v1*, wl_array* states) {
        auto* window = windowOf(data);
        bool active = false;
        bool fullscreen = false;
        // The states arrive as an array of 32-bit values; memcpy reads each without assuming
        // alignment. An 8-byte array holds two states.
        const std::size_t count = states->size / sizeof(std::uint32_t);
        for (std::size_t i = 0; i < count; ++i) {
            std::uint32_t value = 0;
            std::memcpy(&value, static_cast<const char*>(states->data) + i * sizeof value, sizeof value);
            active = active || value == ZWLR_FOREIGN_TOPLEVEL_HANDLE_V1_STATE_ACTIVATED;
            fullscreen = fullscreen || value == ZWLR_FOREIGN_TOPLEVEL_HANDLE_V1_STATE_FULLSCREEN;
        }
        std::lock_guard guard(window->state->lock);
        // Kept pending until done, so a batch is applied whole.
        window->pendingActive = active;
        window->pendingFullscreen = fullscreen;
    },
    [](void* data, zwlr_foreign_toplevel_handle_v1*) {
        auto* window = windowOf(data);
        {
            std::lock_guard guard(window->state->lock);
            // Applies the batch, then notifies outside the lock.
            window->active = window->pendingActive;
            window->fullscreen = window->pendingFullscreen;
        }
        window->state->windowsChanged();
    },
    [](void* data, zwlr_foreign_toplevel_handle_v1*) {
        auto* window = windowOf(data);
        // The proxy is read first because removeWindow frees the Window that data points to.
        auto* proxy = static_cast<zwlr_foreign_toplevel_handle_v1*>(window->proxy);
        window->state->removeWindow(proxy);
        zwlr_foreign_toplevel_handle_v1_destroy(proxy);
    },
};

const zwlr_foreign_toplevel_manager_v1_listener wlrManagerListener{
    [](void* data, zwlr_foreign_toplevel_manager_v1*, zwlr_foreign_toplevel_handle_v1* handle) {
        auto* state = static_cast<State*>(data);
        State::Window* window = nullptr;
        {
            std::lock_guard guard(state->lock);
            window = &state->windows.emplace_back();
            window->state = state;
            window->proxy = handle;
        }
        zwlr_foreign_toplevel_handle_v1_add_listener(handle, &wlrWindowListener, window);
    },
    [](void* data, zwlr_foreign_toplevel_manager_v1* manager) {
        auto* state = static_cast<State*>(data);
        // After finished the manager is destroyed here, and the null pointer keeps destroyProxies
        // from destroying it again.
        zwlr_foreign_toplevel_manager_v1_destroy(manager);
        std::lock_guard guard(state->lock);
        state->wlrManager = nullptr;
    },
};

// org_kde_plasma_window: KWin's windows, with their app id and state flags; no batches.
void plasmaStateChanged(void* data, org_kde_plasma_window*, std::uint32_t flags) {
    // Each flags event replaces both states and notifies at once.
    auto* window = windowOf(data);
    {
        std::lock_guard guard(window->state->lock);
        window->active = (flags & ORG_KDE_PLASMA_WINDOW_MANAGEMENT_STATE_ACTIVE) != 0;
        window->fullscreen = (flags & ORG_KDE_PLASMA_WINDOW_MANAGEMENT_STATE_FULLSCREEN) != 0;
    }
    window->state->windowsChanged();
}

const org_kde_plasma_window_listener plasmaWindowListener{
    [](void*, org_kde_plasma_window*, const char*) {}, // title_changed
    [](void* data, org_kde_plasma_window*, const char* appID) {
        auto* window = windowOf(data);
        {
            std::lock_guard guard(window->state->lock);
            window->appID = appID != nullptr ? appID : "";
        }
        window->state->windowsChanged();
    },
    plasmaStateChanged,
    [](void*, org_kde_plasma_window*, std::int32_t) {}, // virtual_desktop_changed
    [](void*, org_kde_plasma_window*, const char*) {},  // themed_icon_name_changed
    [](void* data, org_kde_plasma_window*) {            // unmapped
        auto* window = windowOf(data);
        auto* proxy = static_cast<org_kde_plasma_window*>(window->proxy);
        window->state->removeWindow(proxy);
        org_kde_plasma_window_destroy(proxy);
    },
    [](void*, org_kde_plasma_window*) {},                         // initial_state
    [](void*, org_kde_plasma_window*, org_kde_plasma_window*) {}, // parent_window
    [](void* data, org_kde_plasma_window*, std::int32_t x, std::int32_t y, std::uint32_t width,
       std::uint32_t height) { // geometry
        auto* window = windowOf(data);
        {
            std::lock_guard guard(window->state->lock);
            window->frame = ScreenRect{double(x), double(y), double(width), double(height)};
        }
        window->state->windowsChanged();
    },
    [](void*, org_kde_plasma_window*) {},                           // icon_changed
    [](void*, org_kde_plasma_window*, std::uint32_t) {},            // pid_changed
    [](void*, org_kde_plasma_window*, const char*) {},              // virtual_desktop_entered
    [](void*, org_kde_plasma_window*, const char*) {},              // virtual_desktop_left
    [](void*, org_kde_plasma_window*, const char*, const char*) {}, // application_menu
    [](void*, org_kde_plasma_window*, const char*) {},              // activity_entered
    [](void*, org_kde_plasma_window*, const char*) {},              // activity_left
    [](void*, org_kde_plasma_window*, const char*) {},              // resource_name_changed
};

const org_kde_plasma_window_management_listener plasmaListener{
    [](void*, org_kde_plasma_window_management*, std::uint32_t) {}, // show_desktop_changed
    [](void* data, org_kde_plasma_window_management* management, std::uint32_t id) {
        auto* state = static_cast<State*>(data);
        org_kde_plasma_window* proxy = org_kde_plasma_window_management_get_window(management, id);
        // A null proxy is skipped, so no Window is ever left without an object.
        if (proxy == nullptr) {
            return;
        }
        State::Window* window = nullptr;
        {
            std::lock_guard guard(state->lock);
            window = &state->windows.emplace_back();
            window->state = state;
            window->proxy = proxy;
        }
        org_kde_plasma_window_add_listener(proxy, &plasmaWindowListener, window);
    },
    [](void*, org_kde_plasma_window_management*, wl_array*) {},   // stacking_order_changed
    [](void*, org_kde_plasma_window_management*, const char*) {}, // stacking_order_uuid_changed
    [](void*, org_kde_plasma_window_management*, std::uint32_t, const char*) {}, // window_with_uuid
};

const wl_output_listener outputListener{
    [](void* data, wl_output*, std::int32_t x, std::int32_t y, std::int32_t, std::int32_t, std::int32_t,
       const char*, const char*, std::int32_t) { // geometry
        // Only the position is kept; the physical size, make and model are ignored.
        auto* output = static_cast<State::Output*>(data);
        std::lock_guard guard(output->state->lock);
        output->x = x;
        output->y = y;
    },
    [](void* data, wl_output*, std::uint32_t flags, std::int32_t width, std::int32_t height,
       std::int32_t) { // mode
        // Only the current mode sets the size, so a list of other supported modes cannot overwrite
        // it.
        if ((flags & WL_OUTPUT_MODE_CURRENT) == 0) {
            return;
        }
        auto* output = static_cast<State::Output*>(data);
        std::lock_guard guard(output->state->lock);
        output->width = width;
        output->height = height;
    },
    [](void* data, wl_output*) { static_cast<State::Output*>(data)->state->windowsChanged(); }, // done
    [](void* data, wl_output*, std::int32_t scale) {                                            // scale
        auto* output = static_cast<State::Output*>(data);
        std::lock_guard guard(output->state->lock);
        output->scale = scale;
    },
    nullptr, // name (version 4, not bound)
    nullptr, // description (version 4, not bound)
};

// The logical bounds arrive in two events, position and size.
template <class Change> void changeLogical(void* data, Change change) {
    // Starts from the bounds already known, or a zero rectangle, so after the position alone they
    // read {x, y, 0, 0} until the size arrives; done then reports them.
    auto* output = static_cast<State::Output*>(data);
    std::lock_guard guard(output->state->lock);
    auto bounds = output->logical.value_or(ScreenRect{});
    change(bounds);
    output->logical = bounds;
}

const zxdg_output_v1_listener xdgOutputListener{
    [](void* data, zxdg_output_v1*, std::int32_t x, std::int32_t y) { // logical_position
        changeLogical(data, [&](ScreenRect& bounds) {
            bounds.x = x;
            bounds.y = y;
        });
    },
    [](void* data, zxdg_output_v1*, std::int32_t width, std::int32_t height) { // logical_size
        changeLogical(data, [&](ScreenRect& bounds) {
            bounds.width = width;
            bounds.height = height;
        });
    },
    [](void* data, zxdg_output_v1*) { static_cast<State::Output*>(data)->state->windowsChanged(); }, // done
    [](void* data, zxdg_output_v1*, const char* name) {                                              // name
        auto* output = static_cast<State::Output*>(data);
        std::lock_guard guard(output->state->lock);
        output->name = name != nullptr ? name : "";
    },
    [](void*, zxdg_output_v1*, const char*) {}, // description
};

void bindWlrManager(State& state, wl_registry* registry) {
    // The listener goes on at once: the compositor lists the windows right after the bind, and events for
    // an object without one are lost.
    state.wlrManager = static_cast<zwlr_foreign_toplevel_manager_v1*>(wl_registry_bind(
        registry, state.wlrGlobal, &zwlr_foreign_toplevel_manager_v1_interface, wlrToplevelVersion));
    zwlr_foreign_toplevel_manager_v1_add_listener(state.wlrManager, &wlrManagerListener, &state);
}

// Each bind uses the lower of the offered version and the listener's version, so a seat offered at
// version 9 is bound at 1. Every output is bound, while seat, idle and xdg-output managers are
// bound once. Only the first window list offered is used.
const wl_registry_listener registryListener{
    [](void* data, wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t version) {
        auto* state = static_cast<State*>(data);
        const auto bind = [&](const wl_interface* wanted, std::uint32_t highest) {
            return wl_registry_bind(registry, name, wanted, std::min(version, highest));
        };
        const std::string_view offered = interface;
        if (offered == wl_seat_interface.name && state->seat == nullptr) {
            state->seat = static_cast<wl_seat*>(bind(&wl_seat_interface, seatVersion));
        } else if (offered == ext_idle_notifier_v1_interface.name && state->extIdle == nullptr) {
            state->extIdle =
                static_cast<ext_idle_notifier_v1*>(bind(&ext_idle_notifier_v1_interface, extIdleVersion));
        } else if (offered == org_kde_kwin_idle_interface.name && state->kdeIdle == nullptr) {
            state->kdeIdle =
                static_cast<org_kde_kwin_idle*>(bind(&org_kde_kwin_idle_interface, kdeIdleVersion));
        } else if (offered == wl_output_interface.name) {
            state->addOutput(registry, name, version);
        } else if (offered == zxdg_output_manager_v1_interface.name && state->xdgOutputs == nullptr) {
            state->xdgOutputs = static_cast<zxdg_output_manager_v1*>(
                bind(&zxdg_output_manager_v1_interface, xdgOutputVersion));
            for (auto& output : state->outputs) {
                state->describeOutput(output);
            }
        } else if (offered == zwlr_foreign_toplevel_manager_v1_interface.name &&
                   state->windowSource == ReadingSource::None && version >= 2) {
            // Version 1 has no full-screen state. Bound after the first round trip, once the outputs are:
            // a window is said to enter only the outputs this client has bound.
            state->wlrGlobal = name;
            state->windowSource = ReadingSource::WlrForeignToplevel;
            // A global appearing after setup is bound at once, since no later round trip in setUp
            // would bind it.
            if (!state->settingUp) {
                bindWlrManager(*state, registry);
            }
        } else if (offered == org_kde_plasma_window_management_interface.name &&
                   state->windowSource == ReadingSource::None) {
            // Plasma is bound at once, because its windows refer to no outputs.
            state->plasma = static_cast<org_kde_plasma_window_management*>(
                bind(&org_kde_plasma_window_management_interface, plasmaVersion));
            org_kde_plasma_window_management_add_listener(state->plasma, &plasmaListener, state);
            state->windowSource = ReadingSource::PlasmaWindowManagement;
        }
    },
    [](void* data, wl_registry*, std::uint32_t name) { static_cast<State*>(data)->removeOutput(name); },
};

} // namespace

// The Output is added under the lock before its listener is attached, so the listener's pointer
// refers to a list element that stays put.
void State::addOutput(wl_registry* registry, std::uint32_t name, std::uint32_t version) {
    auto* proxy = static_cast<wl_output*>(
        wl_registry_bind(registry, name, &wl_output_interface, std::min(version, outputVersion)));
    Output* output = nullptr;
    {
        std::lock_guard guard(lock);
        output = &outputs.emplace_back();
        output->state = this;
        output->global = name;
        output->proxy = proxy;
    }
    wl_output_add_listener(proxy, &outputListener, output);
    describeOutput(*output);
}

void State::describeOutput(Output& output) {
    // Does nothing without a manager or when the output already has an xdg_output, so the two
    // calls from the registry paths never make two.
    if (xdgOutputs == nullptr || output.xdg != nullptr) {
        return;
    }
    output.xdg = zxdg_output_manager_v1_get_xdg_output(xdgOutputs, output.proxy);
    zxdg_output_v1_add_listener(output.xdg, &xdgOutputListener, &output);
}

namespace {

// unreachable: no socket or display; closed: the connection was lost or a protocol error was
// raised; silent: stopped before an answer, which start also uses on timeout.
enum class Setup { connected, unreachable, closed, silent };
using wayland::Events;

// Waits on the compositor until told to stop, with no deadline.
wayland::Limit until(int stopFd) {
    return wayland::Limit{stopFd, std::nullopt};
}

// Connects, binds what the compositor offers and takes the first readings. What it leaves open is closed
// by the caller.
Setup setUp(State& state, const std::string& path, double idleTimeout, int stopFd) {
    const int fd = wayland::connectSocket(path, until(stopFd));
    if (fd < 0) {
        return Setup::unreachable;
    }
    state.display = wl_display_connect_to_fd(fd); // closes the socket when it fails
    if (state.display == nullptr) {
        return Setup::unreachable;
    }
    const auto failed = [](Events events) {
        return events == Events::stopped ? Setup::silent : Setup::closed;
    };
    state.registry = wl_display_get_registry(state.display);
    wl_registry_add_listener(state.registry, &registryListener, &state);
    if (const auto events = wayland::roundtrip(state.display, until(stopFd)); events != Events::arrived) {
        return failed(events);
    }
    if (state.wlrGlobal != 0) {
        bindWlrManager(state, state.registry);
    }

    const auto timeout = static_cast<std::uint32_t>(std::clamp(idleTimeout, 1.0, 3600.0) * 1000);
    if (state.seat != nullptr && state.extIdle != nullptr) {
        state.extNotice = ext_idle_notifier_v1_get_idle_notification(state.extIdle, timeout, state.seat);
        ext_idle_notification_v1_add_listener(state.extNotice, &extNoticeListener, &state);
        state.idleSource = ReadingSource::ExtIdleNotify;
    } else if (state.seat != nullptr && state.kdeIdle != nullptr) {
        state.kdeNotice = org_kde_kwin_idle_get_idle_timeout(state.kdeIdle, state.seat, timeout);
        org_kde_kwin_idle_timeout_add_listener(state.kdeNotice, &kdeNoticeListener, &state);
        state.idleSource = ReadingSource::KdeIdle;
    }
    // The windows there are now, and their states.
    for (int i = 0; i < 2; ++i) {
        // Two round trips: the first brings the output details and the announced windows, and the
        // second brings the events of the per-window objects created while handling the first.
        if (const auto events = wayland::roundtrip(state.display, until(stopFd)); events != Events::arrived) {
            return failed(events);
        }
    }
    if (wl_display_get_error(state.display) != 0) {
        return Setup::closed;
    }
    {
        std::lock_guard guard(state.lock);
        state.settingUp = false;
    }
    // The first reading is reported here, since windowsChanged ignored every event while settingUp
    // was true.
    if (state.windowSource != ReadingSource::None) {
        state.windowsChanged();
    }
    return Setup::connected;
}

} // namespace

WaylandProbes::WaylandProbes(Options options) : options_(std::move(options)) {
    if (!options_.clock) {
        options_.clock = [] { return Date::now(); };
    }
}

WaylandProbes::~WaylandProbes() {
    stop();
}

// Returns true at once when already started. An empty display name fails without a log line; an
// unresolvable path or a failed eventfd logs once.
bool WaylandProbes::start() {
    if (state_) {
        return true;
    }
    std::string name;
    if (options_.display) {
        name = *options_.display;
    } else if (const char* env = std::getenv("WAYLAND_DISPLAY")) {
        name = env;
    }
    if (name.empty()) {
        return false;
    }
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    const auto path = wayland::socketPath(name, runtime != nullptr ? runtime : "");
    const int stopFd = eventfd(0, EFD_CLOEXEC);
    if (!path || stopFd < 0) {
        if (stopFd >= 0) {
            close(stopFd);
        }
        reportOnce("system: cannot connect to the Wayland compositor " + name +
                   "; native windows and idle time are not read there");
        return false;
    }
    // Shared, so the thread's copy keeps State alive for the thread's whole life.
    auto state = std::make_shared<State>();
    state->clock = options_.clock;
    state->idleTimeout = options_.idleTimeout;
    state->onActiveChanged = options_.onActiveChanged;
    state->onWindowChanged = options_.onWindowChanged;

    // The connection is made on the watcher thread: a compositor that accepts and never answers costs
    // the caller the timeout, and the thread comes back as soon as it is told to stop.
    auto outcome = std::make_shared<std::promise<Setup>>();
    auto ready = outcome->get_future();
    // The promise is shared too, so the thread can still set it after start has stopped waiting.
    std::thread watcher([this, state, stopFd, path = *path, outcome] {
        const Setup setup = setUp(*state, path, options_.idleTimeout, stopFd);
        outcome->set_value(setup);
        if (setup == Setup::connected) {
            run(*state, stopFd);
        }
    });
    // Clamped to 0–60 s; past it the outcome counts as silent.
    const auto timeout = std::chrono::duration<double>(std::clamp(options_.connectTimeout, 0.0, 60.0));
    const bool answered = ready.wait_for(timeout) == std::future_status::ready;
    const Setup setup = answered ? ready.get() : Setup::silent;
    if (setup != Setup::connected) {
        const std::uint64_t one = 1;
        (void)!write(stopFd, &one, sizeof one);
        watcher.join();
        close(stopFd);
        state->disconnect();
        reportOnce(setup == Setup::unreachable ? "system: cannot connect to the Wayland compositor " + name +
                                                     "; native windows and idle time are not read there"
                   : setup == Setup::closed
                       ? "system: the Wayland compositor " + name +
                             " closed the connection; native windows and idle time are not read there"
                       : "system: the Wayland compositor " + name +
                             " does not answer; native windows and idle time are not read there");
        return false;
    }
    stopFd_ = stopFd;
    state_ = std::move(state);
    watcher_ = std::move(watcher);
    return true;
}

// Logs at most once per object; the flag is set even without a log function.
void WaylandProbes::reportOnce(const std::string& line) {
    if (!reportedNoCompositor_ && options_.log) {
        options_.log(line);
    }
    reportedNoCompositor_ = true;
}

// Loops until told to stop or the connection is lost; any other outcome of readEvents just
// dispatches again.
void WaylandProbes::run(State& state, int stopFd) {
    for (;;) {
        const Events events = wayland::readEvents(state.display, until(stopFd));
        if (events == Events::stopped) {
            return;
        }
        if (events == Events::lost) {
            // The compositor went away: the last readings stand for the windows, idle counts no more.
            if (options_.log) {
                options_.log("system: lost the Wayland compositor");
            }
            std::lock_guard guard(state.lock);
            // Clearing the idle source makes idleSeconds return nothing, while windowSource stays,
            // so activeWindow keeps returning the last readings.
            state.idleSource = ReadingSource::None;
            state.idleSince.reset();
            return;
        }
    }
}

// The descriptor is closed only after the join, since the thread may be polling it, and the
// proxies are destroyed only once no listener can run.
void WaylandProbes::stop() {
    if (!state_) {
        return;
    }
    const std::uint64_t one = 1;
    (void)!write(stopFd_, &one, sizeof one);
    if (watcher_.joinable()) {
        watcher_.join();
    }
    close(stopFd_);
    stopFd_ = -1;
    state_->disconnect();
    state_.reset();
}

ReadingSource WaylandProbes::idleSource() const {
    if (!state_) {
        return ReadingSource::None;
    }
    std::lock_guard guard(state_->lock);
    return state_->idleSource;
}

ReadingSource WaylandProbes::windowSource() const {
    if (!state_) {
        return ReadingSource::None;
    }
    std::lock_guard guard(state_->lock);
    return state_->windowSource;
}

std::optional<double> WaylandProbes::idleSeconds(Date now) const {
    if (!state_) {
        return std::nullopt;
    }
    std::lock_guard guard(state_->lock);
    if (state_->idleSource == ReadingSource::None) {
        return std::nullopt;
    }
    return idleSecondsSince(state_->idleSince, state_->idleTimeout, now);
}

std::optional<WaylandProbes::ActiveWindow> WaylandProbes::activeWindow() const {
    if (!state_) {
        return std::nullopt;
    }
    std::lock_guard guard(state_->lock);
    if (state_->windowSource == ReadingSource::None) {
        return std::nullopt;
    }
    return state_->activeLocked();
}

std::optional<std::string> WaylandProbes::applicationID(std::string_view appID) {
    // Kept as given: ids such as "org.telegram.desktop" end in ".desktop" themselves.
    if (appID.empty()) {
        return std::nullopt;
    }
    return std::string(appID);
}

// The notice comes only after timeout seconds without input, so those are added: a 5 s timeout
// with a notice 3 s ago gives 8. A clock that went back 2 s gives 0 + 5 = 5, and no notice gives
// 0.
double WaylandProbes::idleSecondsSince(std::optional<Date> noticeAt, double timeout, Date now) {
    if (!noticeAt) {
        return 0;
    }
    const double since = now.secondsSince(*noticeAt);
    // A clock that went back counts from the notice itself.
    return (since > 0 ? since : 0) + timeout;
}

} // namespace wrenlings
