#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace wrenlings::WaylandBars {

// An output of a Wayland compositor in its logical pixels (which are XWayland's), and the size of what the
// bands its bars reserve leave free of it.
struct Output {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    int freeWidth = 0;
    int freeHeight = 0;
    friend bool operator==(const Output&, const Output&) = default;
};

// Asks the compositor named `display` ($WAYLAND_DISPLAY when absent) within `limit`: it sizes a surface of
// its layer shell that stretches to every edge and keeps clear of the reserved bands, as bars and panels are
// arranged. X11 shows nothing of those bands where the compositor publishes no work area. Empty where it
// offers no layer shell or does not answer in time. Nothing shows: the surfaces never get a buffer.
std::vector<Output> read(std::optional<std::string> display, std::chrono::milliseconds limit);

} // namespace wrenlings::WaylandBars
