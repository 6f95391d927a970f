/*
 * Reports, for each output of a Wayland compositor, its logical bounds and the size its bars leave
 * free, by asking the compositor instead of guessing from X11. The first round trip binds the
 * compositor, the layer shell, the xdg-output manager and every wl_output. For each output, ask
 * then requests an xdg_output and an empty background layer surface stretched to all four edges
 * and commits it. The second round trip delivers the logical position and size, and the sizes the
 * compositor configures. Probe owns every proxy, and its destructor frees them before read
 * disconnects the display.
 */
#include "system/WaylandBars.h"

#include "system/WaylandSocket.h"

#include "wlr-layer-shell-unstable-v1-client-protocol.h"
#include "xdg-output-unstable-v1-client-protocol.h"

#include <wayland-client.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <list>

namespace wrenlings::WaylandBars {

namespace {

// Holds every proxy the query creates, so that each early empty return of ask still destroys them
// through the destructor.
struct Probe {
    struct Screen {
        wl_output* output = nullptr;
        zxdg_output_v1* xdg = nullptr;
        wl_surface* surface = nullptr;
        zwlr_layer_surface_v1* layer = nullptr;
        Output read;
        // placed is set only by a positive logical size, and sized only by a configure event; an
        // output lacking either is left out of the result.
        bool placed = false;
        bool sized = false;
    };

    wl_registry* registry = nullptr;
    wl_compositor* compositor = nullptr;
    zwlr_layer_shell_v1* shell = nullptr;
    zxdg_output_manager_v1* xdgOutputs = nullptr;
    // A list, because the xdg-output and layer listeners keep a pointer to their Screen and
    // emplace_back must not move earlier elements.
    std::list<Screen> screens;

    // Each layer surface goes before its wl_surface and each xdg_output before its wl_output, then
    // the globals, and the registry last.
    ~Probe() {
        for (Screen& s : screens) {
            if (s.layer)
                zwlr_layer_surface_v1_destroy(s.layer);
            if (s.surface)
                wl_surface_destroy(s.surface);
            if (s.xdg)
                zxdg_output_v1_destroy(s.xdg);
            if (s.output)
                wl_output_destroy(s.output);
        }
        if (shell)
            zwlr_layer_shell_v1_destroy(shell);
        if (xdgOutputs)
            zxdg_output_manager_v1_destroy(xdgOutputs);
        if (compositor)
            wl_compositor_destroy(compositor);
        if (registry)
            wl_registry_destroy(registry);
    }
};

// Binds the first compositor, layer shell and xdg-output manager at version 1, and gives every
// advertised output its own Screen; global removal is ignored because the probe lasts only two
// round trips.
const wl_registry_listener registryListener{
    [](void* data, wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t) {
        auto& probe = *static_cast<Probe*>(data);
        if (std::strcmp(interface, wl_compositor_interface.name) == 0 && !probe.compositor) {
            probe.compositor =
                static_cast<wl_compositor*>(wl_registry_bind(registry, name, &wl_compositor_interface, 1));
        } else if (std::strcmp(interface, zwlr_layer_shell_v1_interface.name) == 0 && !probe.shell) {
            probe.shell = static_cast<zwlr_layer_shell_v1*>(
                wl_registry_bind(registry, name, &zwlr_layer_shell_v1_interface, 1));
        } else if (std::strcmp(interface, zxdg_output_manager_v1_interface.name) == 0 && !probe.xdgOutputs) {
            probe.xdgOutputs = static_cast<zxdg_output_manager_v1*>(
                wl_registry_bind(registry, name, &zxdg_output_manager_v1_interface, 1));
        } else if (std::strcmp(interface, wl_output_interface.name) == 0) {
            probe.screens.emplace_back().output =
                static_cast<wl_output*>(wl_registry_bind(registry, name, &wl_output_interface, 1));
        }
    },
    [](void*, wl_registry*, std::uint32_t) {},
};

const zxdg_output_v1_listener xdgOutputListener{
    .logical_position =
        [](void* data, zxdg_output_v1*, std::int32_t x, std::int32_t y) {
            auto& screen = *static_cast<Probe::Screen*>(data);
            screen.read.x = x;
            screen.read.y = y;
        },
    .logical_size =
        [](void* data, zxdg_output_v1*, std::int32_t width, std::int32_t height) {
            auto& screen = *static_cast<Probe::Screen*>(data);
            screen.read.width = width;
            screen.read.height = height;
            screen.placed = width > 0 && height > 0;
        },
    .done = [](void*, zxdg_output_v1*) {},
    .name = [](void*, zxdg_output_v1*, const char*) {},
    .description = [](void*, zxdg_output_v1*, const char*) {},
};

// Clamps both sizes to 1 << 30 before the cast to int, so a huge unsigned value cannot turn
// negative: 4294967295 becomes 1073741824.
const zwlr_layer_surface_v1_listener layerListener{
    .configure =
        [](void* data, zwlr_layer_surface_v1*, std::uint32_t, std::uint32_t width, std::uint32_t height) {
            auto& screen = *static_cast<Probe::Screen*>(data);
            screen.read.freeWidth = static_cast<int>(std::min<std::uint32_t>(width, 1U << 30));
            screen.read.freeHeight = static_cast<int>(std::min<std::uint32_t>(height, 1U << 30));
            screen.sized = true;
        },
    .closed = [](void*, zwlr_layer_surface_v1*) {},
};

// One Limit covers both round trips. A timeout, a lost connection or a missing compositor, layer
// shell or xdg-output manager after the first one yields an empty result.
std::vector<Output> ask(wl_display* display, const wayland::Limit& limit) {
    using wayland::Events;
    Probe probe;
    probe.registry = wl_display_get_registry(display);
    wl_registry_add_listener(probe.registry, &registryListener, &probe);
    if (wayland::roundtrip(display, limit) != Events::arrived || !probe.compositor || !probe.shell ||
        !probe.xdgOutputs)
        return {};
    for (Probe::Screen& screen : probe.screens) {
        screen.xdg = zxdg_output_manager_v1_get_xdg_output(probe.xdgOutputs, screen.output);
        zxdg_output_v1_add_listener(screen.xdg, &xdgOutputListener, &screen);
        // Stretched to every edge, reserving nothing, in the lowest layer, taking no keys: the compositor
        // answers the first commit with the size the reserved bands leave.
        screen.surface = wl_compositor_create_surface(probe.compositor);
        screen.layer = zwlr_layer_shell_v1_get_layer_surface(
            probe.shell, screen.surface, screen.output, ZWLR_LAYER_SHELL_V1_LAYER_BACKGROUND, "wrenlings");
        zwlr_layer_surface_v1_add_listener(screen.layer, &layerListener, &screen);
        zwlr_layer_surface_v1_set_anchor(
            screen.layer, ZWLR_LAYER_SURFACE_V1_ANCHOR_TOP | ZWLR_LAYER_SURFACE_V1_ANCHOR_BOTTOM |
                              ZWLR_LAYER_SURFACE_V1_ANCHOR_LEFT | ZWLR_LAYER_SURFACE_V1_ANCHOR_RIGHT);
        // Under layer-shell rules, a zero size on an axis anchored to both opposite edges lets the
        // compositor choose that size, which becomes the free area reported by configure.
        zwlr_layer_surface_v1_set_size(screen.layer, 0, 0);
        wl_surface_commit(screen.surface);
    }
    // A protocol error raised by the compositor, for instance against a layer request, discards
    // every reading.
    if (wayland::roundtrip(display, limit) != Events::arrived || wl_display_get_error(display) != 0)
        return {};
    std::vector<Output> outputs;
    for (const Probe::Screen& screen : probe.screens)
        if (screen.placed && screen.sized)
            outputs.push_back(screen.read);
    return outputs;
}

} // namespace

// With no display given it falls back to $WAYLAND_DISPLAY, or to an empty name when that is unset,
// and socketPath decides what that yields. The deadline is fixed once here, so connecting and both
// round trips together stay within limit. The -1 means no stop descriptor.
std::vector<Output> read(std::optional<std::string> display, std::chrono::milliseconds limit) {
    if (!display) {
        const char* named = std::getenv("WAYLAND_DISPLAY");
        display = named ? named : "";
    }
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    const auto path = wayland::socketPath(*display, runtime ? runtime : "");
    if (!path)
        return {};
    const wayland::Limit within{-1, std::chrono::steady_clock::now() + limit};
    const int fd = wayland::connectSocket(*path, within);
    if (fd < 0)
        return {};
    wl_display* connection = wl_display_connect_to_fd(fd); // closes the socket when it fails
    if (!connection)
        return {};
    std::vector<Output> outputs = ask(connection, within);
    // By now ask has returned, and the destructor of its Probe has freed every proxy before the
    // display goes.
    wl_display_disconnect(connection);
    return outputs;
}

} // namespace wrenlings::WaylandBars
