#pragma once

// Creates client windows on a private Xvfb and publishes them the way a window manager would.

#include "system/X11Connection.h"

#include "XvfbServer.h"

#include <cstdlib>
#include <string_view>
#include <vector>

namespace wrenlings::testing {

class X11Fixture {
  public:
    explicit X11Fixture(const std::string& display) : x(X11Connection::open(display.c_str())) {}
    ~X11Fixture() {
        if (x) {
            for (auto window : created) {
                xcb_destroy_window(x->raw(), window);
            }
            clearRoot();
            sync();
        }
    }

    void sync() { std::free(xcb_get_input_focus_reply(x->raw(), xcb_get_input_focus(x->raw()), nullptr)); }

    xcb_window_t window(int16_t left, int16_t top, uint16_t width, uint16_t height) {
        const xcb_window_t w = xcb_generate_id(x->raw());
        xcb_create_window(x->raw(), XCB_COPY_FROM_PARENT, w, x->root(), left, top, width, height, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
        xcb_map_window(x->raw(), w);
        created.push_back(w);
        sync();
        return w;
    }

    void setClass(xcb_window_t w, std::string_view instance, std::string_view cls) {
        std::string value(instance);
        value.push_back('\0');
        value.append(cls);
        value.push_back('\0');
        xcb_change_property(x->raw(), XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                            static_cast<uint32_t>(value.size()), value.data());
        sync();
    }

    void publish(std::vector<uint32_t> bottomToTop, xcb_window_t active) {
        xcb_change_property(x->raw(), XCB_PROP_MODE_REPLACE, x->root(), x->atom("_NET_CLIENT_LIST_STACKING"),
                            XCB_ATOM_WINDOW, 32, static_cast<uint32_t>(bottomToTop.size()),
                            bottomToTop.data());
        activate(active);
    }

    void activate(xcb_window_t active) {
        xcb_change_property(x->raw(), XCB_PROP_MODE_REPLACE, x->root(), x->atom("_NET_ACTIVE_WINDOW"),
                            XCB_ATOM_WINDOW, 32, 1, &active);
        sync();
    }

    void clearRoot() {
        xcb_delete_property(x->raw(), x->root(), x->atom("_NET_CLIENT_LIST_STACKING"));
        xcb_delete_property(x->raw(), x->root(), x->atom("_NET_ACTIVE_WINDOW"));
        sync();
    }

    std::shared_ptr<X11Connection> x;
    std::vector<xcb_window_t> created;
};

} // namespace wrenlings::testing
