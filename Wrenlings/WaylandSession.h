#pragma once

namespace wrenlings {

// Whether the app runs on a Wayland session, through XWayland: the compositor, not the X server, decides
// where the pointer and the keyboard go there.
bool onWaylandSession();

} // namespace wrenlings
