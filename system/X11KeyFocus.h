#pragma once

#include "system/X11Connection.h"

#include <optional>

namespace wrenlings {

// Who has the keyboard, read before a window of ours takes it, and given back to them afterwards. A window
// that bypasses the window manager gets no focus from it, and when it lets go the server would leave the
// keyboard to the root window: the window the user typed in must be given it back by us.
namespace X11KeyFocus {

struct Holder {
    // The X input focus: a window, or XCB_NONE or XCB_INPUT_FOCUS_POINTER_ROOT.
    xcb_window_t focus = XCB_NONE;
    // The window manager's active client, when it publishes one.
    std::optional<xcb_window_t> active;
};

// Absent when the server does not answer.
std::optional<Holder> current(X11Connection& x);

// Gives the keyboard back to `holder`: the input focus to its window while that window is still viewable
// (or to what it was, none or the pointer's root), and the active client through the window manager.
void giveBack(X11Connection& x, const Holder& holder);

// Asks the window manager to make `window` its active client as a pager would (the user's own choice, which
// focus-stealing prevention lets through).
void activate(X11Connection& x, xcb_window_t window);

} // namespace X11KeyFocus

} // namespace wrenlings
