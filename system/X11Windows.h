#pragma once

#include "system/FullscreenRule.h"
#include "system/X11Connection.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace wrenlings {

// Reads what the window manager publishes about client windows (EWMH). Every read answers an absent
// value or an empty list when the server or the window cannot answer. Rectangles are in root-window
// pixels (y down); containment does not depend on the direction of the y axis.
namespace X11Windows {

// One monitor of the screen. `id` is the RandR output that names it, 0 when RandR is unavailable.
struct Monitor {
    std::uint32_t id = 0;
    std::string name;
    bool primary = false;
    ScreenRect bounds;
};

std::optional<xcb_window_t> activeWindow(X11Connection& x);
// The window manager's own name (_NET_WM_NAME of its _NET_SUPPORTING_WM_CHECK window): "KWin", "Mutter".
std::optional<std::string> windowManagerName(X11Connection& x);
// Client windows from front to back (the stacking list reversed); empty without a window manager list.
std::vector<xcb_window_t> stackingFrontToBack(X11Connection& x);

// The process owning a window: the X-Resource extension's client pid, else _NET_WM_PID.
std::optional<std::int32_t> windowPID(X11Connection& x, xcb_window_t window);
// The same for many windows in one round trip.
std::vector<std::optional<std::int32_t>> windowPIDs(X11Connection& x, std::span<const xcb_window_t> windows);

// Whether process `pid` shows a menu now: a viewable override-redirect window of a popup or drop-down
// menu type that it owns, straight under the root. Absent when the server cannot answer.
std::optional<bool> menuShownBy(X11Connection& x, std::int32_t pid);

// A window as the full-screen rule sees it: layer 0 for a viewable, not hidden window of a normal or
// dialog type; bounds including the frame extents; alpha from _NET_WM_WINDOW_OPACITY.
WindowInfo windowInfo(X11Connection& x, xcb_window_t window, const std::vector<Monitor>& monitors);
WindowInfo windowInfo(X11Connection& x, xcb_window_t window, const std::vector<Monitor>& monitors,
                      std::int32_t ownerPID);

// The class part of WM_CLASS, else the Flatpak id the owning process runs under.
std::optional<std::string> appID(X11Connection& x, xcb_window_t window,
                                 const std::filesystem::path& procRoot = "/proc");

// "app-flatpak-<id>-<number>.scope" in a /proc/<pid>/cgroup text gives <id>.
std::optional<std::string> flatpakIDFromCgroup(std::string_view cgroup);

// The class part ("Firefox") of a WM_CLASS value ("Navigator\0Firefox\0").
std::optional<std::string> classFromWMClass(std::string_view value);

std::vector<Monitor> monitors(X11Connection& x);
// The bounds of the monitor named by `display`; the primary (else first) monitor when absent or unknown.
std::optional<ScreenRect> displayBounds(X11Connection& x, std::optional<std::uint32_t> display);
std::optional<ScreenRect> displayBounds(const std::vector<Monitor>& monitors,
                                        std::optional<std::uint32_t> display);
// The monitor itself, chosen the same way.
std::optional<Monitor> displayMonitor(const std::vector<Monitor>& monitors,
                                      std::optional<std::uint32_t> display);

} // namespace X11Windows

} // namespace wrenlings
