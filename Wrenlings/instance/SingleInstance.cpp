#include "Wrenlings/instance/SingleInstance.h"

#include "Wrenlings/AppIdentity.h"
#include "Wrenlings/instance/HandOver.h"
#include "WrenlingsCore/AtomicFile.h"
#include "WrenlingsCore/RuntimeFolder.h"

#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace wrenlings {

namespace {

using Clock = std::chrono::steady_clock;

std::string errnoText(int error) {
    return std::strerror(error);
}

// Until a launch is sure whether it runs, it looks again this often.
constexpr std::chrono::milliseconds retryPause{20};

} // namespace

// --- SingleInstance: static parts

std::expected<std::filesystem::path, std::string>
SingleInstance::runtimeFolder(const Environment& environment) {
    return RuntimeFolder::find(environment);
}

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
    return folder / fmt::format("{}-{:016x}.socket", AppIdentity::id, hash);
}

std::string SingleInstance::anotherRunningLine(std::optional<pid_t> pid) {
    if (!pid)
        return "another Wrenlings is running; quitting";
    return fmt::format("another Wrenlings is running (pid {}); quitting", *pid);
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
        } else if (!HandOver::isUtf8(text)) {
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
                                            std::chrono::milliseconds wait, std::chrono::milliseconds answer,
                                            int stop) {
    Claim claim;
    if (auto created = AtomicFile::createDirectories(dataFolder, 0700); !created) {
        log.error(fmt::format("could not create the data folder {}: {}", dataFolder.string(),
                              created.error().message()));
        claim.exitStatus = 1;
        return claim;
    }
    auto runtime = runtimeFolder(environment);
    const std::string bytes = HandOver::messages(urls);
    // A launch that does not run says on standard error why its links could not be handed over (or, where
    // the copy had them and its answer did not come, that they may not have been).
    const auto tell = [&](const std::string& why, bool perhaps) {
        log.error("could not reach the running instance: " + why);
        writeStandardError(fmt::format(
            "Wrenlings is already running, but {} {}: {}.\n", urls.empty() ? "it" : "the links",
            urls.empty()
                ? (perhaps ? "may not have been asked to show itself" : "could not be asked to show itself")
                : (perhaps ? "may not have been handed to it" : "could not be handed to it"),
            why));
    };
    const auto fail = [&](const std::string& why) {
        tell(why, false);
        claim.exitStatus = 1;
        return std::move(claim);
    };
    // A quit signal ends the launch wherever it waits, with the status of any quit.
    const auto stopped = [&](bool sent) {
        tell(sent ? "a quit signal ended the wait for its answer" : "a quit signal ended the wait for it",
             sent);
        claim.stopped = true;
        return std::move(claim);
    };
    // Where the holder may listen: where it said, else where this launch would (the holder may be an
    // earlier version that does not say), else the folder it falls back to when it has no runtime folder.
    const auto places = [&](const InstanceLock& held) {
        std::vector<std::filesystem::path> sockets;
        const auto add = [&](const std::filesystem::path& socket) {
            if (std::ranges::find(sockets, socket) == sockets.end())
                sockets.push_back(socket);
        };
        if (held.otherSocket())
            add(*held.otherSocket());
        if (runtime)
            add(socketPath(*runtime, dataFolder));
        add(socketPath(RuntimeFolder::fallback(environment), dataFolder));
        return sockets;
    };

    auto until = Clock::now() + wait;
    std::optional<Clock::time_point> droppedAt;
    std::optional<HandOver::Result> last;
    for (bool told = false;;) {
        InstanceLock lock = InstanceLock::take(
            dataFolder, told ? std::chrono::milliseconds(0) : std::chrono::seconds(1), stop);
        if (lock.status() == InstanceLock::Status::failed) {
            log.error(fmt::format("could not take the instance lock: {}", lock.error()));
            writeStandardError(fmt::format("Wrenlings could not take its lock: {}.\n", lock.error()));
            claim.exitStatus = 1;
            return claim;
        }
        if (!lock.notice().empty() && !told)
            log.notice(lock.notice());
        if (lock.status() == InstanceLock::Status::acquired) {
            if (told)
                log.notice("the running copy has gone; running in its place");
            claim.lock.emplace(std::move(lock));
            break;
        }
        if (!told)
            log.notice(anotherRunningLine(lock.otherPid()));
        told = true;
        if (HandOver::stoppedWithin(stop, std::chrono::milliseconds(0)))
            return stopped(false);
        // Only the process that holds the lock takes the links: whatever else listens where the record says
        // is passed over.
        last = HandOver::send(places(lock), bytes, answer, {lock.otherPid(), lock.identity()}, stop);
        switch (last->outcome) {
        case HandOver::Outcome::held:
            return claim;
        case HandOver::Outcome::stopped:
            return stopped(last->sent);
        case HandOver::Outcome::failed:
            return fail(last->why);
        case HandOver::Outcome::silent:
            // A copy that holds its lock and does not answer (stopped, or hung) is not waited for again; one
            // that ended meanwhile is replaced.
            if (InstanceLock::take(dataFolder, std::chrono::milliseconds(0)).status() !=
                InstanceLock::Status::acquired)
                return fail(last->why);
            until = Clock::now();
            continue;
        case HandOver::Outcome::dropped:
            // The copy is quitting: its lock comes free once it has saved.
            if (!droppedAt) {
                droppedAt = Clock::now();
                until = std::max(until, *droppedAt + takeOverWait);
            }
            break;
        case HandOver::Outcome::absent:
        case HandOver::Outcome::stranger:
            break;
        }
        if (Clock::now() >= until)
            return fail(last->why);
        if (HandOver::stoppedWithin(stop, retryPause))
            return stopped(false);
    }
    if (!runtime) {
        log.error(fmt::format("links from later launches will not arrive: no private runtime folder: {}",
                              runtime.error()));
        return claim;
    }
    // A copy still serves this folder's socket: its data folder was moved or replaced under it, and the
    // lock taken here is on the new folder. The data at this path is that copy's.
    const auto path = socketPath(*runtime, dataFolder);
    if (InstanceSocket::answers(path)) {
        claim.lock.reset();
        log.notice(anotherRunningLine(std::nullopt));
        const std::filesystem::path sockets[] = {path};
        if (const auto result = HandOver::send(sockets, bytes, answer, {}, stop);
            result.outcome != HandOver::Outcome::held)
            return result.outcome == HandOver::Outcome::stopped ? stopped(result.sent) : fail(result.why);
        return claim;
    }
    if (auto socket = InstanceSocket::listen(path)) {
        claim.lock->announce(path);
        claim.socket =
            std::make_unique<EarlyServer>(std::move(*socket), claim.lock->identity(), log.function());
    } else {
        // The server makes it again when it starts (it may have been removed the moment it was made).
        log.notice(fmt::format("{}; trying again when the app starts", socket.error()));
    }
    claim.runtime = std::move(*runtime);
    return claim;
}

std::optional<uid_t> SingleInstance::peerUid(int socketDescriptor) {
    return HandOver::peerUid(socketDescriptor);
}

bool SingleInstance::forward(const std::filesystem::path& folder, const std::filesystem::path& dataFolder,
                             const std::vector<std::string>& urls, const LogFunction& log,
                             std::chrono::milliseconds timeout, std::chrono::milliseconds wait) {
    const std::string bytes = HandOver::messages(urls);
    const std::filesystem::path sockets[] = {socketPath(folder, dataFolder)};
    // The holder may have taken the lock a moment ago and not listen yet.
    const auto until = Clock::now() + wait;
    for (;;) {
        const auto result = HandOver::send(sockets, bytes, timeout, {});
        if (result.outcome == HandOver::Outcome::held)
            return true;
        if (result.outcome != HandOver::Outcome::absent || Clock::now() >= until) {
            if (log)
                log("could not reach the running instance: " + result.why);
            return false;
        }
        std::this_thread::sleep_for(retryPause);
    }
}

// --- The server

struct SingleInstance::Connection {
    Connection(int fd, std::optional<HandOver::Folder> held) : fd(fd), intake(held) {}
    int fd;
    QSocketNotifier* notifier = nullptr;
    QTimer* timer = nullptr;
    HandOver::Intake intake;
};

SingleInstance::SingleInstance(InstanceLock lock, std::filesystem::path runtime, LogFunction log,
                               std::chrono::milliseconds timeout, QObject* parent)
    : QObject(parent), expectedUid(::getuid()), lock(std::move(lock)), runtime(std::move(runtime)),
      log(std::move(log)), timeout(timeout) {}

SingleInstance::~SingleInstance() {
    stop();
}

void SingleInstance::stop() {
    stopped = true;
    delete watchNotifier;
    watchNotifier = nullptr;
    if (watch >= 0) {
        ::close(watch);
        watch = -1;
    }
    watched = -1;
    delete notifier;
    notifier = nullptr;
    socket.reset();
    // Neither taken nor answered: their launches run in this copy's place once it has gone.
    for (auto& [id, connection] : connections) {
        delete connection->notifier;
        delete connection->timer;
        ::close(connection->fd);
    }
    connections.clear();
    active = 0;
}

std::expected<void, std::string> SingleInstance::listen(std::optional<InstanceSocket> made) {
    if (lock.status() != InstanceLock::Status::acquired)
        return std::unexpected(std::string("the instance lock is not held"));
    if (socket)
        return {};
    socketFile = socketPath(runtime, lock.folder());
    if (!made) {
        auto listening = InstanceSocket::listen(socketFile);
        if (!listening)
            return std::unexpected(listening.error());
        made.emplace(std::move(*listening));
    }
    stopped = false;
    adopt(std::move(*made));
    lock.announce(socketFile);
    keepInPlace();
    return {};
}

std::expected<void, std::string> SingleInstance::listen(std::unique_ptr<EarlyServer> early) {
    if (!early)
        return listen(std::optional<InstanceSocket>());
    auto handed = early->takeOver();
    early.reset();
    auto listening = listen(std::optional<InstanceSocket>(std::move(handed.socket)));
    if (!handed.urls.empty() || handed.reopen) {
        QTimer::singleShot(0, this, [this, urls = std::move(handed.urls), reopen = handed.reopen]() mutable {
            QPointer<SingleInstance> self(this);
            if (!urls.empty() && onOpen)
                onOpen(std::move(urls));
            if (self && reopen && onReopen)
                onReopen();
        });
    }
    return listening;
}

void SingleInstance::adopt(InstanceSocket made) {
    delete notifier;
    socket.emplace(std::move(made));
    notifier = new QSocketNotifier(qintptr(socket->fd()), QSocketNotifier::Read, this);
    notifier->setEnabled(!resting && active < maxConnectionsAtOnce);
    connect(notifier, &QSocketNotifier::activated, this, &SingleInstance::accept);
}

// The socket's file can go while the app runs (a cleaner, a wiped runtime folder): the kernel says so, and
// the socket is made again then, with no timer at rest.
bool SingleInstance::watchFolder() {
    if (watch < 0) {
        watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (watch < 0) {
            if (log)
                log(fmt::format("cannot notice the removal of the socket: {}", errnoText(errno)));
            return false;
        }
        watchNotifier = new QSocketNotifier(qintptr(watch), QSocketNotifier::Read, this);
        connect(watchNotifier, &QSocketNotifier::activated, this, &SingleInstance::folderChanged);
    }
    if (watched >= 0)
        return true;
    constexpr std::uint32_t events =
        IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
    watched = ::inotify_add_watch(watch, runtime.c_str(), events);
    if (watched < 0 && errno == ENOENT && makeFolder())
        watched = ::inotify_add_watch(watch, runtime.c_str(), events);
    if (watched < 0 && log)
        log(fmt::format("cannot notice the removal of the socket in {}: {}", runtime.string(),
                        errnoText(errno)));
    return watched >= 0;
}

bool SingleInstance::makeFolder() {
    if (auto created = AtomicFile::createDirectories(runtime, 0700); !created) {
        if (log)
            log(fmt::format("links from later launches will not arrive: could not make {} again: {}",
                            runtime.string(), created.error().message()));
        return false;
    }
    if (auto checked = RuntimeFolder::checkPrivate(runtime); !checked) {
        if (log)
            log("links from later launches will not arrive: " + checked.error());
        return false;
    }
    return true;
}

// Watches first and looks second, so that whatever happens to the socket from then on is told, and what
// happened before (it may have gone the moment it was made) is seen now.
void SingleInstance::keepInPlace() {
    if (stopped)
        return;
    watchFolder();
    if (socket && socket->inPlace())
        return;
    // Never in place of another copy's socket that took the name meanwhile; anything else there is a
    // leftover or a stranger's file under this copy's name.
    struct stat info {};
    if (::lstat(socketFile.c_str(), &info) == 0 && InstanceSocket::answers(socketFile)) {
        if (log)
            log(fmt::format("links from later launches will not arrive: another copy listens at {}",
                            socketFile.string()));
        return;
    }
    auto made = InstanceSocket::listen(socketFile);
    if (!made) {
        if (log)
            log(fmt::format("links from later launches will not arrive: {}", made.error()));
        return;
    }
    adopt(std::move(*made));
    if (log)
        log(fmt::format("made the socket {} again after it was removed", socketFile.string()));
}

void SingleInstance::folderChanged() {
    alignas(inotify_event) char buffer[4096];
    bool socketTouched = false;
    bool folderGone = false;
    const std::string name = socketFile.filename().string();
    for (;;) {
        const ssize_t n = ::read(watch, buffer, sizeof buffer);
        if (n <= 0)
            break;
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            at += ssize_t(sizeof(inotify_event) + event->len);
            if (event->wd != watched)
                continue;
            if ((event->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) != 0)
                folderGone = true;
            else if (event->len > 0 && name == event->name)
                socketTouched = true;
        }
    }
    if (stopped)
        return;
    // The folder's own removal may not be told before its last user lets go of it.
    struct stat info {};
    if (socketTouched && ::stat(runtime.c_str(), &info) != 0 && errno == ENOENT)
        folderGone = true;
    if (folderGone) {
        // A folder moved away keeps its watch; only the one at the path counts now.
        ::inotify_rm_watch(watch, watched);
        watched = -1;
        if (!makeFolder())
            return;
    }
    if (socketTouched || folderGone)
        keepInPlace();
}

void SingleInstance::ended() {
    --active;
    if (notifier != nullptr && !resting && active < maxConnectionsAtOnce)
        notifier->setEnabled(true);
}

void SingleInstance::accept() {
    while (socket && !resting) {
        if (active >= maxConnectionsAtOnce && !makeRoom()) {
            // The rest wait in the listen queue, holding no descriptor of this process.
            notifier->setEnabled(false);
            return;
        }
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
            resting = true;
            notifier->setEnabled(false);
            QTimer::singleShot(acceptRetry, this, [this] {
                resting = false;
                if (notifier == nullptr)
                    return;
                notifier->setEnabled(active < maxConnectionsAtOnce);
                accept();
            });
            return;
        }
        if (!HandOver::welcome(fd, expectedUid, log))
            continue;
        ++active;
        serve(fd);
    }
}

// A launch sends its links as it connects, so a connection that has sent nothing at all is not a launch
// handing over: it gives way to one waiting in the queue, which a few idle clients could hold up for long.
bool SingleInstance::makeRoom() {
    const auto silent = std::ranges::find_if(
        connections, [](const auto& entry) { return entry.second->intake.received() == 0; });
    if (silent == connections.end())
        return false;
    finish(silent->first, {}, false);
    return true;
}

void SingleInstance::serve(int fd) {
    const auto id = nextConnection++;
    auto connection = std::make_unique<Connection>(fd, lock.identity());
    connection->notifier = new QSocketNotifier(qintptr(fd), QSocketNotifier::Read, this);
    connect(connection->notifier, &QSocketNotifier::activated, this, [this, id] { read(id); });
    connection->timer = new QTimer(this);
    connection->timer->setSingleShot(true);
    connect(connection->timer, &QTimer::timeout, this, [this, id] {
        finish(id, fmt::format("closed a connection still open after {} ms", timeout.count()), false);
    });
    connection->timer->start(timeout);
    connections.emplace(id, std::move(connection));
    // What arrived with the connection itself.
    read(id);
}

void SingleInstance::read(std::uint64_t id) {
    const auto found = connections.find(id);
    if (found == connections.end())
        return;
    Connection& connection = *found->second;
    std::string why;
    if (const auto read = connection.intake.readFrom(connection.fd, log, why);
        read != HandOver::Intake::Read::waiting)
        finish(id, why, read == HandOver::Intake::Read::ended);
}

void SingleInstance::finish(std::uint64_t id, const std::string& why, bool answer) {
    auto node = connections.extract(id);
    if (node.empty())
        return;
    const auto connection = std::move(node.mapped());
    connection->notifier->setEnabled(false);
    connection->notifier->deleteLater();
    connection->timer->stop();
    connection->timer->deleteLater();
    if (log && !why.empty())
        log(why);
    if (log && connection->intake.pending() > 0)
        log(fmt::format("dropped {} bytes of an unfinished message", connection->intake.pending()));
    ended();
    QPointer<SingleInstance> self(this);
    if (!connection->intake.urls.empty() && onOpen)
        onOpen(std::move(connection->intake.urls));
    if (self && connection->intake.reopen && onReopen)
        onReopen();
    // Held now: the launch may end with success.
    if (self && answer)
        HandOver::tell(connection->fd, HandOver::frame(HandOver::heldAnswer));
    ::close(connection->fd);
}

} // namespace wrenlings
