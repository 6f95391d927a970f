#include "Wrenlings/instance/InstanceLock.h"

#include "Wrenlings/AppIdentity.h"
#include "WrenlingsCore/DecimalInteger.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <limits>
#include <sstream>
#include <string_view>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace wrenlings {

namespace {

using Clock = std::chrono::steady_clock;

std::string errnoText(int error) {
    return std::strerror(error);
}

// The id fills a line of 32 bytes, zeros first: earlier versions read only the first 32 bytes of the file
// and want them to be the whole id, so they still name this holder when a second line follows.
constexpr std::size_t idLineBytes = 32;

std::string idLine() {
    return fmt::format("{:0{}d}\n", ::getpid(), idLineBytes - 1);
}

// The record for this holder: read and written where the disk allows, read only where it does not (a data
// folder on a read-only disk still has its lock: flock needs no write access), absent where there is none
// there. Non-blocking, so that a FIFO under the name cannot hold the launch up; never through a link.
int openRecord(int folder, const std::string& name) {
    int fd = ::openat(folder, name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (const int first = errno; fd < 0 && (first == EROFS || first == EACCES)) {
        fd = ::openat(folder, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (fd < 0 && errno == ENOENT)
            errno = 0;
    }
    return fd;
}

std::string kindOf(mode_t mode) {
    if (S_ISLNK(mode))
        return "a symbolic link";
    if (S_ISFIFO(mode))
        return "a FIFO";
    if (S_ISDIR(mode))
        return "a folder";
    if (S_ISSOCK(mode))
        return "a socket";
    return "not a plain file";
}

// The process that holds the flock on `folder`, as the kernel lists it in /proc/locks ("1: FLOCK  ADVISORY
// WRITE <pid> <major>:<minor>:<inode> 0 EOF"; waiters' lines have "->" after the number). Some file systems
// (btrfs subvolumes) list another device than stat gives: then the one lock on that inode number counts.
// Absent where it cannot be told: no /proc, or a holder in another pid namespace.
std::optional<pid_t> folderHolder(int folder) {
    struct stat info {};
    if (::fstat(folder, &info) != 0)
        return std::nullopt;
    const std::string device = fmt::format("{:02x}:{:02x}", major(info.st_dev), minor(info.st_dev));
    const std::string inode = fmt::format(":{}", info.st_ino);
    std::ifstream locks("/proc/locks");
    std::string line;
    std::vector<pid_t> sameInode;
    // Bounded, whatever the list holds.
    for (int lines = 0; lines < 100000 && std::getline(locks, line); ++lines) {
        std::istringstream fields(line);
        std::string number, kind, mode, access, pid, where;
        fields >> number >> kind >> mode >> access >> pid >> where;
        if (kind != "FLOCK" || access != "WRITE" || !where.ends_with(inode))
            continue;
        const auto value = parseDecimalInteger(pid);
        if (!value || *value <= 0 || *value > std::numeric_limits<pid_t>::max())
            continue;
        if (where == device + inode)
            return pid_t(*value);
        sameInode.push_back(pid_t(*value));
    }
    if (sameInode.size() == 1)
        return sameInode.front();
    return std::nullopt;
}

} // namespace

// The holder's record: its id on the first line, digits only, of a living process; then, once it listens,
// the absolute path of its socket on the second. Anything else is a holder that has not written yet (or a
// dead one's leftover). A line counts only when its line break is there.
void InstanceLock::readHolder() {
    char buffer[idLineBytes + 4096];
    const ssize_t n = ::pread(fd_, buffer, sizeof buffer, 0);
    if (n <= 0)
        return;
    const std::string_view text(buffer, std::size_t(n));
    const auto firstEnd = text.find('\n');
    if (firstEnd == std::string_view::npos)
        return;
    const std::string_view id = text.substr(0, firstEnd);
    if (id.empty() || !std::ranges::all_of(id, [](char c) { return c >= '0' && c <= '9'; }))
        return;
    const auto value = parseDecimalInteger(id);
    if (!value || *value <= 0 || *value > std::numeric_limits<pid_t>::max())
        return;
    const pid_t pid = pid_t(*value);
    if (::kill(pid, 0) != 0 && errno == ESRCH)
        return;
    otherPid_ = pid;
    const std::string_view rest = text.substr(firstEnd + 1);
    const auto secondEnd = rest.find('\n');
    if (secondEnd == std::string_view::npos)
        return;
    const std::string_view socket = rest.substr(0, secondEnd);
    if (socket.starts_with('/') && socket.find('\0') == std::string_view::npos)
        otherSocket_ = std::filesystem::path(std::string(socket));
}

InstanceLock InstanceLock::take(const std::filesystem::path& folder, std::chrono::milliseconds waitForID,
                                int stop) {
    InstanceLock lock;
    lock.folder_ = folder;
    // The lock itself: the folder, which no change to the files inside can take away.
    lock.folderFd_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (lock.folderFd_ < 0) {
        lock.error_ = fmt::format("could not open {}: {}", folder.string(), errnoText(errno));
        return lock;
    }
    lock.identity_ = HandOver::folderOf(lock.folderFd_);
    const std::string name = std::string(AppIdentity::id) + ".lock";
    const auto path = folder / name;
    // Something else under the record's name (a link, a FIFO, a folder) holds no record; the launch that
    // holds the lock on the folder makes the file again, any other reads no record from it.
    std::optional<std::string> wrongKind;
    int fd = openRecord(lock.folderFd_, name);
    if (fd < 0 && errno != 0) {
        const int error = errno;
        struct stat info {};
        if (::fstatat(lock.folderFd_, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
            !S_ISREG(info.st_mode)) {
            wrongKind = kindOf(info.st_mode);
        } else {
            lock.error_ = fmt::format("could not open {}: {}", path.string(), errnoText(error));
            lock.release();
            return lock;
        }
    }
    struct stat info {};
    if (fd >= 0 && (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))) {
        wrongKind = kindOf(info.st_mode);
        ::close(fd);
        fd = -1;
    }
    lock.fd_ = fd;

    const auto lockBoth = [&] {
        if (::flock(lock.folderFd_, LOCK_EX | LOCK_NB) != 0)
            return false;
        if (lock.fd_ < 0 || ::flock(lock.fd_, LOCK_EX | LOCK_NB) == 0)
            return true;
        const int error = errno;
        ::flock(lock.folderFd_, LOCK_UN);
        errno = error;
        return false;
    };
    const auto deadline = Clock::now() + waitForID;
    for (;;) {
        if (lockBoth()) {
            if (wrongKind) {
                if (auto remade = lock.remakeRecord(name, *wrongKind); !remade) {
                    lock.error_ = remade.error();
                    lock.release();
                    return lock;
                }
            }
            const std::string pid = idLine();
            if (lock.fd_ >= 0 && (::ftruncate(lock.fd_, 0) != 0 ||
                                  ::pwrite(lock.fd_, pid.data(), pid.size(), 0) != ssize_t(pid.size()))) {
                // The lock is what counts; a missing id only makes another launch's log line poorer.
            }
            lock.status_ = Status::acquired;
            return lock;
        }
        if (errno != EWOULDBLOCK && errno != EINTR) {
            lock.error_ = fmt::format("could not lock {}: {}", folder.string(), errnoText(errno));
            lock.release();
            return lock;
        }
        // The holder writes its id right after it took the lock; it may not have done so yet.
        lock.otherPid_.reset();
        lock.otherSocket_.reset();
        if (lock.fd_ >= 0)
            lock.readHolder();
        // The kernel's own record of who holds the folder names the holder whatever the file says.
        if (const auto holder = folderHolder(lock.folderFd_))
            lock.otherPid_ = holder;
        if (lock.otherPid_)
            break;
        if (Clock::now() >= deadline || HandOver::stoppedWithin(stop, std::chrono::milliseconds(5)))
            break;
    }
    if (wrongKind)
        lock.notice_ =
            fmt::format("the lock record {} is {}, not a file; the next copy to run makes it again",
                        path.string(), *wrongKind);
    lock.status_ = Status::heldElsewhere;
    lock.release();
    return lock;
}

// Holding the folder's lock: whatever is under the record's name is no copy's record. It is removed, or,
// being a folder with something in it, moved aside; then the file is made again and locked.
std::expected<void, std::string> InstanceLock::remakeRecord(const std::string& name,
                                                            const std::string& kind) {
    const auto path = folder_ / name;
    struct stat info {};
    if (::fstatat(folderFd_, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(info.st_mode)) {
        std::string aside;
        if (S_ISDIR(info.st_mode)) {
            if (::unlinkat(folderFd_, name.c_str(), AT_REMOVEDIR) != 0) {
                if (errno != ENOTEMPTY && errno != EEXIST)
                    return std::unexpected(
                        fmt::format("the lock record {} is {} that could not be removed: {}", path.string(),
                                    kind, errnoText(errno)));
                aside = fmt::format("{}.aside-{}", name, ::getpid());
                if (::renameat2(folderFd_, name.c_str(), folderFd_, aside.c_str(), RENAME_NOREPLACE) != 0)
                    return std::unexpected(
                        fmt::format("the lock record {} is {} that could not be moved aside: {}",
                                    path.string(), kind, errnoText(errno)));
            }
        } else if (::unlinkat(folderFd_, name.c_str(), 0) != 0 && errno != ENOENT) {
            return std::unexpected(fmt::format("the lock record {} is {} that could not be removed: {}",
                                               path.string(), kind, errnoText(errno)));
        }
        notice_ =
            aside.empty()
                ? fmt::format("the lock record {} was {}; made it again as a file", path.string(), kind)
                : fmt::format("the lock record {} was {}; moved it aside to {} and made it again as a file",
                              path.string(), kind, (folder_ / aside).string());
    }
    const int fd = ::openat(folderFd_, name.c_str(),
                            O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (fd < 0)
        return std::unexpected(
            fmt::format("the lock record {} could not be made again: {}", path.string(), errnoText(errno)));
    fd_ = fd;
    // A fresh file nobody else has opened yet; an earlier version that knows only the file meets it here.
    if (::flock(fd_, LOCK_EX | LOCK_NB) != 0)
        return std::unexpected(
            fmt::format("could not lock the new lock record {}: {}", path.string(), errnoText(errno)));
    return {};
}

InstanceLock::InstanceLock(InstanceLock&& other) noexcept
    : status_(other.status_), folder_(std::move(other.folder_)),
      folderFd_(std::exchange(other.folderFd_, -1)), fd_(std::exchange(other.fd_, -1)),
      identity_(other.identity_), otherPid_(other.otherPid_), otherSocket_(std::move(other.otherSocket_)),
      error_(std::move(other.error_)), notice_(std::move(other.notice_)) {}

InstanceLock& InstanceLock::operator=(InstanceLock&& other) noexcept {
    if (this != &other) {
        release();
        status_ = other.status_;
        folder_ = std::move(other.folder_);
        folderFd_ = std::exchange(other.folderFd_, -1);
        fd_ = std::exchange(other.fd_, -1);
        identity_ = other.identity_;
        otherPid_ = other.otherPid_;
        otherSocket_ = std::move(other.otherSocket_);
        error_ = std::move(other.error_);
        notice_ = std::move(other.notice_);
    }
    return *this;
}

InstanceLock::~InstanceLock() {
    release();
}

void InstanceLock::release() {
    if (fd_ >= 0) {
        if (status_ == Status::acquired) {
            // Nobody reads a dead instance's id as a living one's.
            [[maybe_unused]] const int ignored = ::ftruncate(fd_, 0);
        }
        ::close(fd_);
        fd_ = -1;
    }
    if (folderFd_ >= 0) {
        ::close(folderFd_);
        folderFd_ = -1;
    }
}

void InstanceLock::announce(const std::filesystem::path& socket) {
    if (status_ != Status::acquired || fd_ < 0)
        return;
    const std::string record = idLine() + socket.native() + "\n";
    // Longer than the id alone, so written over it in one go; a reader meanwhile sees the id, and the
    // socket only once its line is whole.
    if (::pwrite(fd_, record.data(), record.size(), 0) != ssize_t(record.size()) ||
        ::ftruncate(fd_, off_t(record.size())) != 0) {
        // The lock is what counts; without the record a later launch looks in its own runtime folder.
    }
}

} // namespace wrenlings
