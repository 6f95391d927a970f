#pragma once

#include "WrenlingsCore/Log.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace wrenlings {

// An xcb reply, freed with the C library's free as xcb asks.
template <class T> using X11Reply = std::unique_ptr<T, decltype(&std::free)>;
template <class T> X11Reply<T> ownReply(T* reply) {
    return X11Reply<T>(reply, &std::free);
}

// One connection to an X server with the atoms the probes use, interned on first use.
class X11Connection {
  public:
    // Connects to `display` ($DISPLAY when null); null when there is no X server to talk to.
    static std::shared_ptr<X11Connection> open(const char* display = nullptr);

    // The process's connection to $DISPLAY. A missing or lost server is logged once per outage; a
    // new connection is tried at most once a minute, so a capture never waits on a dead display.
    static std::shared_ptr<X11Connection> shared(const LogFunction& log = {});

    ~X11Connection();
    X11Connection(const X11Connection&) = delete;
    X11Connection& operator=(const X11Connection&) = delete;

    xcb_connection_t* raw() const { return connection; }
    xcb_window_t root() const { return rootWindow; }
    bool broken() const;

    // XCB_ATOM_NONE when the server cannot intern it.
    xcb_atom_t atom(std::string_view name);

    // Whether the server offers an extension. xcb closes the connection for good when a request of a
    // missing extension is sent, so every extension request is guarded by this.
    bool has(xcb_extension_t& extension);

  private:
    X11Connection(xcb_connection_t* connection, xcb_window_t root);

    xcb_connection_t* connection;
    xcb_window_t rootWindow;
    std::mutex atomsMutex;
    std::map<std::string, xcb_atom_t, std::less<>> atoms;
};

} // namespace wrenlings
