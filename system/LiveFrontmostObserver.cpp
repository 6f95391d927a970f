#include "system/LiveFrontmostObserver.h"

#include "system/X11Connection.h"
#include "system/X11Windows.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdlib>

namespace wrenlings {

namespace {

std::optional<std::string> activeAppID(X11Connection& x, const std::filesystem::path& procRoot) {
    const auto window = X11Windows::activeWindow(x);
    return window ? X11Windows::appID(x, *window, procRoot) : std::nullopt;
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
    auto x = X11Connection::open(options.display ? options.display->c_str() : nullptr);
    if (!x) {
        if (!reportedNoDisplay && options.log) {
            options.log("system: no X11 display; distracting apps are not counted");
        }
        reportedNoDisplay = true;
        activated(std::nullopt, options.clock());
        return;
    }
    {
        std::lock_guard guard(lock);
        x11Connected = true;
    }
    // Subscribe before the first reading, so a change in between is not missed.
    const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_change_window_attributes(x->raw(), x->root(), XCB_CW_EVENT_MASK, &mask);
    activated(activeAppID(*x, options.procRoot), options.clock());

    stopFd = eventfd(0, EFD_CLOEXEC);
    if (stopFd < 0) {
        return;
    }
    watcher = std::thread([this, x, fd = stopFd] {
        const xcb_atom_t active = x->atom("_NET_ACTIVE_WINDOW");
        const pollfd initial[2]{{xcb_get_file_descriptor(x->raw()), POLLIN, 0}, {fd, POLLIN, 0}};
        for (;;) {
            while (xcb_generic_event_t* event = xcb_poll_for_event(x->raw())) {
                const bool changed = (event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY &&
                                     reinterpret_cast<xcb_property_notify_event_t*>(event)->atom == active;
                std::free(event);
                if (changed) {
                    activated(activeAppID(*x, options.procRoot), options.clock());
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
    std::lock_guard guard(lock);
    x11App = std::move(appID);
    trackLocked(at);
}

void LiveFrontmostObserver::nativeActivated(std::optional<std::string> appID, ReadingSource source, Date at) {
    std::lock_guard guard(lock);
    nativeApp = std::move(appID);
    nativeSource = source;
    trackLocked(at);
}

void LiveFrontmostObserver::trackLocked(Date at) {
    tracker.activated(x11App ? x11App : nativeApp, at);
}

ReadingSource LiveFrontmostObserver::source() const {
    std::lock_guard guard(lock);
    if (x11App) {
        return ReadingSource::X11;
    }
    if (nativeSource != ReadingSource::None) {
        return nativeSource;
    }
    return x11Connected ? ReadingSource::X11 : ReadingSource::None;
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
