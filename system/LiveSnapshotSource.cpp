/*
 * Reads the live machine into a Snapshot: power, uptime, free disk, idle time, microphone, camera,
 * full screen, next meeting and distracting minutes. For idle time and full screen it takes the
 * first probe that answers and records which one in sources_. The constructor wires the frontmost
 * observer and the Wayland probes so that their window reports pass through frontmostChangeRelay.
 * That relay merges a burst of reports into one onFrontmostChange post on mainQueue. The relays
 * and the microphone handler hold alive_ weakly, so none of them reaches the source once its
 * destructor has begun. capture asks its probes directly, while start brings up the watchers that
 * report between captures.
 */
#include "system/LiveSnapshotSource.h"

#include "system/CameraMonitor.h"
#include "system/DiskProbe.h"
#include "system/FullscreenProbe.h"
#include "system/FullscreenRule.h"
#include "system/IdleProbe.h"
#include "system/PowerProbe.h"
#include "system/UptimeProbe.h"
#include "system/X11Windows.h"

#include <unistd.h>

#include <cstdlib>

namespace wrenlings {

namespace {

// Copies the settings the frontmost observer shares with the source and hands it the relay for
// native window reports; clock is copied only when set, so an unset one leaves the observer's own
// default in place.
LiveFrontmostObserver::Options observerOptions(const LiveSnapshotSource::Options& options,
                                               std::function<void()> onNativeReport) {
    LiveFrontmostObserver::Options result;
    result.display = options.display;
    result.procRoot = options.procRoot;
    result.log = options.log;
    result.systemBusAddress = options.systemBusAddress;
    result.onSleep = options.onSleep;
    result.onWake = options.onWake;
    result.sessionBusAddress = options.sessionBusAddress;
    result.waylandSession = options.waylandSession;
    result.onNativeReport = std::move(onNativeReport);
    if (options.clock) {
        result.clock = options.clock;
    }
    return result;
}

} // namespace

LiveSnapshotSource::LiveSnapshotSource(std::shared_ptr<CalendarAccess> calendar, Calendar cal,
                                       std::shared_ptr<MicMonitor> mic)
    : LiveSnapshotSource(std::move(calendar), cal, std::move(mic), Options{}) {}

// A null calendar is replaced by a default CalendarAccess, so calendar_ is never null; alive_
// holds this so that handed-out callbacks can tell whether the source still exists.
LiveSnapshotSource::LiveSnapshotSource(std::shared_ptr<CalendarAccess> calendar, Calendar cal,
                                       std::shared_ptr<MicMonitor> mic, Options options)
    : calendar_(calendar ? std::move(calendar) : std::make_shared<CalendarAccess>()), mic_(std::move(mic)),
      cal_(cal), options_(std::move(options)), alive_(std::make_shared<LiveSnapshotSource*>(this)) {
    // frontmost_ must exist before wayland_ is built, because the onActiveChanged handler below
    // dereferences it.
    frontmost_ = std::make_unique<LiveFrontmostObserver>(observerOptions(options_, frontmostChangeRelay()));
    // An explicit option wins; otherwise a set, non-empty WAYLAND_DISPLAY marks a Wayland session,
    // and an unset or empty one does not.
    if (options_.waylandSession) {
        waylandSession_ = *options_.waylandSession;
    } else {
        const char* display = std::getenv("WAYLAND_DISPLAY");
        waylandSession_ = display != nullptr && *display != '\0';
    }
    WaylandProbes::Options wayland;
    wayland.display = options_.waylandDisplay;
    wayland.idleTimeout = options_.waylandIdleTimeout;
    wayland.log = options_.log;
    if (options_.clock) {
        wayland.clock = options_.clock;
    }
    // When no clock was given, activations are stamped with Date::now().
    const auto clock = wayland.clock ? wayland.clock : [] { return Date::now(); };
    // Compositor activations go straight to the observer with their time, and no main-thread post
    // is made for them here.
    wayland.onActiveChanged = [this, clock](std::optional<std::string> appID, ReadingSource source) {
        frontmost_->nativeActivated(std::move(appID), source, clock());
    };
    // Window changes go through a relay, so a burst of them yields one onFrontmostChange call.
    wayland.onWindowChanged = frontmostChangeRelay();
    wayland_ = std::make_unique<WaylandProbes>(std::move(wayland));
}

// Resetting alive_ first makes every weak lock in posted relays and microphone handlers fail, so
// they skip this source from here on.
LiveSnapshotSource::~LiveSnapshotSource() {
    alive_.reset();
}

// Each call builds a new closure, but all of them share frontmostChangePending_, so reports from
// any watcher collapse into one post until the main thread runs it. For example, with three
// reports before the queue drains, the first exchange sees false and posts, and the next two see
// true and return. The flag is cleared before the callback runs, so a report arriving during
// onFrontmostChange posts again. Without mainQueue nothing is ever posted.
std::function<void()> LiveSnapshotSource::frontmostChangeRelay() {
    std::weak_ptr<LiveSnapshotSource*> weak = alive_;
    return [weak, queue = options_.mainQueue, pending = frontmostChangePending_] {
        if (!queue || pending->exchange(true)) {
            return;
        }
        queue->post([weak, pending] {
            pending->store(false);
            const auto self = weak.lock();
            if (self && (*self)->onFrontmostChange) {
                (*self)->onFrontmostChange();
            }
        });
    };
}

void LiveSnapshotSource::start() {
    if (mic_) {
        std::weak_ptr<LiveSnapshotSource*> weak = alive_;
        // The microphone's new state is ignored here; the handler only signals a change, and
        // capture reads the value itself.
        mic_->setOnChange([weak](bool) {
            const auto self = weak.lock();
            if (self && (*self)->onQuietSignalChange) {
                (*self)->onQuietSignalChange();
            }
        });
        mic_->start();
    }
    wayland_->start();
    // A compositor that lists its windows to us needs no script to tell of them.
    if (wayland_->windowSource() != ReadingSource::None) {
        // The KWin script is switched off before frontmost_ starts, so the observer never starts
        // it when the compositor lists windows.
        frontmost_->useKwinScript(false);
    } else if (waylandSession_ && options_.mainQueue) {
        // GNOME lists no windows; what stands in for their full screen is its session's inhibitors.
        gnomeWatch_ = std::make_unique<GnomeInhibitWatch>(options_.sessionBusAddress, frontmostChangeRelay());
        // The watch is built only in a Wayland session with a main queue, since its reports can
        // only travel through the relay.
        gnomeWatch_->start();
    }
    // The frontmost observer starts last, after the script choice above has been made.
    frontmost_->start();
}

void LiveSnapshotSource::stop() {
    if (mic_) {
        mic_->stop();
    }
    wayland_->stop();
    // The GNOME watch is destroyed rather than stopped, so the next start builds a fresh one.
    gnomeWatch_.reset();
    frontmost_->stop();
}

// Without a display option the shared connection is used. With one, a private connection is opened
// on first use and reopened when broken. If an open returns null, later calls return null without
// trying again.
std::shared_ptr<X11Connection> LiveSnapshotSource::connection() {
    if (!options_.display) {
        return X11Connection::shared(options_.log);
    }
    if (!privateConnection_ || privateConnection_->broken()) {
        if (triedPrivateConnection_ && !privateConnection_) {
            return nullptr;
        }
        triedPrivateConnection_ = true;
        privateConnection_ = X11Connection::open(options_.display->c_str());
    }
    return privateConnection_;
}

Snapshot LiveSnapshotSource::capture(Date now) {
    Snapshot snapshot = Snapshot::at(now, cal_);

    const auto power = PowerProbe::read(options_.sysRoot);
    snapshot.battery = power.battery;
    snapshot.pluggedIn = power.pluggedIn;
    snapshot.uptimeDays = UptimeProbe::days(options_.procRoot);
    snapshot.diskFreePercent = DiskProbe::freePercent(options_.volume);

    // One connection serves both the idle and the full-screen readings of this capture.
    const auto x = connection();
    ReadingSources sources;
    // The injected counter wins, then the X11 screensaver, GNOME's idle monitor and the Wayland
    // probes in turn. If none answers, idle is 0 and sources.idle keeps its default, as it also
    // does when the injected counter is used.
    if (options_.idleSeconds) {
        snapshot.idleSeconds = IdleProbe::sanitized(options_.idleSeconds());
    } else if (const auto x11 = IdleProbe::x11IdleSeconds(x.get())) {
        snapshot.idleSeconds = *x11;
        sources.idle = ReadingSource::Screensaver;
    } else if (const auto gnome = IdleProbe::gnomeIdleSeconds()) {
        snapshot.idleSeconds = *gnome;
        sources.idle = ReadingSource::GnomeIdleMonitor;
    } else if (const auto wayland = wayland_->idleSeconds(now)) {
        snapshot.idleSeconds = IdleProbe::sanitized(*wayland);
        sources.idle = wayland_->idleSource();
    } else {
        snapshot.idleSeconds = 0;
    }
    // A long absence must end the distracting stretch before its minutes are read below.
    frontmost_->observeIdle(snapshot.idleSeconds, now);

    // Without a microphone monitor, the microphone counts as not in use.
    bool micInUse = false;
    if (mic_) {
        // The refresh reports later through onQuietSignalChange; this reading is the last delivered one.
        mic_->refresh();
        micInUse = mic_->micInUse();
    }
    const bool cameraInUse = CameraMonitor::inUse(options_.devRoot, options_.procRoot, getpid());
    // fullscreenDisplay may have been emptied by the caller, so it is checked before the call; an
    // absent display means the primary monitor.
    const auto full = readFullscreen(x.get(), fullscreenDisplay ? fullscreenDisplay() : std::nullopt);
    sources.fullscreen = full.source;
    snapshot.quiet = QuietSignals{micInUse, cameraInUse, full.fullscreen};

    snapshot.nextMeeting = calendar_->nextMeeting(now);
    // Read after observeIdle, so a long absence has already closed the stretch.
    snapshot.distractingMinutes = frontmost_->minutes(now);
    sources.frontmost = frontmost_->source();
    // sources_ is replaced whole, so any reading not set in this capture goes back to its default.
    sources_ = sources;
    return snapshot;
}

// Takes the same path as capture's full-screen reading but leaves sources_ untouched.
bool LiveSnapshotSource::isFrontmostFullscreen(std::optional<std::uint32_t> display) {
    return readFullscreen(connection().get(), display).fullscreen;
}

// X11 focus rules out the native lookups: the window list is asked only without an X11 active
// window, and the observer's report only when the session is also Wayland.
LiveSnapshotSource::FullscreenReading
LiveSnapshotSource::readFullscreen(X11Connection* x, std::optional<std::uint32_t> display) {
    // A native window has the focus when X11 has no active window: the compositor's window list tells of
    // it, else a KWin script's report, else (on GNOME) the session's idle inhibitor.
    const auto active = x != nullptr ? X11Windows::activeWindow(*x) : std::nullopt;
    const bool x11Focus = active.has_value();
    const auto listed = x11Focus ? std::nullopt : wayland_->activeWindow();
    const auto reported = x11Focus || !waylandSession_ ? std::nullopt : frontmost_->nativeWindow();
    if (listed) {
        // A listed window counts as full screen only with an app id, its full-screen flag set and
        // a place on the chosen display.
        return {listed->appID && listed->fullscreen && onIslandDisplay(x, listed->place, display),
                wayland_->windowSource()};
    }
    if (reported && reported->source == ReadingSource::KwinScript) {
        return {reported->fullScreen && onIslandDisplay(x, reported->place, display),
                ReadingSource::KwinScript};
    }
    if (!x11Focus && waylandSession_) {
        // The GNOME probe is created on first need and kept for later readings.
        if (!gnome_) {
            gnome_ = std::make_unique<GnomeInhibitProbe>(options_.sessionBusAddress);
        }
        // GNOME tells nobody about another application's full screen; a player or a presentation
        // keeping the session from going idle is the nearest sign of one.
        if (const auto inhibited = gnome_->idleInhibited()) {
            // Any inhibitor answer, true or false, ends the search; only an absent answer falls
            // through to X11.
            return {*inhibited, ReadingSource::GnomeInhibit};
        }
    }
    // With no X connection and nothing else answering, the window is taken as not full screen.
    if (x == nullptr) {
        return {false, ReadingSource::None};
    }
    // The X11 probe is still asked without an active window, but the reading is then marked as
    // coming from no source.
    return {FullscreenProbe::isFullscreen(x, active, display),
            x11Focus ? ReadingSource::X11 : ReadingSource::None};
}

// Without an X connection the place cannot be compared, so the window counts as on the display;
// the same holds when no monitor matches the requested display.
bool LiveSnapshotSource::onIslandDisplay(X11Connection* x, const WindowPlace& place,
                                         std::optional<std::uint32_t> display) {
    // The island's display is named as X11 (XWayland) sees it; the compositor's outputs and frames share
    // its coordinates.
    if (x == nullptr) {
        return true;
    }
    const auto monitor = X11Windows::displayMonitor(X11Windows::monitors(*x), display);
    return !monitor || FullscreenRule::onDisplay(place, monitor->name, monitor->bounds);
}

} // namespace wrenlings
