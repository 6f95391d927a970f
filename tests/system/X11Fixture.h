/*
 * Gives tests one X connection on which they create top-level windows, set properties on them, and
 * publish the root's stacking list and active window as a window manager would. Every request is
 * followed by sync, so the server has handled it before a probe reads the state back. The fixture
 * remembers the windows it created and destroys them when it goes away. It also deletes both root
 * properties then, so the next test on the same server starts from a bare root. XvfbTest pairs it
 * with a fresh server for each test.
 */
#pragma once

// Creates client windows on a private Xvfb and publishes them the way a window manager would.

#include "system/X11Connection.h"

#include "XvfbServer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string_view>
#include <vector>

namespace wrenlings::testing {

class X11Fixture {
  public:
    // open may yield null when the display cannot be reached. The destructor and XvfbTest check
    // for that; every other member uses x unchecked.
    explicit X11Fixture(const std::string& display) : x(X11Connection::open(display.c_str())) {}
    ~X11Fixture() {
        if (x) {
            for (auto window : created) {
                xcb_destroy_window(x->raw(), window);
            }
            // The root properties are shared by every connection to the server, so they are
            // removed along with the windows. The final sync makes sure all of these requests are
            // handled before the destructor returns.
            clearRoot();
            sync();
        }
    }

    // Round trip: the server answers GetInputFocus only after it has handled every earlier request
    // on this connection, so on return all prior changes are in effect. Only the reply is freed.
    void sync() { std::free(xcb_get_input_focus_reply(x->raw(), xcb_get_input_focus(x->raw()), nullptr)); }

    xcb_window_t window(int16_t left, int16_t top, uint16_t width, uint16_t height, bool map = true) {
        const xcb_window_t w = xcb_generate_id(x->raw());
        // The window is a plain child of the root, with no border and no attribute values. With
        // map false it stays unmapped, for windows that are mapped later or never.
        xcb_create_window(x->raw(), XCB_COPY_FROM_PARENT, w, x->root(), left, top, width, height, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
        if (map) {
            xcb_map_window(x->raw(), w);
        }
        created.push_back(w);
        sync();
        return w;
    }

    // Replaces the property with 32-bit items. An empty vector writes a zero-length property,
    // which exists but holds nothing; this is unlike a deleted property.
    void setProperty(xcb_window_t w, const char* name, xcb_atom_t type, std::vector<uint32_t> words) {
        xcb_change_property(x->raw(), XCB_PROP_MODE_REPLACE, w, x->atom(name), type, 32,
                            static_cast<uint32_t>(words.size()), words.data());
        sync();
    }

    void setString(xcb_window_t w, const char* name, std::string_view bytes) {
        xcb_change_property(x->raw(), XCB_PROP_MODE_REPLACE, w, x->atom(name), XCB_ATOM_STRING, 8,
                            static_cast<uint32_t>(bytes.size()), bytes.data());
        sync();
    }

    // WM_CLASS holds two NUL-terminated strings, the instance and then the class. For example, "a"
    // and "B" become the four bytes a, NUL, B, NUL.
    void setClass(xcb_window_t w, std::string_view instance, std::string_view cls) {
        std::string value(instance);
        value.push_back('\0');
        value.append(cls);
        value.push_back('\0');
        setString(w, "WM_CLASS", value);
    }

    // The last element of bottomToTop is the topmost window.
    void publish(std::vector<uint32_t> bottomToTop, xcb_window_t active) {
        setProperty(x->root(), "_NET_CLIENT_LIST_STACKING", XCB_ATOM_WINDOW, std::move(bottomToTop));
        activate(active);
    }

    void activate(xcb_window_t active) {
        setProperty(x->root(), "_NET_ACTIVE_WINDOW", XCB_ATOM_WINDOW, {active});
    }

    void clearRoot() {
        xcb_delete_property(x->raw(), x->root(), x->atom("_NET_CLIENT_LIST_STACKING"));
        xcb_delete_property(x->raw(), x->root(), x->atom("_NET_ACTIVE_WINDOW"));
        sync();
    }

    std::shared_ptr<X11Connection> x;
    std::vector<xcb_window_t> created;
};

// A fresh Xvfb per test with a client connection to it. A subclass's SetUp calls this one first and returns
// when it skipped or failed.
class XvfbTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!XvfbServer::installed()) {
            GTEST_SKIP() << "Xvfb is not installed";
        }
        server = std::make_unique<XvfbServer>();
        ASSERT_FALSE(server->display().empty()) << server->failure();
        windows = std::make_unique<X11Fixture>(server->display());
        // A null connection fails here rather than later in the fixture's members, which
        // dereference x unchecked.
        ASSERT_NE(windows->x, nullptr);
    }

    std::unique_ptr<XvfbServer> server;
    std::unique_ptr<X11Fixture> windows;
};

} // namespace wrenlings::testing
