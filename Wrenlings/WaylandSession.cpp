/*
 * Reports a Wayland session when WAYLAND_DISPLAY is set and non-empty, or XDG_SESSION_TYPE is
 * exactly "wayland".
 */
#include "Wrenlings/WaylandSession.h"

#include <cstdlib>
#include <string_view>

namespace wrenlings {

bool onWaylandSession() {
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    const char* session = std::getenv("XDG_SESSION_TYPE");
    return (wayland && *wayland) || (session && std::string_view(session) == "wayland");
}

} // namespace wrenlings
