#include "Wrenlings/SingleInstance.h"

#include "Wrenlings/AppIdentity.h"
#include "WrenlingsCore/AtomicFile.h"
#include "WrenlingsCore/DecimalInteger.h"
#include "WrenlingsCore/FileStore.h"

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

// A folder only this user can change: owned by the user and writable by no group or other.
std::expected<void, std::string> checkPrivate(const std::filesystem::path& folder) {
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0)
        return std::unexpected(fmt::format("{}: {}", folder.string(), errnoText(errno)));
    if (!S_ISDIR(info.st_mode))
        return std::unexpected(fmt::format("{} is not a folder", folder.string()));
    if (info.st_uid != ::getuid())
        return std::unexpected(fmt::format("{} belongs to another user", folder.string()));
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return std::unexpected(fmt::format("{} can be changed by other users", folder.string()));
    return {};
}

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
    if (n < 2 || buffer[n - 1] != '\n')
        return std::nullopt;
    const auto value = parseDecimalInteger(std::string_view(buffer, std::size_t(n - 1)));
    if (!value || *value <= 0 || *value > std::numeric_limits<pid_t>::max())
        return std::nullopt;
    const pid_t pid = pid_t(*value);
    if (::kill(pid, 0) != 0 && errno == ESRCH)
        return std::nullopt;
    return pid;
}

void put32(std::string& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(char((value >> shift) & 0xff));
}

std::uint32_t get32(const QByteArray& bytes) {
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i)
        value = (value << 8) | std::uint8_t(bytes[i]);
    return value;
}

std::optional<sockaddr_un> unixAddress(const std::filesystem::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.native().size() >= sizeof address.sun_path)
        return std::nullopt;
    std::memcpy(address.sun_path, path.c_str(), path.native().size());
    return address;
}

int remainingMillis(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? int(left) : 0;
}

} // namespace

// --- InstanceLock

InstanceLock InstanceLock::take(const std::filesystem::path& folder, std::chrono::milliseconds waitForID) {
    InstanceLock lock;
    lock.folder_ = folder;
    const auto path = folder / (std::string(AppIdentity::id) + ".lock");
    // Non-blocking so that a FIFO planted under the name cannot hold the launch up; checked below.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    // A data folder on a read-only disk still has its lock: flock needs no write access, only the id is
    // not written then.
    if (const int first = errno; fd < 0 && (first == EROFS || first == EACCES)) {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (fd < 0 && errno == ENOENT)
            errno = first;
    }
    if (fd < 0) {
        lock.error_ = fmt::format("could not open {}: {}", path.string(), errnoText(errno));
        return lock;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        lock.error_ = fmt::format("{} is not a plain file", path.string());
        return lock;
    }
    lock.fd_ = fd;

    const auto deadline = Clock::now() + waitForID;
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            const std::string pid = std::to_string(::getpid()) + "\n";
            if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, pid.data(), pid.size(), 0) != ssize_t(pid.size())) {
                // The lock is what counts; a missing id only makes another launch's log line poorer.
            }
            lock.status_ = Status::acquired;
            return lock;
        }
        if (errno != EWOULDBLOCK && errno != EINTR) {
            lock.error_ = fmt::format("could not lock {}: {}", path.string(), errnoText(errno));
            lock.release();
            return lock;
        }
        // The holder writes its id right after it took the lock; it may not have done so yet.
        if (const auto pid = readHolder(fd)) {
            lock.otherPid_ = pid;
            break;
        }
        if (Clock::now() >= deadline)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    lock.status_ = Status::heldElsewhere;
    lock.release();
    return lock;
}

InstanceLock::InstanceLock(InstanceLock&& other) noexcept
    : status_(other.status_), folder_(std::move(other.folder_)), fd_(std::exchange(other.fd_, -1)),
      otherPid_(other.otherPid_), error_(std::move(other.error_)) {}

InstanceLock& InstanceLock::operator=(InstanceLock&& other) noexcept {
    if (this != &other) {
        release();
        status_ = other.status_;
        folder_ = std::move(other.folder_);
        fd_ = std::exchange(other.fd_, -1);
        otherPid_ = other.otherPid_;
        error_ = std::move(other.error_);
    }
    return *this;
}

InstanceLock::~InstanceLock() {
    release();
}

void InstanceLock::release() {
    if (fd_ < 0)
        return;
    if (status_ == Status::acquired) {
        // Nobody reads a dead instance's id as a living one's.
        [[maybe_unused]] const int ignored = ::ftruncate(fd_, 0);
    }
    ::close(fd_);
    fd_ = -1;
}

// --- SingleInstance: static parts

std::expected<std::filesystem::path, std::string>
SingleInstance::runtimeFolder(const Environment& environment) {
    std::string runtimeProblem;
    if (const auto it = environment.find("XDG_RUNTIME_DIR"); it != environment.end()) {
        const std::filesystem::path runtime(it->second);
        if (!runtime.is_absolute()) {
            runtimeProblem = "XDG_RUNTIME_DIR is not an absolute path";
        } else if (auto checked = checkPrivate(runtime); !checked) {
            runtimeProblem = checked.error();
        } else {
            return runtime;
        }
    }
    const auto fallback = FileStore::homeDirectory(environment) / ".cache" / std::string(AppIdentity::id);
    if (auto created = AtomicFile::createDirectories(fallback, 0700); !created) {
        return std::unexpected(
            fmt::format("could not create {}: {}", fallback.string(), created.error().message()));
    }
    if (auto checked = checkPrivate(fallback); !checked) {
        return std::unexpected(runtimeProblem.empty() ? checked.error()
                                                      : runtimeProblem + "; " + checked.error());
    }
    return fallback;
}

std::filesystem::path SingleInstance::socketPath(const std::filesystem::path& folder) {
    return folder / (std::string(AppIdentity::id) + ".socket");
}

std::string SingleInstance::anotherRunningLine(std::optional<pid_t> pid) {
    return fmt::format("another Wrenlings is running (pid {}); quitting", pid ? *pid : 0);
}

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

SingleInstance::Claim SingleInstance::claim(const std::filesystem::path& dataFolder,
                                            const Environment& environment,
                                            const std::vector<std::string>& urls, const Logger& log) {
    Claim claim;
    if (auto created = AtomicFile::createDirectories(dataFolder, 0700); !created) {
        log.error(fmt::format("could not create the data folder {}: {}", dataFolder.string(),
                              created.error().message()));
        claim.exitStatus = 1;
        return claim;
    }
    InstanceLock lock = InstanceLock::take(dataFolder);
    auto runtime = runtimeFolder(environment);
    switch (lock.status()) {
    case InstanceLock::Status::failed:
        log.error(fmt::format("could not take the instance lock: {}", lock.error()));
        claim.exitStatus = 1;
        return claim;
    case InstanceLock::Status::heldElsewhere:
        log.notice(anotherRunningLine(lock.otherPid()));
        if (!runtime)
            log.error(fmt::format("could not reach the running instance: no private runtime folder: {}",
                                  runtime.error()));
        else
            forward(*runtime, urls, log.function());
        return claim;
    case InstanceLock::Status::acquired:
        break;
    }
    if (runtime)
        claim.runtime = std::move(*runtime);
    else
        log.error(fmt::format("links from later launches will not arrive: no private runtime folder: {}",
                              runtime.error()));
    claim.lock.emplace(std::move(lock));
    return claim;
}

std::optional<uid_t> SingleInstance::peerUid(int socketDescriptor) {
    struct ucred credentials {};
    socklen_t size = sizeof credentials;
    if (socketDescriptor < 0 ||
        ::getsockopt(socketDescriptor, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 ||
        size != sizeof credentials)
        return std::nullopt;
    return credentials.uid;
}

bool SingleInstance::forward(const std::filesystem::path& folder, const std::vector<std::string>& urls,
                             const LogFunction& log, std::chrono::milliseconds timeout) {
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
        if (sent == maxURLs || url.size() > maxURLBytes)
            continue; // urlArguments has already said so
        add("open " + url);
        ++sent;
    }
    if (sent == 0)
        add("reopen");

    const auto path = socketPath(folder);
    const auto address = unixAddress(path);
    if (!address) {
        say(fmt::format("could not reach the running instance: the path {} is too long", path.string()));
        return false;
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        say(fmt::format("could not reach the running instance: {}", errnoText(errno)));
        return false;
    }
    const auto deadline = Clock::now() + timeout;
    const auto fail = [&](const std::string& why) {
        ::close(fd);
        say("could not reach the running instance: " + why);
        return false;
    };
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0) {
        if (errno != EINPROGRESS && errno != EAGAIN)
            return fail(errnoText(errno));
        pollfd waiting{fd, POLLOUT, 0};
        if (::poll(&waiting, 1, remainingMillis(deadline)) <= 0)
            return fail("it did not accept the connection in time");
        int error = 0;
        socklen_t size = sizeof error;
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size);
        if (error != 0)
            return fail(errnoText(error));
    }
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + written, bytes.size() - written, MSG_NOSIGNAL);
        if (n > 0) {
            written += std::size_t(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd waiting{fd, POLLOUT, 0};
            if (::poll(&waiting, 1, remainingMillis(deadline)) <= 0)
                return fail("it did not read the links in time");
            continue;
        }
        return fail(errnoText(errno));
    }
    ::close(fd);
    return true;
}

// --- SingleInstance: the server

SingleInstance::SingleInstance(InstanceLock lock, std::filesystem::path runtime, LogFunction log,
                               std::chrono::milliseconds timeout, QObject* parent)
    : QObject(parent), expectedUid(::getuid()), lock(std::move(lock)), runtime(std::move(runtime)),
      log(std::move(log)), timeout(timeout) {}

SingleInstance::~SingleInstance() {
    stop();
}

void SingleInstance::stop() {
    if (listener < 0)
        return;
    delete notifier;
    notifier = nullptr;
    // Removed only while it is still this instance's socket, and while the lock is still held.
    const auto path = socketPath(runtime);
    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode) && info.st_dev == socketDevice &&
        info.st_ino == socketInode)
        ::unlink(path.c_str());
    ::close(listener);
    listener = -1;
}

std::expected<void, std::string> SingleInstance::listen() {
    if (lock.status() != InstanceLock::Status::acquired)
        return std::unexpected(std::string("the instance lock is not held"));
    if (listener >= 0)
        return {};
    const auto path = socketPath(runtime);
    const auto address = unixAddress(path);
    if (!address)
        return std::unexpected(fmt::format("the path {} is too long for a socket", path.string()));
    // Only the lock holder gets here, so whatever is at the path is a dead instance's leftover.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
        return std::unexpected(fmt::format("could not remove {}: {}", path.string(), errnoText(errno)));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return std::unexpected(fmt::format("could not make a socket: {}", errnoText(errno)));
    const auto fail = [&](std::string_view what) {
        const std::string text = fmt::format("could not {} {}: {}", what, path.string(), errnoText(errno));
        ::close(fd);
        return std::unexpected(text);
    };
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0)
        return fail("listen on");
    struct stat info {};
    if (::chmod(path.c_str(), 0600) != 0 || ::lstat(path.c_str(), &info) != 0) {
        auto failed = fail("restrict");
        ::unlink(path.c_str());
        return failed;
    }
    if (::listen(fd, SOMAXCONN) != 0) {
        auto failed = fail("listen on");
        ::unlink(path.c_str());
        return failed;
    }
    listener = fd;
    socketDevice = info.st_dev;
    socketInode = info.st_ino;
    notifier = new QSocketNotifier(qintptr(fd), QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, &SingleInstance::accept);
    return {};
}

void SingleInstance::accept() {
    while (listener >= 0 && !resting) {
        const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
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
            resting = true;
            notifier->setEnabled(false);
            QTimer::singleShot(acceptRetry, this, [this] {
                resting = false;
                if (notifier == nullptr)
                    return;
                notifier->setEnabled(true);
                accept();
            });
            return;
        }
        const auto uid = peerUid(fd);
        if (!uid || *uid != expectedUid) {
            if (log)
                log(uid ? fmt::format("refused a connection from uid {}", *uid)
                        : std::string("refused a connection whose user could not be read"));
            ::close(fd);
            continue;
        }
        auto* socket = new QLocalSocket(this);
        if (!socket->setSocketDescriptor(qintptr(fd), QLocalSocket::ConnectedState, QIODevice::ReadWrite)) {
            if (log)
                log(fmt::format("could not take a connection: {}", socket->errorString().toStdString()));
            ::close(fd);
            delete socket;
            continue;
        }
        serve(socket);
    }
}

void SingleInstance::serve(QLocalSocket* socket) {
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
        if (self && !connection->urls.empty() && self->onOpen)
            self->onOpen(std::move(connection->urls));
        if (self && connection->reopen && self->onReopen)
            self->onReopen();
    };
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
    const auto read = [socket, connection, handle, finish] {
        while (!connection->ended) {
            const QByteArray chunk = socket->readAll();
            if (chunk.isEmpty())
                break;
            connection->buffer.append(chunk);
            while (connection->buffer.size() >= 4) {
                const std::uint32_t size = get32(connection->buffer);
                if (size > maxMessageBytes) {
                    connection->buffer.clear();
                    finish(fmt::format("closed a connection announcing a message of {} bytes (at most {})",
                                       size, maxMessageBytes));
                    return;
                }
                if (connection->buffer.size() < qsizetype(4 + size))
                    break;
                if (++connection->messages > maxMessagesPerConnection) {
                    connection->buffer.clear();
                    finish(fmt::format("closed a connection sending more than {} messages",
                                       maxMessagesPerConnection));
                    return;
                }
                handle(connection->buffer.mid(4, qsizetype(size)));
                connection->buffer.remove(0, qsizetype(4 + size));
            }
        }
    };

    connect(socket, &QLocalSocket::readyRead, socket, read);
    connect(socket, &QLocalSocket::disconnected, socket, [read, finish] {
        read();
        finish({});
    });
    auto* timer = new QTimer(socket);
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, socket, [finish, this] {
        finish(fmt::format("closed a connection still open after {} ms", timeout.count()));
    });
    timer->start(timeout);
    // What arrived with the connection itself.
    read();
    if (!connection->ended && socket->state() != QLocalSocket::ConnectedState) {
        read();
        finish({});
    }
}

} // namespace wrenlings
