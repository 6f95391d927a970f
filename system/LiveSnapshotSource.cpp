#include "system/LiveSnapshotSource.h"

#include "system/CameraMonitor.h"
#include "system/DiskProbe.h"
#include "system/FullscreenProbe.h"
#include "system/IdleProbe.h"
#include "system/PowerProbe.h"
#include "system/UptimeProbe.h"
#include "system/X11Windows.h"

#include <unistd.h>

#include <cstdlib>

namespace wrenlings {

namespace {

LiveFrontmostObserver::Options observerOptions(const LiveSnapshotSource::Options& options) {
    LiveFrontmostObserver::Options result;
    result.display = options.display;
    result.procRoot = options.procRoot;
    result.log = options.log;
    result.systemBusAddress = options.systemBusAddress;
    result.onSleep = options.onSleep;
    result.onWake = options.onWake;
    result.sessionBusAddress = options.sessionBusAddress;
    result.waylandSession = options.waylandSession;
    if (options.clock) {
        result.clock = options.clock;
    }
    return result;
}

} // namespace

LiveSnapshotSource::LiveSnapshotSource(std::shared_ptr<CalendarAccess> calendar, Calendar cal,
                                       std::shared_ptr<MicMonitor> mic)
    : LiveSnapshotSource(std::move(calendar), cal, std::move(mic), Options{}) {}

LiveSnapshotSource::LiveSnapshotSource(std::shared_ptr<CalendarAccess> calendar, Calendar cal,
                                       std::shared_ptr<MicMonitor> mic, Options options)
    : calendar_(calendar ? std::move(calendar) : std::make_shared<CalendarAccess>()), mic_(std::move(mic)),
      frontmost_(std::make_unique<LiveFrontmostObserver>(observerOptions(options))), cal_(cal),
      options_(std::move(options)), alive_(std::make_shared<LiveSnapshotSource*>(this)) {
    if (options_.waylandSession) {
        wayland_ = *options_.waylandSession;
    } else {
        const char* display = std::getenv("WAYLAND_DISPLAY");
        wayland_ = display != nullptr && *display != '\0';
    }
}

LiveSnapshotSource::~LiveSnapshotSource() {
    alive_.reset();
}

void LiveSnapshotSource::start() {
    if (mic_) {
        std::weak_ptr<LiveSnapshotSource*> weak = alive_;
        mic_->setOnChange([weak](bool) {
            const auto self = weak.lock();
            if (self && (*self)->onQuietSignalChange) {
                (*self)->onQuietSignalChange();
            }
        });
        mic_->start();
    }
    frontmost_->start();
}

void LiveSnapshotSource::stop() {
    if (mic_) {
        mic_->stop();
    }
    frontmost_->stop();
}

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

    const auto x = connection();
    if (options_.idleSeconds) {
        snapshot.idleSeconds = IdleProbe::sanitized(options_.idleSeconds());
    } else if (const auto x11 = IdleProbe::x11IdleSeconds(x.get())) {
        snapshot.idleSeconds = *x11;
    } else {
        snapshot.idleSeconds = IdleProbe::gnomeIdleSeconds().value_or(0);
    }
    // A long absence must end the distracting stretch before its minutes are read below.
    frontmost_->observeIdle(snapshot.idleSeconds, now);

    bool micInUse = false;
    if (mic_) {
        // The refresh reports later through onQuietSignalChange; this reading is the last delivered one.
        mic_->refresh();
        micInUse = mic_->micInUse();
    }
    const bool cameraInUse = CameraMonitor::inUse(options_.devRoot, options_.procRoot, getpid());
    const std::optional<std::uint32_t> display = fullscreenDisplay ? fullscreenDisplay() : std::nullopt;
    bool fullscreen = FullscreenProbe::isFrontmostFullscreen(x.get(), display);
    const bool x11Focus = x && X11Windows::activeWindow(*x).has_value();
    fullscreenSource_ = frontmostSource_ = x11Focus ? "x11" : "none";
    if (!x11Focus && wayland_) {
        // A native Wayland window has the focus, or none does.
        if (const auto native = frontmost_->nativeWindow()) {
            fullscreen = native->fullScreen;
            fullscreenSource_ = frontmostSource_ = "kwin-script";
        } else {
            if (!gnome_) {
                gnome_ = std::make_unique<GnomeInhibitProbe>(options_.sessionBusAddress);
            }
            // GNOME tells nobody about another application's full screen; a player or a presentation
            // keeping the session from going idle is the nearest sign of one.
            if (const auto inhibited = gnome_->idleInhibited()) {
                fullscreen = *inhibited;
                fullscreenSource_ = "gnome-inhibit";
            }
        }
    }
    snapshot.quiet = QuietSignals{micInUse, cameraInUse, fullscreen};

    snapshot.nextMeeting = calendar_->nextMeeting(now);
    snapshot.distractingMinutes = frontmost_->minutes(now);
    return snapshot;
}

} // namespace wrenlings
