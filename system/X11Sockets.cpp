#include "system/X11Sockets.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <sys/resource.h>
#include <sys/socket.h>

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

void shutDownAll() {
    if (!noted.load())
        return;
    for (int fd = 0; fd < descriptorLimit; ++fd) {
        if (peerIs(fd, server, serverLength))
            ::shutdown(fd, SHUT_RDWR);
    }
}

} // namespace wrenlings::X11Sockets
