#include "Wrenlings/instance/EarlyServer.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace wrenlings {

namespace {

using Clock = std::chrono::steady_clock;

struct Connection {
    Connection(int fd, std::optional<HandOver::Folder> held, Clock::time_point deadline)
        : fd(fd), intake(held), deadline(deadline) {}
    int fd;
    HandOver::Intake intake;
    Clock::time_point deadline;
};

} // namespace

EarlyServer::EarlyServer(InstanceSocket socket, std::optional<HandOver::Folder> held, LogFunction log,
                         std::chrono::milliseconds timeout)
    : socket(std::move(socket)), held(held), log(std::move(log)), timeout(timeout), expectedUid(::getuid()) {
    // Without a way to stop it the thread could not be joined: the socket then only queues, as before.
    if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        wake[0] = wake[1] = -1;
        if (this->log)
            this->log(
                fmt::format("hand-overs are answered only once the app runs: {}", std::strerror(errno)));
        return;
    }
    // Signals meant for the process are never taken on this thread: the launch handles them on its own.
    sigset_t all;
    sigset_t before;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &before);
    try {
        thread = std::thread([this] { serve(); });
    } catch (const std::system_error& error) {
        if (this->log)
            this->log(fmt::format("hand-overs are answered only once the app runs: {}", error.what()));
    }
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

EarlyServer::~EarlyServer() {
    stop();
    if (!log)
        return;
    if (!urls.empty())
        log(fmt::format(
            "dropped {} link{} that later launches handed over while the app was starting: it did "
            "not run",
            urls.size(), urls.size() == 1 ? "" : "s"));
    else if (reopen)
        log("dropped a later launch's request to show the app, handed over while it was starting: it did not "
            "run");
}

void EarlyServer::stop() {
    if (thread.joinable()) {
        [[maybe_unused]] const ssize_t n = ::write(wake[1], "s", 1);
        thread.join();
    }
    for (int& fd : wake) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
}

EarlyServer::Handed EarlyServer::takeOver() {
    stop();
    Handed handed{std::move(socket), std::exchange(urls, {}), std::exchange(reopen, false)};
    return handed;
}

void EarlyServer::serve() {
    std::vector<Connection> connections;
    const auto finish = [&](std::size_t at, const std::string& why, bool answer) {
        Connection& connection = connections[at];
        if (log && !why.empty())
            log(why);
        if (log && connection.intake.pending() > 0)
            log(fmt::format("dropped {} bytes of an unfinished message", connection.intake.pending()));
        if (answer) {
            urls.insert(urls.end(), std::make_move_iterator(connection.intake.urls.begin()),
                        std::make_move_iterator(connection.intake.urls.end()));
            reopen = reopen || connection.intake.reopen;
            // Held now, for when the app runs: the launch may end with success.
            HandOver::tell(connection.fd, HandOver::frame(HandOver::heldAnswer));
        }
        ::close(connection.fd);
        connections.erase(connections.begin() + std::ptrdiff_t(at));
    };
    // After a connection it could not take, the socket rests instead of spinning.
    std::optional<Clock::time_point> restUntil;
    for (;;) {
        if (restUntil && Clock::now() >= *restUntil)
            restUntil.reset();
        std::vector<pollfd> watched{{wake[0], POLLIN, 0}};
        // The rest wait in the listen queue, holding no descriptor of this process.
        if (connections.size() < maxConnectionsAtOnce && !restUntil)
            watched.push_back({socket.fd(), POLLIN, 0});
        const std::size_t first = watched.size();
        auto next = restUntil.value_or(Clock::time_point::max());
        for (const Connection& connection : connections) {
            watched.push_back({connection.fd, POLLIN, 0});
            next = std::min(next, connection.deadline);
        }
        int wait = -1;
        if (next != Clock::time_point::max())
            wait = int(std::max<long long>(
                0, std::chrono::ceil<std::chrono::milliseconds>(next - Clock::now()).count()));
        if (::poll(watched.data(), watched.size(), wait) < 0 && errno != EINTR)
            break;
        if (watched[0].revents != 0)
            break;
        // From the last, so that the indices of those still to look at stay.
        for (std::size_t i = connections.size(); i-- > 0;) {
            if (watched[first + i].revents == 0)
                continue;
            std::string why;
            if (const auto read = connections[i].intake.readFrom(connections[i].fd, log, why);
                read != HandOver::Intake::Read::waiting)
                finish(i, why, read == HandOver::Intake::Read::ended);
        }
        const auto now = Clock::now();
        for (std::size_t i = connections.size(); i-- > 0;) {
            if (connections[i].deadline <= now)
                finish(i, fmt::format("closed a connection still open after {} ms", timeout.count()), false);
        }
        if (first == 2 && watched[1].revents != 0) {
            while (connections.size() < maxConnectionsAtOnce) {
                const int fd = ::accept4(socket.fd(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
                if (fd < 0 && (errno == EINTR || errno == ECONNABORTED || errno == EPROTO))
                    continue;
                if (fd < 0) {
                    if (errno != EAGAIN && errno != EWOULDBLOCK)
                        restUntil = Clock::now() + acceptRetry;
                    break;
                }
                if (!HandOver::welcome(fd, expectedUid, log))
                    continue;
                connections.emplace_back(fd, held, Clock::now() + timeout);
                // What arrived with the connection itself is read on the next turn.
            }
        }
    }
    // Neither taken nor answered: their launches try again, and reach the app's server.
    for (const Connection& connection : connections)
        ::close(connection.fd);
}

} // namespace wrenlings
