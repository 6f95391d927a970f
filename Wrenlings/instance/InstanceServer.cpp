#include "Wrenlings/instance/InstanceServer.h"

#include "WrenlingsCore/AtomicFile.h"
#include "WrenlingsCore/RuntimeFolder.h"
#include "WrenlingsCore/SignalFreeThread.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace wrenlings {

namespace {

std::string errnoText(int error) {
    return std::strerror(error);
}

void wake(int fd) {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(fd, &one, sizeof one);
}

void drain(int fd) {
    std::uint64_t count = 0;
    [[maybe_unused]] const ssize_t n = ::read(fd, &count, sizeof count);
}

std::size_t bytesOf(const std::vector<std::string>& urls) {
    std::size_t bytes = 0;
    for (const auto& url : urls)
        bytes += url.size();
    return bytes;
}

} // namespace

struct InstanceServer::Connection {
    Connection(int fd, std::uint64_t id, std::optional<HandOver::Folder> held, Clock::time_point deadline)
        : fd(fd), id(id), intake(held), deadline(deadline) {}
    int fd;
    std::uint64_t id;
    HandOver::Intake intake;
    Clock::time_point deadline;
    bool waiting = false; // its links are with the main thread; answered once taken
    bool silent() const { return !waiting && intake.received() == 0; }
};

std::expected<std::unique_ptr<InstanceServer>, std::string>
InstanceServer::listen(const std::filesystem::path& runtime, const std::filesystem::path& path,
                       std::optional<HandOver::Folder> held, LogFunction log,
                       std::chrono::milliseconds timeout) {
    auto socket = InstanceSocket::listen(path);
    if (!socket)
        return std::unexpected(socket.error());
    std::unique_ptr<InstanceServer> server(
        new InstanceServer(runtime, std::move(*socket), held, std::move(log), timeout));
    if (server->wakeFd < 0 || server->readyFd < 0)
        return std::unexpected(fmt::format("could not make the server's wake-ups: {}", errnoText(errno)));
    // Signals meant for the process are never taken on this thread: the launch and the app handle them.
    const sigset_t all = signalFreeMask();
    sigset_t before;
    ::pthread_sigmask(SIG_SETMASK, &all, &before);
    std::string failed;
    try {
        server->thread = std::thread([raw = server.get()] {
            CrashStack crashStack;
            raw->serve();
        });
    } catch (const std::system_error& error) {
        failed = error.what();
    }
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    if (!failed.empty())
        return std::unexpected(fmt::format("could not start the server's thread: {}", failed));
    return server;
}

InstanceServer::InstanceServer(std::filesystem::path runtime, InstanceSocket socket,
                               std::optional<HandOver::Folder> held, LogFunction log,
                               std::chrono::milliseconds timeout)
    : runtime(std::move(runtime)), socketPath(socket.path()), socket(std::move(socket)), held(held),
      log(std::move(log)), timeout(timeout), expectedUid(::getuid()),
      wakeFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), readyFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

InstanceServer::~InstanceServer() {
    stop();
    for (int fd : {wakeFd, readyFd}) {
        if (fd >= 0)
            ::close(fd);
    }
    std::size_t links = 0;
    bool reopen = false;
    for (const Delivery& delivery : queue) {
        // The others were never answered: their launches run in this copy's place.
        if (delivery.connection != 0)
            continue;
        links += delivery.urls.size();
        reopen = reopen || delivery.reopen;
    }
    if (!log)
        return;
    const char* why = running ? "it quit before it opened them" : "it did not run";
    if (links > 0)
        log(fmt::format("dropped {} link{} that later launches handed over while the app was starting: {}",
                        links, links == 1 ? "" : "s", why));
    else if (reopen)
        log(fmt::format(
            "dropped a later launch's request to show the app, handed over while it was starting: {}", why));
}

void InstanceServer::run() {
    std::lock_guard guard(mutex);
    running = true;
    if (!queue.empty())
        signalReady();
}

std::vector<InstanceServer::Delivery> InstanceServer::take() {
    std::lock_guard guard(mutex);
    drain(readyFd);
    if (!running)
        return {};
    std::vector<Delivery> taken(std::make_move_iterator(queue.begin()), std::make_move_iterator(queue.end()));
    queue.clear();
    return taken;
}

bool InstanceServer::taken(const Delivery& delivery) {
    std::lock_guard guard(mutex);
    if (stopping)
        return false;
    if (delivery.connection != 0) {
        answered.push_back(delivery.connection);
        wake(wakeFd);
    }
    return true;
}

void InstanceServer::stop() {
    {
        std::lock_guard guard(mutex);
        stopping = true;
    }
    if (thread.joinable()) {
        wake(wakeFd);
        thread.join();
    }
    socket.reset();
    if (watch >= 0)
        ::close(watch);
    watch = watched = -1;
}

void InstanceServer::signalReady() {
    wake(readyFd);
}

void InstanceServer::serve() {
    std::vector<Connection> connections;
    keepInPlace();
    for (;;) {
        bool stop = false;
        {
            std::lock_guard guard(mutex);
            stop = stopping;
        }
        // What the main thread took before the stop is acted on: answered, also now.
        answerTaken(connections);
        if (stop)
            break;
        auto now = Clock::now();
        if (restUntil && now >= *restUntil)
            restUntil.reset();
        if (recheckAt && now >= *recheckAt)
            keepInPlace();
        std::vector<pollfd> watching{{wakeFd, POLLIN, 0}, {watch, POLLIN, 0}};
        // The rest wait in the listen queue, holding no descriptor of this process.
        const bool room = connections.size() < maxConnectionsAtOnce ||
                          std::ranges::any_of(connections, &Connection::silent);
        watching.push_back({socket && room && !restUntil ? socket->fd() : -1, POLLIN, 0});
        auto next = std::min(restUntil.value_or(Clock::time_point::max()),
                             recheckAt.value_or(Clock::time_point::max()));
        for (const Connection& connection : connections) {
            watching.push_back({connection.waiting ? -1 : connection.fd, POLLIN, 0});
            if (!connection.waiting)
                next = std::min(next, connection.deadline);
        }
        int wait = -1;
        if (next != Clock::time_point::max())
            wait = int(std::max<long long>(
                0, std::chrono::ceil<std::chrono::milliseconds>(next - Clock::now()).count()));
        if (::poll(watching.data(), watching.size(), wait) < 0) {
            if (errno == EINTR || errno == ENOMEM)
                continue;
            if (log)
                log(fmt::format("links from later launches will not arrive: {}", errnoText(errno)));
            break;
        }
        if (watching[0].revents != 0)
            drain(wakeFd);
        if (watching[1].revents != 0)
            folderChanged();
        // From the last, so that the indices of those still to look at stay.
        constexpr std::size_t first = 3;
        for (std::size_t i = connections.size(); i-- > 0;) {
            if (watching[first + i].revents == 0)
                continue;
            std::string why;
            if (const auto read = connections[i].intake.readFrom(connections[i].fd, log, why);
                read != HandOver::Intake::Read::waiting)
                finish(connections, i, why, read == HandOver::Intake::Read::ended);
        }
        now = Clock::now();
        for (std::size_t i = connections.size(); i-- > 0;) {
            if (!connections[i].waiting && connections[i].deadline <= now)
                finish(connections, i,
                       fmt::format("closed a connection still open after {} ms", timeout.count()), false);
        }
        if (watching[2].revents != 0)
            accept(connections);
        active.store(connections.size());
    }
    // Neither taken nor answered: their launches run in this copy's place.
    for (const Connection& connection : connections)
        ::close(connection.fd);
    active.store(0);
}

void InstanceServer::accept(std::vector<Connection>& connections) {
    while (socket) {
        if (connections.size() >= maxConnectionsAtOnce && !makeRoom(connections))
            return;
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
            restUntil = Clock::now() + acceptRetry;
            return;
        }
        if (!HandOver::welcome(fd, expectedUid.load(), log))
            continue;
        connections.emplace_back(fd, nextConnection++, held, Clock::now() + timeout);
        // What arrived with the connection itself, so that a launch is never taken for an idle client.
        std::string why;
        if (const auto read = connections.back().intake.readFrom(fd, log, why);
            read != HandOver::Intake::Read::waiting)
            finish(connections, connections.size() - 1, why, read == HandOver::Intake::Read::ended);
    }
}

// A launch sends its links as it connects, so a connection that has sent nothing at all is not a launch
// handing over: it gives way to one waiting in the queue, which a few idle clients could hold up for long.
bool InstanceServer::makeRoom(std::vector<Connection>& connections) {
    const auto silent = std::ranges::find_if(connections, &Connection::silent);
    if (silent == connections.end())
        return false;
    finish(connections, std::size_t(silent - connections.begin()), {}, false);
    return true;
}

void InstanceServer::finish(std::vector<Connection>& connections, std::size_t at, const std::string& why,
                            bool answer) {
    Connection& connection = connections[at];
    if (log && !why.empty())
        log(why);
    if (log && connection.intake.pending() > 0)
        log(fmt::format("dropped {} bytes of an unfinished message", connection.intake.pending()));
    // A launch is owed an answer only when it ended its side in time and within bounds. Closed without one,
    // it counts its links as not handed over and may send them again: none of them is acted on here.
    const bool refused =
        answer && (!connection.intake.urls.empty() || connection.intake.reopen) && !deliver(connection);
    if (connection.waiting)
        return;
    // Held now, for when the app runs (or nothing to hold): the launch may end with success.
    if (answer)
        HandOver::tell(connection.fd, HandOver::frame(refused ? HandOver::fullAnswer : HandOver::heldAnswer));
    ::close(connection.fd);
    connections.erase(connections.begin() + std::ptrdiff_t(at));
}

bool InstanceServer::deliver(Connection& connection) {
    std::lock_guard guard(mutex);
    auto& urls = connection.intake.urls;
    if (running) {
        queue.push_back({std::move(urls), connection.intake.reopen, connection.id});
        connection.waiting = true;
        signalReady();
        return true;
    }
    // Held in memory until a display comes, which may be never: a flood of launches must not grow it
    // without end, and a launch beyond the bound is told, so that it says so instead of ending well.
    const std::size_t bytes = bytesOf(urls);
    if (heldLinks + urls.size() > maxHeldLinks || heldBytes + bytes > maxHeldBytes) {
        if (log)
            log(fmt::format(
                "refused {} link{} of a later launch: the app, still starting, holds {} links of {} "
                "bytes for later (at most {} links, {} bytes)",
                urls.size(), urls.size() == 1 ? "" : "s", heldLinks, heldBytes, maxHeldLinks, maxHeldBytes));
        return false;
    }
    // The app shows itself once however many launches asked it to meanwhile.
    const bool reopen = connection.intake.reopen && !heldReopen;
    if (urls.empty() && !reopen)
        return true;
    heldLinks += urls.size();
    heldBytes += bytes;
    heldReopen = heldReopen || reopen;
    queue.push_back({std::move(urls), reopen, 0});
    return true;
}

void InstanceServer::answerTaken(std::vector<Connection>& connections) {
    std::vector<std::uint64_t> ids;
    {
        std::lock_guard guard(mutex);
        ids.swap(answered);
    }
    for (const std::uint64_t id : ids) {
        const auto found = std::ranges::find(connections, id, &Connection::id);
        if (found == connections.end())
            continue;
        // Taken on the main thread: the launch may end with success.
        HandOver::tell(found->fd, HandOver::frame(HandOver::heldAnswer));
        ::close(found->fd);
        connections.erase(found);
    }
    active.store(connections.size());
}

// The socket's file can go while the app runs (a cleaner, a wiped runtime folder): the kernel says so, and
// the socket is made again then, with no timer at rest.
bool InstanceServer::watchFolder() {
    if (watch < 0) {
        watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (watch < 0) {
            if (log)
                log(fmt::format("cannot notice the removal of the socket: {}", errnoText(errno)));
            return false;
        }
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

// What stands at the folder's path may go later (a file, a link to a folder others may write): looked at
// again in a while, as nothing may tell when it does.
bool InstanceServer::makeFolder() {
    std::string why;
    if (auto created = AtomicFile::createDirectories(runtime, 0700); !created)
        why = fmt::format("could not make {} again: {}", runtime.string(), created.error().message());
    else if (auto checked = RuntimeFolder::checkPrivate(runtime); !checked)
        why = checked.error();
    if (why.empty()) {
        folderFailed = false;
        return true;
    }
    if (log && !folderFailed)
        log("links from later launches will not arrive: " + why);
    folderFailed = true;
    recheckAt = Clock::now() + recheck;
    return false;
}

// Watches first and looks second, so that whatever happens to the socket from then on is told, and what
// happened before (it may have gone the moment it was made) is seen now.
void InstanceServer::keepInPlace() {
    if (folderFailed) {
        if (!makeFolder())
            return;
        recheckAt.reset();
    }
    // The folder's removal may not be told yet (not before its last user lets go of it): made again now.
    if (struct stat folder{}; watched >= 0 && ::stat(runtime.c_str(), &folder) != 0 && errno == ENOENT) {
        ::inotify_rm_watch(watch, watched);
        watched = -1;
    }
    watchFolder();
    if (socket && socket->inPlace()) {
        recheckAt.reset();
        return;
    }
    // Never in place of another copy's socket that took the name meanwhile; anything else there is a
    // leftover or a stranger's file under this copy's name. That listener is looked at again until it goes.
    struct stat info {};
    const bool taken = ::lstat(socketPath.c_str(), &info) == 0;
    if (taken && InstanceSocket::answers(socketPath)) {
        if (log && !recheckAt)
            log(fmt::format("links from later launches will not arrive: another copy listens at {}",
                            socketPath.string()));
        recheckAt = Clock::now() + recheck;
        return;
    }
    const bool left = recheckAt.has_value() && !listenFailed;
    recheckAt.reset();
    auto made = InstanceSocket::listen(socketPath);
    if (!made) {
        // Its folder may be going and coming under it (a cleaner at work, a folder wiped twice): looked at
        // again in a while, as nothing may tell when it stays.
        if (log && !listenFailed)
            log(fmt::format("links from later launches will not arrive: {}", made.error()));
        listenFailed = true;
        recheckAt = Clock::now() + recheck;
        return;
    }
    listenFailed = false;
    socket.emplace(std::move(*made));
    if (log)
        log(fmt::format("made the socket {} again after {}", socketPath.string(),
                        left ? "the listener that took it went" : "it was removed"));
}

void InstanceServer::folderChanged() {
    alignas(inotify_event) char buffer[4096];
    bool socketTouched = false;
    bool folderGone = false;
    const std::string name = socketPath.filename().string();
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

} // namespace wrenlings
