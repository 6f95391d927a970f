#include "Wrenlings/instance/InstanceLock.h"

#include "Wrenlings/AppIdentity.h"
#include "WrenlingsCore/DecimalInteger.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <string_view>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>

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

InstanceLock InstanceLock::take(const std::filesystem::path& folder, std::chrono::milliseconds waitForID) {
    InstanceLock lock;
    lock.folder_ = folder;
    // The lock itself: the folder, which no change to the files inside can take away.
    lock.folderFd_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (lock.folderFd_ < 0) {
        lock.error_ = fmt::format("could not open {}: {}", folder.string(), errnoText(errno));
        return lock;
    }
    const auto path = folder / (std::string(AppIdentity::id) + ".lock");
    // Non-blocking so that a FIFO planted under the name cannot hold the launch up; checked below.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    // A data folder on a read-only disk still has its lock: flock needs no write access, only the id is
    // not written then (and there may be no id file at all).
    if (const int first = errno; fd < 0 && (first == EROFS || first == EACCES)) {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (fd < 0 && errno == ENOENT)
            errno = 0;
    }
    if (fd < 0 && errno != 0) {
        lock.error_ = fmt::format("could not open {}: {}", path.string(), errnoText(errno));
        lock.release();
        return lock;
    }
    struct stat info {};
    if (fd >= 0 && (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))) {
        ::close(fd);
        lock.error_ = fmt::format("{} is not a plain file", path.string());
        lock.release();
        return lock;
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
        if (lock.otherPid_)
            break;
        if (Clock::now() >= deadline)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    lock.status_ = Status::heldElsewhere;
    lock.release();
    return lock;
}

InstanceLock::InstanceLock(InstanceLock&& other) noexcept
    : status_(other.status_), folder_(std::move(other.folder_)),
      folderFd_(std::exchange(other.folderFd_, -1)), fd_(std::exchange(other.fd_, -1)),
      otherPid_(other.otherPid_), otherSocket_(std::move(other.otherSocket_)),
      error_(std::move(other.error_)) {}

InstanceLock& InstanceLock::operator=(InstanceLock&& other) noexcept {
    if (this != &other) {
        release();
        status_ = other.status_;
        folder_ = std::move(other.folder_);
        folderFd_ = std::exchange(other.folderFd_, -1);
        fd_ = std::exchange(other.fd_, -1);
        otherPid_ = other.otherPid_;
        otherSocket_ = std::move(other.otherSocket_);
        error_ = std::move(other.error_);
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
