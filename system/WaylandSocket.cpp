/*
 * Connects to a Wayland compositor's Unix socket and reads its events, with every wait bounded by
 * a Limit (a stop descriptor and an optional deadline). socketPath turns a display name into a
 * path that fits a socket address, and connectSocket connects to it, waiting out a full listen
 * queue. readEvents follows libwayland's prepare_read, then read_events or cancel_read, sequence
 * while polling the display and the stop descriptor together. roundtrip is built on readEvents and
 * loops until a sync callback fires or the wait ends.
 */
#include "system/WaylandSocket.h"

#include <wayland-client.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace wrenlings::wayland {

namespace {

// What is left of the limit's deadline for one poll(), in milliseconds; -1 for no deadline.
int pollTimeout(const Limit& limit, int atMost = -1) {
    // Without a deadline the caller's cap is returned as it is, and the default of -1 makes poll
    // wait with no timeout.
    if (!limit.deadline) {
        return atMost;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*limit.deadline -
                                                                            std::chrono::steady_clock::now());
    // A passed deadline clamps to 0, so poll returns at once instead of blocking. For example,
    // 1200 ms left with atMost 50 gives 50.
    const int ms = static_cast<int>(std::clamp<long long>(left.count(), 0, 1 << 30));
    return atMost < 0 ? ms : std::min(ms, atMost);
}

// Sleeps up to `milliseconds` unless the limit ends first; false when it has.
bool waitWithin(const Limit& limit, int milliseconds) {
    const int timeout = pollTimeout(limit, milliseconds);
    pollfd stop{limit.stopFd, POLLIN, 0};
    // A readable stop descriptor ends the wait at once. A stopFd of -1 is ignored by poll, so the
    // call only sleeps.
    if (poll(&stop, 1, timeout) > 0) {
        return false;
    }
    // After a sleep that timed out, the wait may go on only while the deadline has not passed.
    return !limit.deadline || std::chrono::steady_clock::now() < *limit.deadline;
}

// The sync callback's done event sets the bool given as listener data, which is roundtrip's local
// flag.
const wl_callback_listener syncListener{
    [](void* data, wl_callback*, std::uint32_t) { *static_cast<bool*>(data) = true; },
};

} // namespace

std::optional<std::string> socketPath(const std::string& name, const std::string& runtimeFolder) {
    if (name.empty()) {
        return std::nullopt;
    }
    std::string path = name;
    if (!name.starts_with('/')) {
        if (runtimeFolder.empty()) {
            return std::nullopt;
        }
        path = runtimeFolder + "/" + name;
    }
    // sun_path must also hold the terminating NUL, hence the >= comparison.
    if (path.size() >= sizeof(sockaddr_un::sun_path)) {
        return std::nullopt;
    }
    return path;
}

int connectSocket(const std::string& path, const Limit& limit) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) {
        return -1;
    }
    // address was zero-initialised, so the copied path stays NUL-terminated.
    std::memcpy(address.sun_path, path.data(), path.size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        return -1;
    }
    for (;;) {
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
            // Blocking mode is restored only after the connect has succeeded.
            fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
            return fd;
        }
        // A socket nobody listens on is no compositor; a full listen queue is waited out.
        if ((errno != EAGAIN && errno != EINTR) || !waitWithin(limit, 50)) {
            close(fd);
            return -1;
        }
    }
}

Events readEvents(wl_display* display, const Limit& limit) {
    // prepare_read fails when events are already queued; those are dispatched without waiting on
    // the socket.
    if (wl_display_prepare_read(display) != 0) {
        return wl_display_dispatch_pending(display) < 0 ? Events::lost : Events::arrived;
    }
    // Queued requests are sent before sleeping so the compositor can answer them. EAGAIN means the
    // socket buffer is full and the rest is sent later.
    if (wl_display_flush(display) < 0 && errno != EAGAIN) {
        wl_display_cancel_read(display);
        return Events::lost;
    }
    pollfd fds[2]{{wl_display_get_fd(display), POLLIN, 0}, {limit.stopFd, POLLIN, 0}};
    const int ready = poll(fds, 2, pollTimeout(limit));
    if (ready < 0) {
        wl_display_cancel_read(display);
        // An interrupted poll counts as arrived, so the caller loops and waits again.
        return errno == EINTR ? Events::arrived : Events::lost;
    }
    // A deadline reached (ready is 0) and a stop request both cancel the read and report stopped.
    if (ready == 0 || fds[1].revents != 0) {
        wl_display_cancel_read(display);
        return Events::stopped;
    }
    // Each path after a successful prepare_read ends in either read_events or cancel_read, so
    // libwayland's read state is always released.
    if ((fds[0].revents & POLLIN) != 0) {
        wl_display_read_events(display);
    } else {
        wl_display_cancel_read(display);
    }
    if (wl_display_dispatch_pending(display) < 0 || (fds[0].revents & (POLLERR | POLLHUP)) != 0) {
        return Events::lost;
    }
    return Events::arrived;
}

Events roundtrip(wl_display* display, const Limit& limit) {
    wl_callback* callback = wl_display_sync(display);
    if (callback == nullptr) {
        return Events::lost;
    }
    bool done = false;
    wl_callback_add_listener(callback, &syncListener, &done);
    Events events = Events::arrived;
    while (!done && events == Events::arrived) {
        events = readEvents(display, limit);
    }
    wl_callback_destroy(callback);
    // Once the callback has fired, the result is arrived even if the last read reported the
    // connection lost.
    return done ? Events::arrived : events;
}

} // namespace wrenlings::wayland
