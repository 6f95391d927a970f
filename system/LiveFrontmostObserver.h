#pragma once

#include "WrenlingsCore/Date.h"
#include "WrenlingsCore/Log.h"
#include "system/FrontmostAppTracker.h"
#include "system/KWinActiveWindow.h"
#include "system/LogindSessionWatcher.h"
#include "system/ReadingSource.h"

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace wrenlings {

// Feeds a FrontmostAppTracker from the window manager's active window. A watcher thread with its own
// X connection follows _NET_ACTIVE_WINDOW; the tracker is only touched with the lock held, so reads
// are safe from any thread.
class LiveFrontmostObserver {
  public:
    struct Options {
        std::optional<std::string> display;       // $DISPLAY when absent
        std::filesystem::path procRoot = "/proc"; // where Flatpak ids are looked up
        std::function<Date()> clock = [] { return Date::now(); };
        LogFunction log;
        // Where the login manager is asked about sleep and session switches; the system bus by default.
        std::optional<std::string> systemBusAddress;
        std::optional<std::string> sessionPath;
        // Also told of the machine going to sleep and waking, on the login manager's thread, so that the
        // application needs no bus connection of its own for them.
        std::function<void()> onSleep;
        std::function<void()> onWake;
        // Where KWin is asked for native windows; the session bus when absent.
        std::optional<std::string> sessionBusAddress;
        // Whether windows may be native Wayland ones, invisible to X11; $WAYLAND_DISPLAY says when absent.
        std::optional<bool> waylandSession;
        // Whether KWin may be given a script that reports its active window.
        bool kwinScript = true;
        // The script reported the active native window (its app, full screen or place), on KWin's thread.
        std::function<void()> onNativeReport;
    };

    // The active native window, as the compositor last reported it.
    struct NativeWindow {
        std::optional<std::string> appID;
        bool fullScreen = false;
        ReadingSource source = ReadingSource::None;
        WindowPlace place;
    };

    LiveFrontmostObserver();
    explicit LiveFrontmostObserver(Options options);
    ~LiveFrontmostObserver();
    LiveFrontmostObserver(const LiveFrontmostObserver&) = delete;
    LiveFrontmostObserver& operator=(const LiveFrontmostObserver&) = delete;

    // Reads the active application now, then follows its changes until stop(). A second start does
    // nothing; a stopped observer can start again. Without an X display only the first reading
    // (none) is taken, logged once.
    void start();
    void stop();
    bool isStarted() const;
    // Whether a KWin script may report native windows (from the next start on).
    void useKwinScript(bool on) { options.kwinScript = on; }

    // The session is about to sleep, or stopped being the active one: the stretch ends. The login
    // manager's signals call these while started.
    void willSleep();
    void sessionResignedActive();

    void observeIdle(double seconds, Date at);
    double minutes(Date at) const;
    // A copy of the tracker, taken under the lock.
    FrontmostAppTracker snapshot() const;

    // Reports an activation directly; what the watcher does on each change.
    void activated(std::optional<std::string> appID, Date at);
    // The X11 active window changed: with none, a native window may have the focus, and the compositor's
    // last report names the application.
    void x11Activated(bool hasWindow, std::optional<std::string> appID, Date at);
    // A native Wayland window became active (absent: none is), as its source tells. It counts while no
    // X11 window is active: the X11 side reads none whenever a native window has the focus.
    void nativeActivated(std::optional<NativeWindow> window, Date at);
    void nativeActivated(std::optional<std::string> appID, ReadingSource source, Date at);
    // Absent when no compositor reports native windows.
    std::optional<NativeWindow> nativeWindow() const;
    bool x11HasActiveWindow() const;
    // Where the current application was read; None when neither X11 nor a compositor could tell.
    ReadingSource source() const;

  private:
    void watch(int stopFd);

    Options options;
    FrontmostAppTracker tracker;
    mutable std::mutex lock;
    std::thread watcher;
    std::unique_ptr<LogindSessionWatcher> logind;
    std::unique_ptr<KWinActiveWindow> kwin;
    bool x11Window = false;
    std::optional<NativeWindow> native;
    ReadingSource nativeSource = ReadingSource::None;
    bool x11Connected = false;
    int stopFd = -1;
    bool started = false;
    bool reportedNoDisplay = false;
    std::atomic<bool> reportedNoBus{false};
};

} // namespace wrenlings
