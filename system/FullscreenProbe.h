#pragma once

#include "system/X11Connection.h"

#include <cstdint>
#include <optional>

namespace wrenlings {

// Whether the active application covers a display with one of its ordinary windows.
namespace FullscreenProbe {

// `display` names a monitor by its RandR output id (see X11Windows::monitors); absent means the
// primary one. False without a connection, an active window or a window list.
bool isFrontmostFullscreen(X11Connection* x, std::optional<std::uint32_t> display);
// The same, for an active window the caller has read already (one round trip less per reading).
bool isFullscreen(X11Connection* x, std::optional<xcb_window_t> active, std::optional<std::uint32_t> display);

} // namespace FullscreenProbe

} // namespace wrenlings
