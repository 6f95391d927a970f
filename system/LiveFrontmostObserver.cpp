#include "system/LiveFrontmostObserver.h"

#include "system/X11Connection.h"
#include "system/X11Windows.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdlib>

namespace wrenlings {

namespace {

bool waylandSession(const std::optional<bool>& option) {
    if (option) {
        return *option;
    }
    const char* display = std::getenv("WAYLAND_DISPLAY");
    return display != nullptr && *display != '\0';
}

} // namespace

LiveFrontmostObserver::LiveFrontmostObserver() : LiveFrontmostObserver(Options{}) {}

LiveFrontmostObserver::LiveFrontmostObserver(Options options) : options(std::move(options)) {
    if (!this->options.clock) {
        this->options.clock = [] { return Date::now(); };
    }
}

LiveFrontmostObserver::~LiveFrontmostObserver() {
    stop();
}

void LiveFrontmostObserver::start() {
    if (started) {
        return;
    }
    started = true;
    logind = std::make_unique<LogindSessionWatcher>(
        LogindSessionWatcher::Options{options.systemBusAddress, options.sessionPath,
                                      [this](std::string_view line) {
                                          if (!reportedNoBus.exchange(true) && options.log) {
                                              options.log(line);
                                          }
                                      }},
        [this] {
            willSleep();
            if (options.onSleep)
                options.onSleep();
        },
        [this] { sessionResignedActive(); }, options.onWake);
    logind->start();
    if (options.kwinScript && waylandSession(options.waylandSession)) {
        kwin = std::make_unique<KWinActiveWindow>(
            KWinActiveWindow::Options{options.sessionBusAddress, {}, options.log},
            [this](const KWinActiveWindow::Report& report) {
                nativeActivated(NativeWindow{report.appID(options.procRoot), report.fullScreen,
                                             ReadingSource::KwinScript, WindowPlace{{}, report.frame}},
                                options.clock());
                if (options.onNativeReport)
                    options.onNativeReport();
            });
        kwin->start();
    }
    auto x = X11Connection::open(options.display ? options.display->c_str() : nullptr);
    if (!x) {
        if (!reportedNoDisplay && options.log) {
            options.log("system: no X11 display; distracting apps are not counted");
        }
        reportedNoDisplay = true;
        x11Activated(false, std::nullopt, options.clock());
        return;
    }
    {
        std::lock_guard guard(lock);
        x11Connected = true;
    }
    // Subscribe before the first reading, so a change in between is not missed.
    const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_change_window_attributes(x->raw(), x->root(), XCB_CW_EVENT_MASK, &mask);
    const auto readActive = [this](X11Connection& x) {
        const auto window = X11Windows::activeWindow(x);
        x11Activated(window.has_value(),
                     window ? X11Windows::appID(x, *window, options.procRoot) : std::nullopt,
                     options.clock());
    };
    readActive(*x);

    stopFd = eventfd(0, EFD_CLOEXEC);
    if (stopFd < 0) {
        return;
    }
    watcher = std::thread([this, x, fd = stopFd, readActive] {
        const xcb_atom_t active = x->atom("_NET_ACTIVE_WINDOW");
        const pollfd initial[2]{{xcb_get_file_descriptor(x->raw()), POLLIN, 0}, {fd, POLLIN, 0}};
        for (;;) {
            while (xcb_generic_event_t* event = xcb_poll_for_event(x->raw())) {
                const bool changed = (event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY &&
                                     reinterpret_cast<xcb_property_notify_event_t*>(event)->atom == active;
                std::free(event);
                if (changed) {
                    readActive(*x);
                }
            }
            if (x->broken()) {
                // The display went away; the tracker keeps its last state.
                if (options.log) {
                    options.log("system: lost the X11 display; distracting apps are not counted");
                }
                return;
            }
            pollfd fds[2]{initial[0], initial[1]};
            if (poll(fds, 2, -1) < 0) {
                continue;
            }
            if (fds[1].revents != 0) {
                return;
            }
        }
    });
}

void LiveFrontmostObserver::stop() {
    if (!started) {
        return;
    }
    started = false;
    logind.reset();
    // Unloads the script from the compositor.
    kwin.reset();
    {
        std::lock_guard guard(lock);
        native.reset();
    }
    if (stopFd >= 0) {
        const std::uint64_t one = 1;
        (void)!write(stopFd, &one, sizeof one);
    }
    if (watcher.joinable()) {
        watcher.join();
    }
    if (stopFd >= 0) {
        close(stopFd);
        stopFd = -1;
    }
}

bool LiveFrontmostObserver::isStarted() const {
    return started;
}

void LiveFrontmostObserver::willSleep() {
    std::lock_guard guard(lock);
    tracker.reset();
}

void LiveFrontmostObserver::sessionResignedActive() {
    willSleep();
}

void LiveFrontmostObserver::activated(std::optional<std::string> appID, Date at) {
    const bool hasWindow = appID.has_value();
    x11Activated(hasWindow, std::move(appID), at);
}

void LiveFrontmostObserver::nativeActivated(std::optional<std::string> appID, ReadingSource source, Date at) {
    nativeActivated(appID ? std::optional<NativeWindow>{NativeWindow{std::move(appID), false, source, {}}}
                          : std::nullopt,
                    at);
    std::lock_guard guard(lock);
    nativeSource = source;
}

ReadingSource LiveFrontmostObserver::source() const {
    std::lock_guard guard(lock);
    if (x11Window) {
        return ReadingSource::X11;
    }
    if (nativeSource != ReadingSource::None) {
        return nativeSource;
    }
    // On Wayland, X11 without an active window means a native window has the focus, which X11 cannot name.
    return x11Connected && !waylandSession(options.waylandSession) ? ReadingSource::X11 : ReadingSource::None;
}

void LiveFrontmostObserver::x11Activated(bool hasWindow, std::optional<std::string> appID, Date at) {
    std::lock_guard guard(lock);
    x11Window = hasWindow;
    if (!hasWindow && native) {
        appID = native->appID;
    }
    tracker.activated(std::move(appID), at);
}

void LiveFrontmostObserver::nativeActivated(std::optional<NativeWindow> window, Date at) {
    std::lock_guard guard(lock);
    native = std::move(window);
    if (native) {
        nativeSource = native->source;
    }
    // An X11 window in front is read from X11; the compositor speaks for the others.
    if (!x11Window) {
        tracker.activated(native ? native->appID : std::nullopt, at);
    }
}

std::optional<LiveFrontmostObserver::NativeWindow> LiveFrontmostObserver::nativeWindow() const {
    std::lock_guard guard(lock);
    return native;
}

bool LiveFrontmostObserver::x11HasActiveWindow() const {
    std::lock_guard guard(lock);
    return x11Window;
}

void LiveFrontmostObserver::observeIdle(double seconds, Date at) {
    std::lock_guard guard(lock);
    tracker.observeIdle(seconds, at);
}

double LiveFrontmostObserver::minutes(Date at) const {
    return snapshot().minutes(at);
}

FrontmostAppTracker LiveFrontmostObserver::snapshot() const {
    std::lock_guard guard(lock);
    return tracker;
}

} // namespace wrenlings
