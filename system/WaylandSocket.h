#pragma once

#include <chrono>
#include <optional>
#include <string>

struct wl_display;

namespace wrenlings::wayland {

// Where libwayland would look for the compositor named `name` (WAYLAND_DISPLAY): an absolute name as it is,
// else in `runtimeFolder`. Nothing when there is no name, no folder for a relative one, or the path does not
// fit a socket address.
std::optional<std::string> socketPath(const std::string& name, const std::string& runtimeFolder);

// How long a wait may go on: until `stopFd` (an eventfd or pipe; -1 for none) becomes readable, and until the
// deadline, when there is one.
struct Limit {
    int stopFd = -1;
    std::optional<std::chrono::steady_clock::time_point> deadline;
};

// A socket connected to the compositor at `path`, blocking as libwayland's own connections are, or -1. A
// full listen queue is waited out within `limit`.
int connectSocket(const std::string& path, const Limit& limit);

enum class Events { arrived, stopped, lost };

// Reads and dispatches what the compositor sent, waiting for it unless events are queued already; `stopped`
// when the limit ends the wait first.
Events readEvents(wl_display* display, const Limit& limit);

// wl_display_roundtrip that also ends at the limit.
Events roundtrip(wl_display* display, const Limit& limit);

} // namespace wrenlings::wayland
