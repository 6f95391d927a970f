#include "Wrenlings/instance/SingleInstance.h"

#include "Wrenlings/AppIdentity.h"
#include "Wrenlings/instance/HandOver.h"
#include "WrenlingsCore/AtomicFile.h"
#include "WrenlingsCore/RuntimeFolder.h"

#include <QPointer>
#include <QSocketNotifier>

#include <fmt/format.h>

#include <algorithm>
#include <sys/resource.h>
#include <unistd.h>

namespace wrenlings {

namespace {

using Clock = std::chrono::steady_clock;

// Until a launch is sure whether it runs, it looks again this often.
constexpr std::chrono::milliseconds retryPause{20};

// The copy's server, answering from now on at the socket the lock then names.
std::expected<std::unique_ptr<InstanceServer>, std::string>
serve(InstanceLock& lock, const std::filesystem::path& runtime, LogFunction log,
      std::chrono::milliseconds timeout = InstanceServer::connectionTimeout) {
    auto server = InstanceServer::listen(runtime, SingleInstance::socketPath(runtime, lock.folder()),
                                         lock.identity(), std::move(log), timeout);
    if (server)
        lock.announce((*server)->path());
    return server;
}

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
    // Sent whole and not confirmed: the copy may open them yet, so the caller must not send them again.
    const auto unanswered = [&](const HandOver::Result& result) {
        if (!result.sent)
            return fail(result.why);
        tell(result.why, true);
        claim.exitStatus = unconfirmedStatus;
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
        case HandOver::Outcome::refused:
            return fail(last->why);
        case HandOver::Outcome::silent:
            // A copy that holds its lock and does not answer (stopped, or hung) is not waited for again; one
            // that ended meanwhile is replaced.
            if (InstanceLock::take(dataFolder, std::chrono::milliseconds(0)).status() !=
                InstanceLock::Status::acquired)
                return unanswered(*last);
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
    // Out of descriptors midway, the copy would end holding what later launches gave it: it ends now, before
    // anyone is answered.
    if (rlimit limit{}; ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < descriptorsNeeded) {
        const auto why = fmt::format("it may open only {} files at once (ulimit -n), and needs {}",
                                     limit.rlim_cur, descriptorsNeeded);
        log.error("cannot run: " + why);
        writeStandardError(fmt::format("Wrenlings cannot start: {}.\n", why));
        claim.lock.reset();
        claim.exitStatus = 1;
        return claim;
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
        const auto result = HandOver::send(sockets, bytes, answer, {}, stop);
        if (result.outcome == HandOver::Outcome::stopped)
            return stopped(result.sent);
        if (result.outcome == HandOver::Outcome::silent)
            return unanswered(result);
        if (result.outcome != HandOver::Outcome::held)
            return fail(result.why);
        return claim;
    }
    if (auto server = serve(*claim.lock, *runtime, log.function())) {
        claim.server = std::move(*server);
    } else {
        log.notice(fmt::format("{}; trying again when the app starts", server.error()));
    }
    claim.runtime = std::move(*runtime);
    return claim;
}

// --- The running copy's side

SingleInstance::SingleInstance(InstanceLock lock, std::filesystem::path runtime, LogFunction log,
                               std::chrono::milliseconds timeout, QObject* parent)
    : QObject(parent), lock(std::move(lock)), runtime(std::move(runtime)), log(std::move(log)),
      timeout(timeout) {}

SingleInstance::~SingleInstance() {
    stop();
}

void SingleInstance::stop() {
    delete notifier;
    notifier = nullptr;
    if (server)
        server->stop();
}

void SingleInstance::expectUid(uid_t uid) {
    if (server)
        server->expectUid(uid);
}

std::expected<void, std::string> SingleInstance::listen(std::unique_ptr<InstanceServer> given) {
    if (lock.status() != InstanceLock::Status::acquired)
        return std::unexpected(std::string("the instance lock is not held"));
    if (server)
        return {};
    if (!given) {
        auto made = serve(lock, runtime, log, timeout);
        if (!made)
            return std::unexpected(made.error());
        given = std::move(*made);
    }
    server = std::move(given);
    // Read on a later turn of the event loop: after what the launch itself opens.
    notifier = new QSocketNotifier(qintptr(server->ready()), QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, &SingleInstance::deliver);
    server->run();
    return {};
}

void SingleInstance::deliver() {
    if (!server)
        return;
    auto deliveries = server->take();
    QPointer<SingleInstance> self(this);
    for (auto& delivery : deliveries) {
        // Answered as it is taken, so that a quit that ends the process while it is acted on (a display that
        // does not answer) cannot leave its launch to act on it again; once the quit began, none is taken.
        if (!server->taken(delivery))
            return;
        if (!delivery.urls.empty() && onOpen)
            onOpen(std::move(delivery.urls));
        if (!self)
            return;
        if (delivery.reopen && onReopen)
            onReopen();
        if (!self)
            return;
    }
}

} // namespace wrenlings
