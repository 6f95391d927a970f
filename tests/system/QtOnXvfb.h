#pragma once

// The QApplication of a test binary of the Qt glue, on a private Xvfb and a private session bus, made once
// for a suite: nothing of the test reaches the user's own display or session bus.

#include "system/DbusDaemon.h"
#include "system/XvfbServer.h"

#include <QApplication>
#include <QGuiApplication>

#include <cstdlib>
#include <optional>
#include <string>

namespace wrenlings::testing {

class QtOnXvfb {
  public:
    explicit QtOnXvfb(const char* name) : name_(name) {
        if (!XvfbServer::installed() || !DbusDaemon::installed())
            return;
        server_.emplace("1280x800x24");
        bus_.emplace();
        if (server_->display().empty() || bus_->address().empty())
            return;
        setenv("DISPLAY", server_->display().c_str(), 1);
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        setenv("DBUS_SESSION_BUS_ADDRESS", bus_->address().c_str(), 1);
        app_.emplace(argc_, argv_);
    }
    QtOnXvfb(const QtOnXvfb&) = delete;
    QtOnXvfb& operator=(const QtOnXvfb&) = delete;

    // False when Xvfb or dbus-daemon is missing or did not start: the suite is skipped then.
    bool ready() const { return app_ && QGuiApplication::platformName() == "xcb"; }
    const XvfbServer& server() const { return *server_; }
    const DbusDaemon& bus() const { return *bus_; }

  private:
    std::string name_;
    int argc_ = 1;
    char* argv_[2] = {name_.data(), nullptr};
    // Gone in the opposite order: the application before its bus and its display.
    std::optional<XvfbServer> server_;
    std::optional<DbusDaemon> bus_;
    std::optional<QApplication> app_;
};

} // namespace wrenlings::testing
