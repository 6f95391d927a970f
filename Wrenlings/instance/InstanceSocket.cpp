/*
 * Makes, probes and owns a Unix stream socket that listens at a filesystem path. `make` checks
 * that the path fits an address, optionally unlinks what is there, then binds, limits the file to
 * its owner, records its device and inode, and listens. `listen` and `listenIfAbsent` differ only
 * in that unlink. `answers` probes a path by connecting to it. The recorded device and inode let
 * `inPlace` tell whether the file is still this socket, and `close` unlinks only then.
 */
#include "Wrenlings/instance/InstanceSocket.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace wrenlings {

namespace {

std::string errnoText(int error) {
    return std::strerror(error);
}

} // namespace

std::optional<sockaddr_un> InstanceSocket::address(const std::filesystem::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The zeroed address keeps the last byte for the terminating NUL, so with Linux's 108-byte
    // `sun_path` a path fits at 107 bytes and fails at 108.
    if (path.native().size() >= sizeof address.sun_path)
        return std::nullopt;
    std::memcpy(address.sun_path, path.c_str(), path.native().size());
    return address;
}

std::expected<InstanceSocket, std::string> InstanceSocket::listen(const std::filesystem::path& path) {
    return make(path, true);
}

std::expected<InstanceSocket, std::string> InstanceSocket::listenIfAbsent(const std::filesystem::path& path) {
    return make(path, false);
}

std::expected<InstanceSocket, std::string> InstanceSocket::make(const std::filesystem::path& path,
                                                                bool replace) {
    const auto where = address(path);
    if (!where)
        return std::unexpected(fmt::format("the path {} is too long for a socket", path.string()));
    // Without this unlink, bind fails on any file already at the path, and its error text says
    // why.
    if (replace && ::unlink(path.c_str()) != 0 && errno != ENOENT)
        return std::unexpected(fmt::format("could not remove {}: {}", path.string(), errnoText(errno)));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return std::unexpected(fmt::format("could not make a socket: {}", errnoText(errno)));
    // The message is built before `close` and `unlink` can overwrite errno. `bound` says bind made
    // the file, so it is removed again.
    const auto fail = [&](std::string_view what, bool bound) {
        const std::string text = fmt::format("could not {} {}: {}", what, path.string(), errnoText(errno));
        ::close(fd);
        if (bound)
            ::unlink(path.c_str());
        return std::unexpected(text);
    };
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&*where), sizeof *where) != 0)
        return fail("listen on", false);
    struct stat info {};
    // Mode 0600 lets only the owner connect. The lstat records the identity of the file just
    // bound.
    if (::chmod(path.c_str(), 0600) != 0 || ::lstat(path.c_str(), &info) != 0)
        return fail("restrict", true);
    if (::listen(fd, SOMAXCONN) != 0)
        return fail("listen on", true);
    InstanceSocket socket;
    socket.fd_ = fd;
    socket.path_ = path;
    socket.device_ = info.st_dev;
    socket.inode_ = info.st_ino;
    return socket;
}

bool InstanceSocket::answers(const std::filesystem::path& path) {
    const auto where = address(path);
    if (!where)
        return false;
    // Nonblocking, so the probe never waits on a listener. A leftover file nobody listens on is
    // refused, and a missing one fails, so both give false.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return false;
    // A full listen queue is a listener too.
    const bool answered = ::connect(fd, reinterpret_cast<const sockaddr*>(&*where), sizeof *where) == 0 ||
                          errno == EAGAIN || errno == EINPROGRESS;
    ::close(fd);
    return answered;
}

InstanceSocket::InstanceSocket(InstanceSocket&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)), device_(other.device_),
      inode_(other.inode_) {}

InstanceSocket& InstanceSocket::operator=(InstanceSocket&& other) noexcept {
    if (this != &other) {
        // This closes the socket held here, removing its file if it is still in place, before
        // taking the other's.
        close();
        fd_ = std::exchange(other.fd_, -1);
        path_ = std::move(other.path_);
        device_ = other.device_;
        inode_ = other.inode_;
    }
    return *this;
}

InstanceSocket::~InstanceSocket() {
    close();
}

bool InstanceSocket::inPlace() const {
    struct stat info {};
    // lstat does not follow links, so a symlink at the path, or a new socket made there, does not
    // count.
    return fd_ >= 0 && ::lstat(path_.c_str(), &info) == 0 && S_ISSOCK(info.st_mode) &&
           info.st_dev == device_ && info.st_ino == inode_;
}

void InstanceSocket::close() {
    if (fd_ < 0)
        return;
    // Removed only while it is still this socket: another copy's may have taken the name since.
    if (inPlace())
        ::unlink(path_.c_str());
    ::close(fd_);
    // With -1 a later `close` or the destructor does nothing.
    fd_ = -1;
}
} // namespace wrenlings
