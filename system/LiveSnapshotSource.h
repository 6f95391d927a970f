#pragma once

#include "WrenlingsCore/Calendar.h"
#include "WrenlingsCore/Executor.h"
#include "WrenlingsCore/Log.h"
#include "system/CalendarAccess.h"
#include "system/GnomeInhibitProbe.h"
#include "system/LiveFrontmostObserver.h"
#include "system/MicMonitor.h"
#include "system/ReadingSource.h"
#include "system/SnapshotSource.h"
#include "system/WaylandProbes.h"
#include "system/X11Connection.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace wrenlings {

// Reads the real machine into a Snapshot, synchronously on the caller's (main) thread, and owns the
// two long-lived watchers: the microphone monitor and the frontmost-application observer.
class LiveSnapshotSource final : public SnapshotSource {
  public:
    // Where the probes look; tests point them at fixture trees and a private X server.
    struct Options {
        std::filesystem::path sysRoot = "/sys";
        std::filesystem::path procRoot = "/proc";
        std::filesystem::path devRoot = "/dev";
        std::filesystem::path volume = "/";
        std::optional<std::string> display; // $DISPLAY when absent
        // The Wayland compositor's socket (a name or an absolute path); $WAYLAND_DISPLAY when absent, and
        // no connection when that is unset too.
        std::optional<std::string> waylandDisplay;
        double waylandIdleTimeout = 5;               // seconds without input before the compositor says so
        std::optional<std::string> systemBusAddress; // the system bus when absent
        LogFunction log;
        std::function<Date()> clock; // for the frontmost observer's activations; the wall clock by default
        std::function<double()> idleSeconds; // stands in for the X idle counter when set
        // The machine goes to sleep or wakes, from the login manager's thread, while the source is started.
        std::function<void()> onSleep;
        std::function<void()> onWake;
        // Where GNOME's session manager and KWin are asked about native windows; the session bus when absent.
        std::optional<std::string> sessionBusAddress;
        // Whether windows may be native Wayland ones, invisible to X11; $WAYLAND_DISPLAY says when absent.
        std::optional<bool> waylandSession;
        // The main thread, where onFrontmostChange is called; no such calls without it.
        std::shared_ptr<Executor> mainQueue;
    };

    LiveSnapshotSource(std::shared_ptr<CalendarAccess> calendar, Calendar cal,
                       std::shared_ptr<MicMonitor> mic);
    LiveSnapshotSource(std::shared_ptr<CalendarAccess> calendar, Calendar cal,
                       std::shared_ptr<MicMonitor> mic, Options options);
    ~LiveSnapshotSource() override;
    LiveSnapshotSource(const LiveSnapshotSource&) = delete;
    LiveSnapshotSource& operator=(const LiveSnapshotSource&) = delete;

    // Which monitor the full-screen test looks at (a RandR output id); absent means the primary.
    std::function<std::optional<std::uint32_t>()> fullscreenDisplay = [] { return std::nullopt; };
    // Called on the main thread after each confirmed change of the microphone state.
    std::function<void()> onQuietSignalChange;
    // Called on the main thread (once for a burst) after the compositor, the KWin script or GNOME's session
    // manager told of a change to the native window in front: which it is, its full screen or its place.
    // X11's own active window is followed elsewhere.
    std::function<void()> onFrontmostChange;

    void start();
    void stop();
    Snapshot capture(Date now) override;
    // The full-screen reading of a capture alone, for a caller that needs no other reading.
    bool isFrontmostFullscreen(std::optional<std::uint32_t> display);

    LiveFrontmostObserver& frontmost() { return *frontmost_; }
    // Where the last capture's idle, full-screen and frontmost readings came from.
    ReadingSources sources() const { return sources_; }
    const std::shared_ptr<MicMonitor>& mic() const { return mic_; }
    const std::shared_ptr<CalendarAccess>& calendar() const { return calendar_; }

  private:
    struct FullscreenReading {
        bool fullscreen = false;
        ReadingSource source = ReadingSource::None;
    };

    std::shared_ptr<X11Connection> connection();
    // Hands a report from a watcher thread to the main thread, once while one is pending.
    std::function<void()> frontmostChangeRelay();
    bool onIslandDisplay(X11Connection* x, const WindowPlace& place, std::optional<std::uint32_t> display);
    FullscreenReading readFullscreen(X11Connection* x, std::optional<std::uint32_t> display);

    std::shared_ptr<CalendarAccess> calendar_;
    std::shared_ptr<MicMonitor> mic_;
    std::unique_ptr<LiveFrontmostObserver> frontmost_;
    std::unique_ptr<WaylandProbes> wayland_;
    ReadingSources sources_;
    Calendar cal_;
    Options options_;
    std::shared_ptr<X11Connection> privateConnection_;
    bool triedPrivateConnection_ = false;
    // Whether windows may be native Wayland ones, invisible to X11.
    bool waylandSession_ = false;
    std::unique_ptr<GnomeInhibitProbe> gnome_;
    std::unique_ptr<GnomeInhibitWatch> gnomeWatch_;
    std::shared_ptr<std::atomic<bool>> frontmostChangePending_ = std::make_shared<std::atomic<bool>>(false);
    // Callbacks handed out hold this weakly; it dies with the source.
    std::shared_ptr<LiveSnapshotSource*> alive_;
};

} // namespace wrenlings
