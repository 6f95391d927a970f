/*
 * Records who holds the X keyboard focus and the window manager's active client, and hands both
 * back later. current captures a Holder. giveBack restores the input focus only to a window that
 * is still viewable, then reactivates the active client through activate. activate sends a
 * _NET_ACTIVE_WINDOW client message to the root window.
 */
#include "system/X11KeyFocus.h"

#include "system/X11Windows.h"

#include <cstdlib>
#include <memory>

namespace wrenlings {

namespace {

// A missing reply, for example for a destroyed window, counts as not viewable.
bool viewable(X11Connection& x, xcb_window_t window) {
    auto reply = ownReply(
        xcb_get_window_attributes_reply(x.raw(), xcb_get_window_attributes(x.raw(), window), nullptr));
    return reply && reply->map_state == XCB_MAP_STATE_VIEWABLE;
}

} // namespace

std::optional<X11KeyFocus::Holder> X11KeyFocus::current(X11Connection& x) {
    if (x.broken())
        return std::nullopt;
    auto reply = ownReply(xcb_get_input_focus_reply(x.raw(), xcb_get_input_focus(x.raw()), nullptr));
    if (!reply)
        return std::nullopt;
    return Holder{reply->focus, X11Windows::activeWindow(x)};
}

void X11KeyFocus::giveBack(X11Connection& x, const Holder& holder) {
    if (x.broken())
        return;
    // XCB_NONE and PointerRoot are not windows, so they are restored without the viewability
    // check.
    const bool window = holder.focus != XCB_NONE && holder.focus != XCB_INPUT_FOCUS_POINTER_ROOT;
    if (!window || viewable(x, holder.focus)) {
        // A focus set on a window that has gone away in the meantime would be refused anyway.
        xcb_set_input_focus(x.raw(), XCB_INPUT_FOCUS_POINTER_ROOT, holder.focus, XCB_CURRENT_TIME);
    }
    if (holder.active && viewable(x, *holder.active))
        activate(x, *holder.active);
    xcb_flush(x.raw());
}

void X11KeyFocus::activate(X11Connection& x, xcb_window_t window) {
    if (x.broken())
        return;
    const xcb_atom_t activeAtom = x.atom("_NET_ACTIVE_WINDOW");
    if (activeAtom == XCB_ATOM_NONE)
        return;
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = activeAtom;
    message.data.data32[0] = 2; // source: a pager
    message.data.data32[1] = XCB_CURRENT_TIME;
    // The substructure masks make the window manager receive the message, as the active-window
    // request expects.
    xcb_send_event(x.raw(), 0, x.root(),
                   XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                   reinterpret_cast<const char*>(&message));
    xcb_flush(x.raw());
}

} // namespace wrenlings
