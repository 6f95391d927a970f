/*
 * Opens an xcb connection to the X server together with the root window of the screen it names,
 * and caches interned atoms. open connects and picks the screen. shared keeps one process-wide
 * connection behind a static mutex and reuses it while it is healthy. After a break or a failure,
 * shared retries at most once a minute and logs once per outage. atom interns names on first use
 * without holding its lock across the server round trip.
 */
#include "system/X11Connection.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace wrenlings {

std::shared_ptr<X11Connection> X11Connection::open(const char* display) {
    if (display == nullptr) {
        display = std::getenv("DISPLAY");
    }
    // Without a display name xcb would fall back to ":0", which may belong to someone else's session.
    if (display == nullptr || *display == '\0') {
        return nullptr;
    }
    int screenNumber = 0;
    xcb_connection_t* connection = xcb_connect(display, &screenNumber);
    if (connection == nullptr || xcb_connection_has_error(connection)) {
        if (connection != nullptr) {
            xcb_disconnect(connection);
        }
        return nullptr;
    }
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
    // Steps the roots iterator to the screen number xcb parsed from the name; for example ":0.1"
    // stops at the second screen.
    for (int i = 0; i < screenNumber && screens.rem > 0; ++i) {
        xcb_screen_next(&screens);
    }
    // A screen number beyond the server's screens leaves no root, so the connection is dropped.
    if (screens.rem <= 0 || screens.data == nullptr) {
        xcb_disconnect(connection);
        return nullptr;
    }
    return std::shared_ptr<X11Connection>(new X11Connection(connection, screens.data->root));
}

std::shared_ptr<X11Connection> X11Connection::shared(const LogFunction& log) {
    static std::mutex mutex;
    static std::shared_ptr<X11Connection> current;
    static std::optional<std::chrono::steady_clock::time_point> lastAttempt;
    static bool reportedOutage = false;

    std::lock_guard lock(mutex);
    if (current && !current->broken()) {
        return current;
    }
    const auto now = std::chrono::steady_clock::now();
    // Suppose an attempt at 0:00 fails: until 1:00 every call returns null without trying to
    // connect.
    if (lastAttempt && now - *lastAttempt < std::chrono::minutes(1)) {
        return nullptr;
    }
    lastAttempt = now;
    // Any connection still held at this point is broken, so a failure now is reported as a lost
    // display rather than a missing one.
    const bool lost = current != nullptr;
    current = open();
    if (current) {
        // Cleared on success, so the next outage is logged again.
        reportedOutage = false;
    } else if (!reportedOutage) {
        reportedOutage = true;
        if (log) {
            log(lost ? "system: lost the X11 display; no full screen, no frontmost app, idle time only from "
                       "GNOME"
                     : "system: no X11 display; no full screen, no frontmost app, idle time only from GNOME");
        }
    }
    return current;
}

X11Connection::X11Connection(xcb_connection_t* connection, xcb_window_t root)
    : connection(connection), rootWindow(root) {}

X11Connection::~X11Connection() {
    xcb_disconnect(connection);
}

bool X11Connection::broken() const {
    return xcb_connection_has_error(connection) != 0;
}

xcb_atom_t X11Connection::atom(std::string_view name) {
    {
        std::lock_guard lock(atomsMutex);
        // The map's std::less<> allows lookup by string_view without building a string.
        if (const auto it = atoms.find(name); it != atoms.end()) {
            return it->second;
        }
    }
    // The round trip runs without the lock. Two threads may intern the same name at once; emplace
    // keeps the first entry.
    const auto cookie = xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(name.size()), name.data());
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookie, nullptr);
    const xcb_atom_t value = reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    std::free(reply);
    // XCB_ATOM_NONE is not cached, so a later call asks the server again.
    if (value != XCB_ATOM_NONE) {
        std::lock_guard lock(atomsMutex);
        atoms.emplace(std::string(name), value);
    }
    return value;
}

bool X11Connection::has(xcb_extension_t& extension) {
    // xcb keeps and owns this extension data, so it is not freed here.
    const xcb_query_extension_reply_t* reply = xcb_get_extension_data(connection, &extension);
    return reply != nullptr && reply->present != 0;
}

} // namespace wrenlings
