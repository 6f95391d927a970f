/*
 * Keeps one running instance per data folder and lets later launches hand their links to it. A
 * launch calls claim, which creates the data folder and takes an exclusive flock on the folder and
 * its lock file through InstanceLock. It then either keeps the lock plus a listening Unix socket
 * named from a hash of the canonical data folder, or, when another process holds either, sends its
 * links over that socket with forward and sets an exit status. SingleInstance is built from the
 * acquired lock and runtime folder; its listen adopts a socket (the one claim made, or a new one)
 * under a QSocketNotifier. It accepts only peers with this process's uid, reads length-prefixed
 * messages on each connection, and calls onOpen or onReopen when that connection ends. An inotify
 * watch on the runtime folder makes the socket again if its file or the folder is removed.
 */
#include "Wrenlings/SingleInstance.h"

#include "Wrenlings/AppIdentity.h"
#include "WrenlingsCore/AtomicFile.h"
#include "WrenlingsCore/DecimalInteger.h"
#include "WrenlingsCore/FileStore.h"
#include "WrenlingsCore/RuntimeFolder.h"

#include <QLocalSocket>
#include <QPointer>
#include <QSocketNotifier>
#include <QStringDecoder>
#include <QTimer>

#include <fmt/format.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace wrenlings {

namespace {

using Clock = std::chrono::steady_clock;

std::string errnoText(int error) {
    return std::strerror(error);
}

// The decoded text is thrown away; only the decoder's error flag decides the answer.
bool isUtf8(std::string_view bytes) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    [[maybe_unused]] const QString text = decoder(QByteArrayView(bytes.data(), qsizetype(bytes.size())));
    return !decoder.hasError();
}

// The id a holder wrote into the lock file: digits and a line break, nothing else, of a living process.
// Anything else is a holder that has not written yet (or a dead one's leftover).
std::optional<pid_t> readHolder(int fd) {
    char buffer[32];
    const ssize_t n = ::pread(fd, buffer, sizeof buffer, 0);
    // Example: "1234\n" gives n = 5, the last byte is the line break, and "1234" is parsed. An
    // empty file or a half-written "12" is rejected here.
    if (n < 2 || buffer[n - 1] != '\n')
        return std::nullopt;
    const auto value = parseDecimalInteger(std::string_view(buffer, std::size_t(n - 1)));
    if (!value || *value <= 0 || *value > std::numeric_limits<pid_t>::max())
        return std::nullopt;
    const pid_t pid = pid_t(*value);
    // Only ESRCH means the process is gone. EPERM, from a process of another user, still counts as
    // alive.
    if (::kill(pid, 0) != 0 && errno == ESRCH)
        return std::nullopt;
    return pid;
}

// Writes the value as four big-endian bytes. Example: 300 becomes 00 00 01 2C. This is the length
// prefix that serve's get32 reads back.
void put32(std::string& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(char((value >> shift) & 0xff));
}

// The inverse of put32. It needs at least four bytes, which the caller checks before calling. The
// uint8_t cast keeps a byte above 0x7F from sign-extending into the higher bits.
std::uint32_t get32(const QByteArray& bytes) {
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i)
        value = (value << 8) | std::uint8_t(bytes[i]);
    return value;
}

// The address is zero-filled and the path must be strictly shorter than sun_path, so a terminating
// zero always follows it. On Linux sun_path holds 108 bytes: a 107-byte path fits, a 108-byte one
// is refused.
std::optional<sockaddr_un> unixAddress(const std::filesystem::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.native().size() >= sizeof address.sun_path)
        return std::nullopt;
    std::memcpy(address.sun_path, path.c_str(), path.native().size());
    return address;
}

// Clamped at zero, so poll given an expired deadline returns at once instead of blocking without a
// limit, which a negative timeout would mean.
int remainingMillis(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? int(left) : 0;
}

} // namespace

// --- InstanceLock

InstanceLock InstanceLock::take(const std::filesystem::path& folder, std::chrono::milliseconds waitForID) {
    // Every path returns this object. status_, error_ and otherPid_ tell the caller what happened,
    // and release() on the failure paths closes whatever was opened.
    InstanceLock lock;
    lock.folder_ = folder;
    // The lock itself: the folder, which no change to the files inside can take away.
    lock.folderFd_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (lock.folderFd_ < 0) {
        lock.error_ = fmt::format("could not open {}: {}", folder.string(), errnoText(errno));
        return lock;
    }
    // The lock file sits inside the data folder and is named after the app id plus ".lock".
    const auto path = folder / (std::string(AppIdentity::id) + ".lock");
    // Non-blocking so that a FIFO planted under the name cannot hold the launch up; checked below.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    // A data folder on a read-only disk still has its lock: flock needs no write access, only the id is
    // not written then (and there may be no id file at all).
    if (const int first = errno; fd < 0 && (first == EROFS || first == EACCES)) {
        // On a read-only disk the file may not exist and cannot be made. ENOENT is then cleared to
        // 0, so the check below lets the launch go on with fd < 0 and only the folder's flock.
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (fd < 0 && errno == ENOENT)
            errno = 0;
    }
    // O_NOFOLLOW makes a symlink at the lock file's name fail here (ELOOP) instead of being
    // followed.
    if (fd < 0 && errno != 0) {
        lock.error_ = fmt::format("could not open {}: {}", path.string(), errnoText(errno));
        lock.release();
        return lock;
    }
    struct stat info {};
    // The non-blocking open succeeded even for a FIFO or other special file. fstat turns anything
    // but a regular file into an error.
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
    // The loop keeps retrying the lock until the deadline, so a holder that exits meanwhile lets
    // this launch take over instead of quitting.
    const auto deadline = Clock::now() + waitForID;
    for (;;) {
        if (lockBoth()) {
            const std::string pid = std::to_string(::getpid()) + "\n";
            // Truncating first matters: writing "42\n" over an old "123456\n" would leave
            // "42\n456\n", which readHolder cannot parse. A failed write is deliberately not an
            // error.
            if (lock.fd_ >= 0 && (::ftruncate(lock.fd_, 0) != 0 ||
                                  ::pwrite(lock.fd_, pid.data(), pid.size(), 0) != ssize_t(pid.size()))) {
                // The lock is what counts; a missing id only makes another launch's log line poorer.
            }
            lock.status_ = Status::acquired;
            return lock;
        }
        // EWOULDBLOCK means another process holds a lock; EINTR only retries. Any other flock
        // error fails the take.
        if (errno != EWOULDBLOCK && errno != EINTR) {
            lock.error_ = fmt::format("could not lock {}: {}", folder.string(), errnoText(errno));
            lock.release();
            return lock;
        }
        // The holder writes its id right after it took the lock; it may not have done so yet.
        if (const auto pid = lock.fd_ >= 0 ? readHolder(lock.fd_) : std::nullopt) {
            lock.otherPid_ = pid;
            break;
        }
        // When no id showed up in time the lock is still reported as held elsewhere, just without
        // a pid.
        if (Clock::now() >= deadline)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    lock.status_ = Status::heldElsewhere;
    // A lock held elsewhere keeps no descriptor. Its file is closed without truncation, because
    // status_ is not acquired.
    lock.release();
    return lock;
}

// The moved-from object is left with -1 descriptors, so its destructor closes nothing the new
// owner uses.
InstanceLock::InstanceLock(InstanceLock&& other) noexcept
    : status_(other.status_), folder_(std::move(other.folder_)),
      folderFd_(std::exchange(other.folderFd_, -1)), fd_(std::exchange(other.fd_, -1)),
      otherPid_(other.otherPid_), error_(std::move(other.error_)) {}

InstanceLock& InstanceLock::operator=(InstanceLock&& other) noexcept {
    if (this != &other) {
        // Any lock this object still holds is dropped before the other's descriptors are taken
        // over, so none leaks.
        release();
        status_ = other.status_;
        folder_ = std::move(other.folder_);
        folderFd_ = std::exchange(other.folderFd_, -1);
        fd_ = std::exchange(other.fd_, -1);
        otherPid_ = other.otherPid_;
        error_ = std::move(other.error_);
    }
    return *this;
}

InstanceLock::~InstanceLock() {
    release();
}

// Closing the descriptors also drops their flock locks. The id is cleared only when this process
// held the lock, so a launch that merely looked never wipes the running holder's id.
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

// --- SingleInstance: static parts

std::expected<std::filesystem::path, std::string>
SingleInstance::runtimeFolder(const Environment& environment) {
    return RuntimeFolder::find(environment);
}

// When canonicalisation fails the path is hashed as given. Two spellings of one folder then may
// not meet, but a socket name is still produced.
std::filesystem::path SingleInstance::socketPath(const std::filesystem::path& folder,
                                                 const std::filesystem::path& dataFolder) {
    // The canonical path, so that every spelling of one folder meets on one socket. FNV-1a: stable across
    // builds and processes, and short enough to keep the path within a socket address.
    std::error_code ec;
    auto canonical = std::filesystem::weakly_canonical(dataFolder, ec);
    if (ec)
        canonical = dataFolder;
    std::uint64_t hash = 0xcbf29ce484222325ull;
    for (const char byte : canonical.native()) {
        hash ^= std::uint8_t(byte);
        hash *= 0x100000001b3ull;
    }
    // The hash is printed as 16 zero-padded hex digits, so a hash of 0xab gives
    // "<id>-00000000000000ab.socket" inside the runtime folder.
    return folder / fmt::format("{}-{:016x}.socket", AppIdentity::id, hash);
}

std::string SingleInstance::anotherRunningLine(std::optional<pid_t> pid) {
    if (!pid)
        return "another Wrenlings is running; quitting";
    return fmt::format("another Wrenlings is running (pid {}); quitting", *pid);
}

// The count check comes first. Once maxURLs links are kept, every further argument is only
// counted, valid or not. Oversized or non-UTF-8 arguments are logged one by one and do not use up
// a slot. With a limit of 2, the arguments a, an oversized one, b and c keep a and b and count one
// beyond.
std::vector<std::string> SingleInstance::urlArguments(std::span<const char* const> arguments,
                                                      const LogFunction& log) {
    std::vector<std::string> urls;
    std::size_t beyond = 0;
    for (const char* argument : arguments) {
        if (argument == nullptr)
            continue;
        const std::string_view text(argument);
        if (urls.size() == maxURLs) {
            ++beyond;
        } else if (text.size() > maxURLBytes) {
            if (log)
                log(fmt::format("ignored a link argument of {} bytes (at most {})", text.size(),
                                maxURLBytes));
        } else if (!isUtf8(text)) {
            if (log)
                log(fmt::format("ignored a link argument of {} bytes that is not UTF-8", text.size()));
        } else {
            urls.emplace_back(text);
        }
    }
    if (beyond > 0 && log)
        log(fmt::format("ignored {} link arguments beyond the first {}", beyond, maxURLs));
    return urls;
}

// Raises the soft descriptor limit to the hard one. A failing getrlimit or setrlimit is ignored
// and the old limit stays.
void SingleInstance::raiseDescriptorLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

SingleInstance::Claim SingleInstance::claim(const std::filesystem::path& dataFolder,
                                            const Environment& environment,
                                            const std::vector<std::string>& urls, const Logger& log,
                                            std::chrono::milliseconds wait) {
    Claim claim;
    // The folder is made with mode 0700 before locking, because InstanceLock::take needs to open
    // it.
    if (auto created = AtomicFile::createDirectories(dataFolder, 0700); !created) {
        log.error(fmt::format("could not create the data folder {}: {}", dataFolder.string(),
                              created.error().message()));
        claim.exitStatus = 1;
        return claim;
    }
    InstanceLock lock = InstanceLock::take(dataFolder);
    // Looked up before the switch so that both handOver and the listening path use the same
    // result.
    auto runtime = runtimeFolder(environment);
    // A launch that does not run hands its links over, or says on standard error that it could not.
    const auto handOver = [&] {
        std::string why;
        if (!runtime) {
            why = "no private runtime folder: " + runtime.error();
            log.error("could not reach the running instance: " + why);
        } else if (forward(
                       *runtime, dataFolder, urls,
                       [&](std::string_view line) {
                           // Keeps the last line forward reported, so the standard-error message
                           // can give the reason.
                           why = line;
                           log.error(line);
                       },
                       connectionTimeout, wait)) {
            return;
        }
        // Removes the prefix forward puts on its lines. Example: "could not reach the running
        // instance: Connection refused" ends as "Wrenlings is already running, but the links could
        // not be handed to it: Connection refused."
        if (constexpr std::string_view prefix = "could not reach the running instance: ";
            why.starts_with(prefix))
            why.erase(0, prefix.size());
        std::fprintf(stderr, "Wrenlings is already running, but %s: %s.\n",
                     urls.empty() ? "it could not be asked to show itself"
                                  : "the links could not be handed to it",
                     why.c_str());
        claim.exitStatus = 1;
    };
    switch (lock.status()) {
    case InstanceLock::Status::failed:
        log.error(fmt::format("could not take the instance lock: {}", lock.error()));
        claim.exitStatus = 1;
        return claim;
    case InstanceLock::Status::heldElsewhere:
        log.notice(anotherRunningLine(lock.otherPid()));
        // The claim carries neither lock nor socket here, which leaves the caller nothing to run
        // with.
        handOver();
        return claim;
    case InstanceLock::Status::acquired:
        break;
    }
    // The lock is kept so this launch still runs, but claim.runtime stays unset and no socket is
    // made.
    if (!runtime) {
        log.error(fmt::format("links from later launches will not arrive: no private runtime folder: {}",
                              runtime.error()));
        claim.lock.emplace(std::move(lock));
        return claim;
    }
    // A copy still serves this folder's socket: its data folder was moved or replaced under it, and the
    // lock taken here is on the new folder. The data at this path is that copy's.
    const auto path = socketPath(*runtime, dataFolder);
    // Only a live listener counts here. A leftover socket file with no one behind it does not
    // answer, and listen below removes it.
    if (InstanceSocket::answers(path)) {
        log.notice(anotherRunningLine(std::nullopt));
        handOver();
        return claim;
    }
    // A failed listen is only logged. The instance still runs with its lock, and later launches'
    // links cannot reach it.
    if (auto socket = InstanceSocket::listen(path))
        claim.socket.emplace(std::move(*socket));
    else
        log.error(fmt::format("links from later launches will not arrive: {}", socket.error()));
    claim.runtime = std::move(*runtime);
    claim.lock.emplace(std::move(lock));
    return claim;
}

// SO_PEERCRED gives the credentials the peer had when it connected. A negative descriptor, a
// failing call or an unexpected size gives no uid, which accept treats as a refusal.
std::optional<uid_t> SingleInstance::peerUid(int socketDescriptor) {
    struct ucred credentials {};
    socklen_t size = sizeof credentials;
    if (socketDescriptor < 0 ||
        ::getsockopt(socketDescriptor, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 ||
        size != sizeof credentials)
        return std::nullopt;
    return credentials.uid;
}

// Each message is a four-byte big-endian length followed by the text: "open <url>" for each link,
// or a single "reopen" when there are none. All of them go out in one buffer over one connection.
bool SingleInstance::forward(const std::filesystem::path& folder, const std::filesystem::path& dataFolder,
                             const std::vector<std::string>& urls, const LogFunction& log,
                             std::chrono::milliseconds timeout, std::chrono::milliseconds wait) {
    const auto say = [&](const std::string& line) {
        if (log)
            log(line);
    };
    std::string bytes;
    const auto add = [&](std::string_view message) {
        put32(bytes, std::uint32_t(message.size()));
        bytes.append(message);
    };
    std::size_t sent = 0;
    for (const auto& url : urls) {
        // Skipped links do not count toward sent. If every link is skipped, "reopen" is sent
        // instead.
        if (sent == maxURLs || url.size() > maxURLBytes)
            continue; // urlArguments has already said so
        add("open " + url);
        ++sent;
    }
    if (sent == 0)
        add("reopen");

    const auto path = socketPath(folder, dataFolder);
    // Checked before any socket is made, so a path that is too long fails at once without
    // retrying.
    const auto address = unixAddress(path);
    if (!address) {
        say(fmt::format("could not reach the running instance: the path {} is too long", path.string()));
        return false;
    }
    // The holder may have taken the lock a moment ago and not listen yet; a full listen queue drains.
    const auto start = Clock::now();
    // Two budgets: ENOENT and ECONNREFUSED (the holder not listening yet) are retried until wait;
    // EAGAIN (a full listen queue on a Unix socket) is retried until the larger of wait and
    // timeout.
    const auto waitUntil = start + wait;
    const auto queueUntil = start + std::max(wait, timeout);
    int fd = -1;
    for (;;) {
        // A fresh socket on each try, as one whose connect has failed is closed and not reused.
        fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0) {
            say(fmt::format("could not reach the running instance: {}", errnoText(errno)));
            return false;
        }
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) == 0)
            break;
        const int error = errno;
        // On a non-blocking socket the connection may still be pending. Writability within timeout
        // of the first try, then SO_ERROR, tells whether it went through; a poll that times out is
        // reported as ETIMEDOUT.
        if (error == EINPROGRESS) {
            pollfd waiting{fd, POLLOUT, 0};
            int failure = 0;
            socklen_t size = sizeof failure;
            if (::poll(&waiting, 1, remainingMillis(start + timeout)) <= 0) {
                failure = ETIMEDOUT;
            } else {
                ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &failure, &size);
            }
            if (failure == 0)
                break;
            ::close(fd);
            say("could not reach the running instance: " + errnoText(failure));
            return false;
        }
        ::close(fd);
        // Example: the holder took the lock but has not bound yet, so connect gets ENOENT and is
        // retried every 20 ms until wait runs out.
        const bool notYet = (error == ENOENT || error == ECONNREFUSED) && Clock::now() < waitUntil;
        const bool queueFull = error == EAGAIN && Clock::now() < queueUntil;
        if (!notYet && !queueFull) {
            say("could not reach the running instance: " + errnoText(error));
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Sending gets its own full timeout from the moment the connection is made, apart from the
    // time the connect took.
    const auto deadline = Clock::now() + timeout;
    const auto fail = [&](const std::string& why) {
        ::close(fd);
        say("could not reach the running instance: " + why);
        return false;
    };
    std::size_t written = 0;
    while (written < bytes.size()) {
        // MSG_NOSIGNAL turns a peer that closed into an EPIPE error instead of a SIGPIPE that
        // would end this launch.
        const ssize_t n = ::send(fd, bytes.data() + written, bytes.size() - written, MSG_NOSIGNAL);
        if (n > 0) {
            written += std::size_t(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd waiting{fd, POLLOUT, 0};
            // The instance reads only up to one frame ahead, so a batch of links may wait on it.
            // It must drain the batch before the deadline.
            if (::poll(&waiting, 1, remainingMillis(deadline)) <= 0)
                return fail("it did not read the links in time");
            continue;
        }
        return fail(errnoText(errno));
    }
    ::close(fd);
    // Success means every byte reached the socket. No answer is read, so it does not prove the
    // instance acted on the links.
    return true;
}

// --- InstanceSocket

std::expected<InstanceSocket, std::string> InstanceSocket::listen(const std::filesystem::path& path) {
    // Replaces whatever file has the name, so a socket left by a dead instance does not block the
    // bind.
    return make(path, true);
}

std::expected<InstanceSocket, std::string> InstanceSocket::listenIfAbsent(const std::filesystem::path& path) {
    // Leaves an existing file in place, so bind fails with EADDRINUSE rather than taking the name
    // from another copy's socket.
    return make(path, false);
}

std::expected<InstanceSocket, std::string> InstanceSocket::make(const std::filesystem::path& path,
                                                                bool replace) {
    const auto address = unixAddress(path);
    if (!address)
        return std::unexpected(fmt::format("the path {} is too long for a socket", path.string()));
    if (replace && ::unlink(path.c_str()) != 0 && errno != ENOENT)
        return std::unexpected(fmt::format("could not remove {}: {}", path.string(), errnoText(errno)));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return std::unexpected(fmt::format("could not make a socket: {}", errnoText(errno)));
    // errno is read into the message before close can change it. bound says whether bind already
    // made the file, which must then be removed.
    const auto fail = [&](std::string_view what, bool bound) {
        const std::string text = fmt::format("could not {} {}: {}", what, path.string(), errnoText(errno));
        ::close(fd);
        if (bound)
            ::unlink(path.c_str());
        return std::unexpected(text);
    };
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0)
        return fail("listen on", false);
    struct stat info {};
    // The device and inode recorded here are what inPlace later compares against, to know the file
    // at the path is still this socket.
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

// A non-blocking connect: success, EAGAIN (full queue) or EINPROGRESS mean something listens.
// ENOENT or ECONNREFUSED, a missing or stale file, mean nothing does.
bool InstanceSocket::answers(const std::filesystem::path& path) {
    const auto address = unixAddress(path);
    if (!address)
        return false;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return false;
    // A full listen queue is a listener too.
    const bool answered = ::connect(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) == 0 ||
                          errno == EAGAIN || errno == EINPROGRESS;
    ::close(fd);
    return answered;
}

// The moved-from socket keeps -1, so its destructor neither closes nor unlinks anything.
InstanceSocket::InstanceSocket(InstanceSocket&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)), device_(other.device_),
      inode_(other.inode_) {}

InstanceSocket& InstanceSocket::operator=(InstanceSocket&& other) noexcept {
    if (this != &other) {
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

// lstat is used so that a symlink planted under the name never matches. Device and inode must both
// equal the bound socket's.
bool InstanceSocket::inPlace() const {
    struct stat info {};
    return fd_ >= 0 && ::lstat(path_.c_str(), &info) == 0 && S_ISSOCK(info.st_mode) &&
           info.st_dev == device_ && info.st_ino == inode_;
}

// The descriptor is closed even when the file at the path is no longer this socket's.
void InstanceSocket::close() {
    if (fd_ < 0)
        return;
    // Removed only while it is still this socket: another copy's may have taken the name since.
    if (inPlace())
        ::unlink(path_.c_str());
    ::close(fd_);
    fd_ = -1;
}

// --- SingleInstance: the server

SingleInstance::SingleInstance(InstanceLock lock, std::filesystem::path runtime, LogFunction log,
                               std::chrono::milliseconds timeout, QObject* parent)
    : QObject(parent), expectedUid(::getuid()), lock(std::move(lock)), runtime(std::move(runtime)),
      log(std::move(log)), timeout(timeout) {}

SingleInstance::~SingleInstance() {
    stop();
}

// stopped is set first so that a folderChanged already queued returns without making a socket.
// Notifiers are deleted before their descriptors are closed, and socket.reset() unlinks the file
// if it is still ours.
void SingleInstance::stop() {
    stopped = true;
    delete watchNotifier;
    watchNotifier = nullptr;
    if (watch >= 0) {
        ::close(watch);
        watch = -1;
    }
    delete notifier;
    notifier = nullptr;
    socket.reset();
}

// Requires the acquired lock. A second call while a socket exists does nothing. A socket made by
// claim is adopted as is; otherwise one is made at the same hashed path.
std::expected<void, std::string> SingleInstance::listen(std::optional<InstanceSocket> made) {
    if (lock.status() != InstanceLock::Status::acquired)
        return std::unexpected(std::string("the instance lock is not held"));
    if (socket)
        return {};
    // Hashes lock.folder(), the path the lock was taken on, so the name matches the one claim and
    // forward compute for it.
    socketFile = socketPath(runtime, lock.folder());
    if (!made) {
        auto listening = InstanceSocket::listen(socketFile);
        if (!listening)
            return std::unexpected(listening.error());
        made.emplace(std::move(*listening));
    }
    stopped = false;
    adopt(std::move(*made));
    watchFolder();
    return {};
}

// Also used when the socket is remade. The old notifier goes first, and the new one starts
// disabled while resting or at the connection limit.
void SingleInstance::adopt(InstanceSocket made) {
    delete notifier;
    socket.emplace(std::move(made));
    notifier = new QSocketNotifier(qintptr(socket->fd()), QSocketNotifier::Read, this);
    notifier->setEnabled(!resting && active < maxConnectionsAtOnce);
    connect(notifier, &QSocketNotifier::activated, this, &SingleInstance::accept);
}

// The socket's file can go while the app runs (a cleaner, a wiped runtime folder): the kernel says so, and
// the socket is made again then, with no timer at rest.
void SingleInstance::watchFolder() {
    // The inotify descriptor and its notifier are made once; later calls only add a watch on the
    // runtime folder, which may have been made again.
    if (watch < 0) {
        watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (watch < 0) {
            if (log)
                log(fmt::format("cannot notice the removal of the socket: {}", errnoText(errno)));
            return;
        }
        watchNotifier = new QSocketNotifier(qintptr(watch), QSocketNotifier::Read, this);
        connect(watchNotifier, &QSocketNotifier::activated, this, &SingleInstance::folderChanged);
    }
    // IN_ONLYDIR refuses a path that is not a directory. watched holds the newest watch
    // descriptor, and events from older ones are ignored.
    watched = ::inotify_add_watch(watch, runtime.c_str(),
                                  IN_DELETE | IN_MOVED_FROM | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR);
    if (watched < 0 && log)
        log(fmt::format("cannot notice the removal of the socket in {}: {}", runtime.string(),
                        errnoText(errno)));
}

// Reads until the non-blocking descriptor is empty, so one notifier activation handles every
// queued event and the notifier does not fire again for them.
void SingleInstance::folderChanged() {
    alignas(inotify_event) char buffer[4096];
    bool socketGone = false;
    bool folderGone = false;
    const std::string name = socketFile.filename().string();
    for (;;) {
        const ssize_t n = ::read(watch, buffer, sizeof buffer);
        if (n <= 0)
            break;
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            // Each record is the fixed header plus len bytes of name, so the next one starts at
            // the sum.
            at += ssize_t(sizeof(inotify_event) + event->len);
            if (event->wd != watched)
                continue;
            // IN_IGNORED comes when the kernel dropped the watch, for example after the folder was
            // deleted, so it counts as the folder being gone.
            if ((event->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) != 0)
                folderGone = true;
            else if (event->len > 0 && name == event->name)
                socketGone = true;
        }
    }
    // Checked after draining, so a stopped instance still empties the queue but remakes nothing.
    if (stopped)
        return;
    // The folder's own removal may not be told before its last user lets go of it.
    struct stat info {};
    if (socketGone && ::stat(runtime.c_str(), &info) != 0 && errno == ENOENT)
        folderGone = true;
    if (folderGone) {
        // A folder moved away keeps its watch; only the one at the path counts now.
        ::inotify_rm_watch(watch, watched);
        watched = -1;
        // The folder is remade with mode 0700 and must then pass the privacy check before a socket
        // goes in it.
        if (auto created = AtomicFile::createDirectories(runtime, 0700); !created) {
            if (log)
                log(fmt::format("links from later launches will not arrive: could not make {} again: {}",
                                runtime.string(), created.error().message()));
            return;
        }
        if (auto checked = RuntimeFolder::checkPrivate(runtime); !checked) {
            if (log)
                log("links from later launches will not arrive: " + checked.error());
            return;
        }
        watchFolder();
        // A new folder holds no socket, so one is made below whatever the events said.
        socketGone = true;
    }
    // Nothing to do when only another file went, or when our socket still sits at its path.
    if (!socketGone || (socket && socket->inPlace()))
        return;
    // Never in place of another copy's socket that took the name meanwhile.
    auto made = InstanceSocket::listenIfAbsent(socketFile);
    // Failure is logged and not retried; the next event in the folder tries again.
    if (!made) {
        if (log)
            log(fmt::format("links from later launches will not arrive: {}", made.error()));
        return;
    }
    adopt(std::move(*made));
    if (log)
        log(fmt::format("made the socket {} again after it was removed", socketFile.string()));
}

// Called once per finished connection, from serve's finish. It frees a slot and lets accept run
// again if it was stopped at the limit.
void SingleInstance::ended() {
    --active;
    if (notifier != nullptr && !resting && active < maxConnectionsAtOnce)
        notifier->setEnabled(true);
}

// Accepts until the queue is empty (EAGAIN), the limit is reached, or an error forces a rest.
void SingleInstance::accept() {
    while (socket && !resting) {
        if (active >= maxConnectionsAtOnce) {
            // The rest wait in the listen queue, holding no descriptor of this process.
            notifier->setEnabled(false);
            return;
        }
        // Accepted sockets are non-blocking and close-on-exec like the listener.
        const int fd = ::accept4(socket->fd(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            const int error = errno;
            if (error == EAGAIN || error == EWOULDBLOCK)
                return;
            // The client gave up or a signal came in: that connection is gone, the next may come.
            if (error == EINTR || error == ECONNABORTED || error == EPROTO)
                continue;
            // Out of descriptors or memory, or something stranger: the socket stays and the waiting
            // connection stays queued; try again after a rest instead of spinning on it.
            if (log)
                log(fmt::format("could not accept a connection: {}; trying again in {} ms", errnoText(error),
                                acceptRetry.count()));
            // While resting, accept's loop and the notifier both stay off; the single-shot timer
            // ends the rest.
            resting = true;
            notifier->setEnabled(false);
            // The timer has this as its context, so it is dropped if the instance is destroyed.
            // After stop the notifier is null and nothing resumes.
            QTimer::singleShot(acceptRetry, this, [this] {
                resting = false;
                if (notifier == nullptr)
                    return;
                notifier->setEnabled(active < maxConnectionsAtOnce);
                accept();
            });
            return;
        }
        const auto uid = peerUid(fd);
        // Only connections from this process's own uid are served; any other, or one whose uid
        // cannot be read, is closed at once.
        if (!uid || *uid != expectedUid) {
            if (log)
                log(uid ? fmt::format("refused a connection from uid {}", *uid)
                        : std::string("refused a connection whose user could not be read"));
            ::close(fd);
            continue;
        }
        // Parented to this instance, so it cannot outlive it even if finish never ran.
        auto* connection = new QLocalSocket(this);
        if (!connection->setSocketDescriptor(qintptr(fd), QLocalSocket::ConnectedState,
                                             QIODevice::ReadWrite)) {
            if (log)
                log(fmt::format("could not take a connection: {}", connection->errorString().toStdString()));
            ::close(fd);
            delete connection;
            continue;
        }
        // Counted only once serving starts; every path through finish decrements it exactly once,
        // through ended().
        ++active;
        serve(connection);
    }
}

void SingleInstance::serve(QLocalSocket* socket) {
    // Shared by the lambdas below through shared_ptr, so it lives as long as any signal connection
    // still holds one of them.
    struct Connection {
        QByteArray buffer;
        std::size_t messages = 0;
        std::vector<std::string> urls;
        bool reopen = false;
        bool ended = false;
    };
    auto connection = std::make_shared<Connection>();
    // Qt stops reading from the socket once this much waits unread, so a flood never piles up in memory.
    socket->setReadBufferSize(qint64(4 + maxMessageBytes));
    QPointer<SingleInstance> self(this);

    const auto say = [this](const std::string& line) {
        if (log)
            log(line);
    };
    // Runs at most once per connection. Signals are cut before abort so no lambda runs again, and
    // the slot is freed before the callbacks. Links and reopen are handed over together, only when
    // the connection ends.
    const auto finish = [self, socket, connection, say](const std::string& why) {
        if (connection->ended)
            return;
        connection->ended = true;
        if (!why.empty())
            say(why);
        if (!connection->buffer.isEmpty())
            say(fmt::format("dropped {} bytes of an unfinished message", connection->buffer.size()));
        socket->disconnect();
        socket->abort();
        socket->deleteLater();
        if (self)
            self->ended();
        if (self && !connection->urls.empty() && self->onOpen)
            self->onOpen(std::move(connection->urls));
        if (self && connection->reopen && self->onReopen)
            self->onReopen();
    };
    // Exact text decides: "reopen" sets the flag, and "open " followed by anything keeps what
    // follows, so "open abc" keeps "abc". Every other message is dropped and logged.
    const auto handle = [connection, say](const QByteArray& message) {
        const std::string_view text(message.constData(), std::size_t(message.size()));
        if (!isUtf8(text)) {
            say(fmt::format("dropped a message of {} bytes that is not UTF-8", text.size()));
        } else if (text == "reopen") {
            connection->reopen = true;
        } else if (text.starts_with("open ")) {
            connection->urls.emplace_back(text.substr(5));
        } else {
            say(fmt::format("dropped an unknown message of {} bytes", text.size()));
        }
    };
    // Takes all pending bytes and cuts complete frames off the front. An incomplete frame stays in
    // buffer until more bytes arrive.
    const auto read = [socket, connection, handle, finish] {
        while (!connection->ended) {
            const QByteArray chunk = socket->readAll();
            if (chunk.isEmpty())
                break;
            connection->buffer.append(chunk);
            while (connection->buffer.size() >= 4) {
                // Example: 00 00 00 06 followed by "reopen" is a 10-byte frame whose size is 6.
                const std::uint32_t size = get32(connection->buffer);
                // Checked as soon as the four-byte prefix is in, so an oversized announcement ends
                // the connection without waiting for its body.
                if (size > maxMessageBytes) {
                    connection->buffer.clear();
                    finish(fmt::format("closed a connection announcing a message of {} bytes (at most {})",
                                       size, maxMessageBytes));
                    return;
                }
                if (connection->buffer.size() < qsizetype(4 + size))
                    break;
                // Counts complete frames only; the one that goes over the limit is not handled.
                if (++connection->messages > maxMessagesPerConnection) {
                    connection->buffer.clear();
                    finish(fmt::format("closed a connection sending more than {} messages",
                                       maxMessagesPerConnection));
                    return;
                }
                handle(connection->buffer.mid(4, qsizetype(size)));
                // Removes exactly the handled frame; any bytes of the next frame stay at the
                // front.
                connection->buffer.remove(0, qsizetype(4 + size));
            }
        }
    };

    // The socket is the context, so these connections end when it is deleted.
    connect(socket, &QLocalSocket::readyRead, socket, read);
    // Reads whatever came before the close, so the last messages are handled before finish
    // delivers them.
    connect(socket, &QLocalSocket::disconnected, socket, [read, finish] {
        read();
        finish({});
    });
    auto* timer = new QTimer(socket);
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, socket, [finish, this] {
        finish(fmt::format("closed a connection still open after {} ms", timeout.count()));
    });
    // Bounds the whole connection, not the gap between reads: a client that keeps sending slowly
    // is still cut after timeout.
    timer->start(timeout);
    // What arrived with the connection itself.
    read();
    // Handles a peer already gone when its descriptor was taken: what remains is read and the
    // connection ends here rather than waiting on a signal.
    if (!connection->ended && socket->state() != QLocalSocket::ConnectedState) {
        read();
        finish({});
    }
}

} // namespace wrenlings
