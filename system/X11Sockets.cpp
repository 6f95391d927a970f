#include "system/X11Sockets.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

namespace wrenlings::X11Sockets {

namespace {

std::atomic<bool> noted{false};
sockaddr_storage server{};
socklen_t serverLength = 0;
int descriptorLimit = 1024;

bool peerIs(int fd, const sockaddr_storage& expected, socklen_t expectedLength) {
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    return ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) == 0 && length == expectedLength &&
           std::memcmp(&peer, &expected, length) == 0;
}

long long millisecondsNow() {
    timespec at{};
    ::clock_gettime(CLOCK_MONOTONIC, &at);
    return static_cast<long long>(at.tv_sec) * 1000 + at.tv_nsec / 1000000;
}

// Waits for `events` on `fd` until `deadline` (milliseconds on the monotonic clock).
bool ready(int fd, short events, long long deadline) {
    for (;;) {
        const long long left = deadline - millisecondsNow();
        if (left <= 0)
            return false;
        pollfd watched{fd, events, 0};
        const int n = ::poll(&watched, 1, static_cast<int>(left));
        if (n < 0 && errno == EINTR)
            continue;
        return n > 0 && (watched.revents & events) != 0;
    }
}

// The server answers a connection's greeting (the byte order and protocol version, no authorisation) at
// once, with a refusal if nothing else: any answer shows that it runs.
bool answers(int fd, long long deadline) {
    const int made = ::connect(fd, reinterpret_cast<const sockaddr*>(&server), serverLength) == 0 ? 0 : errno;
    if (made == EINPROGRESS) {
        int error = 0;
        socklen_t length = sizeof error;
        if (!ready(fd, POLLOUT, deadline) || ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 ||
            error != 0)
            return false;
    } else if (made != 0) {
        return false;
    }
    static constexpr unsigned char greeting[12] = {'l', 0, 11, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    if (::send(fd, greeting, sizeof greeting, MSG_NOSIGNAL) != sizeof greeting)
        return false;
    if (!ready(fd, POLLIN, deadline))
        return false;
    unsigned char reply[8];
    return ::recv(fd, reply, sizeof reply, MSG_DONTWAIT) > 0;
}

} // namespace

bool noteServer(int fd) {
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    if (fd < 0 || ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0 || length == 0)
        return false;
    server = peer;
    serverLength = length;
    // Descriptors are handed out lowest first: the process's connections sit far below the limit, which
    // the app raises for the clients of its own socket.
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0)
        descriptorLimit = static_cast<int>(std::min<rlim_t>(limit.rlim_cur, 65536));
    noted.store(true);
    return true;
}

bool serverIsMute(std::chrono::milliseconds within) {
    if (!noted.load())
        return false;
    const int fd = ::socket(server.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false; // nothing to tell by: the server is not blamed
    const bool answered = answers(fd, millisecondsNow() + within.count());
    ::close(fd);
    return !answered;
}

void shutDownAll() {
    if (!noted.load())
        return;
    for (int fd = 0; fd < descriptorLimit; ++fd) {
        if (peerIs(fd, server, serverLength))
            ::shutdown(fd, SHUT_RDWR);
    }
}

} // namespace wrenlings::X11Sockets
