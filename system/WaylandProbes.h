#pragma once

#include "WrenlingsCore/Date.h"
#include "WrenlingsCore/Log.h"
#include "system/FullscreenRule.h"
#include "system/ReadingSource.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace wrenlings {

// What a Wayland compositor tells about the user's input and its windows, for the windows that X11
// cannot see: seconds since the last input, and the active window's app id and full-screen state.
// It has a connection of its own, opened only in a Wayland session by a watcher thread that then sleeps
// in poll() until the compositor sends an event; readings are safe from any thread.
class WaylandProbes {
  public:
    struct Options {
        // The compositor's socket name or absolute path; $WAYLAND_DISPLAY when absent. Nothing is opened
        // when both are empty.
        std::optional<std::string> display;
        std::function<Date()> clock;
        // The idle protocols only tell that nothing happened for this long, and when input resumes.
        double idleTimeout = 5;
        LogFunction log;
        // The active window's app id changed (absent: no window is active), read from the window
        // source given; on the watcher thread.
        std::function<void(std::optional<std::string>, ReadingSource)> onActiveChanged;
        // The active window, its full screen or where it is changed (the reading activeWindow() gives);
        // on the watcher thread.
        std::function<void()> onWindowChanged;
        // How long start() waits for the compositor to list what it offers.
        double connectTimeout = 3;
    };

    struct ActiveWindow {
        std::optional<std::string> appID; // absent when no window is active
        bool fullscreen = false;
        // The outputs the window shows on (wlr-foreign-toplevel) or its frame (plasma window management).
        WindowPlace place;
        friend bool operator==(const ActiveWindow&, const ActiveWindow&) = default;
    };

    explicit WaylandProbes(Options options);
    ~WaylandProbes();
    WaylandProbes(const WaylandProbes&) = delete;
    WaylandProbes& operator=(const WaylandProbes&) = delete;

    // Connects and follows the compositor until stop(); false (logged once) without a compositor, or
    // when it does not answer within the connect timeout.
    bool start();
    void stop();

    // Which protocol answers; None before start() or when the compositor offers none.
    ReadingSource idleSource() const;
    ReadingSource windowSource() const;

    // Absent without an idle protocol.
    std::optional<double> idleSeconds(Date now) const;
    // Absent without a window list.
    std::optional<ActiveWindow> activeWindow() const;

    // An app id as the frontmost tracker names applications (the desktop file id the window gives);
    // absent when empty.
    static std::optional<std::string> applicationID(std::string_view appID);

    // The idle arithmetic, apart from the protocol: idle since `noticeAt`, told after `timeout` seconds.
    static double idleSecondsSince(std::optional<Date> noticeAt, double timeout, Date now);

    struct State;

  private:
    void run(State& state, int stopFd);
    void reportOnce(const std::string& line);

    Options options_;
    std::shared_ptr<State> state_;
    std::thread watcher_;
    int stopFd_ = -1;
    bool reportedNoCompositor_ = false;
};

} // namespace wrenlings
