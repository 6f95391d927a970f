#include "Wrenlings/instance/HandOver.h"

#include "Wrenlings/instance/InstanceSocket.h"
#include "WrenlingsCore/UnicodeText.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace wrenlings::HandOver {

namespace {

using Clock = std::chrono::steady_clock;

std::string errnoText(int error) {
    return std::strerror(error);
}

int remainingMillis(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? int(left) : 0;
}

std::string duration(std::chrono::milliseconds wait) {
    if (wait.count() % 1000 == 0)
        return fmt::format("{} second{}", wait.count() / 1000, wait.count() == 1000 ? "" : "s");
    return fmt::format("{} ms", wait.count());
}

enum class Wait { ready, late, stopped };

// Waits until `fd` is ready for `events`, the deadline passes, or `stop` reads ready (first).
Wait waitOn(int fd, short events, Clock::time_point deadline, int stop) {
    for (;;) {
        pollfd waiting[] = {{stop, POLLIN, 0}, {fd, events, 0}};
        const int n = ::poll(waiting, 2, remainingMillis(deadline));
        if (n < 0 && errno == EINTR)
            continue;
        // A stop whose other end closed reads as one too, rather than waking this again and again.
        if (stop >= 0 && waiting[0].revents != 0)
            return Wait::stopped;
        return n > 0 ? Wait::ready : Wait::late;
    }
}

// The most the answers take: the greeting, where the copy holds its folder, and that it holds the links,
// framed. A listener that says more is not a copy.
constexpr std::size_t maxAnswerBytes = 128;

// Reads the listener's messages, no more than the answers take, until the deadline.
class Answers {
  public:
    enum class Got { message, closed, late, stopped, strange, reset, failed };

    Answers(int fd, Clock::time_point deadline, int stop)
        : fd(fd), deadline(deadline), stop(stop), frames(maxAnswerBytes) {}

    std::pair<Got, std::string> next() {
        for (;;) {
            if (auto message = frames.next())
                return {Got::message, std::move(*message)};
            if (frames.oversized())
                return {Got::strange, {}};
            char chunk[maxAnswerBytes];
            const ssize_t n = ::recv(fd, chunk, std::min(sizeof chunk, maxAnswerBytes + 1 - received), 0);
            if (n > 0) {
                received += std::size_t(n);
                if (received > maxAnswerBytes)
                    return {Got::strange, {}};
                frames.append(std::string_view(chunk, std::size_t(n)));
                continue;
            }
            // A part of a message is no answer at all.
            if (n == 0)
                return {frames.pending() > 0 ? Got::strange : Got::closed, {}};
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                if (const auto waited = waitOn(fd, POLLIN, deadline, stop); waited != Wait::ready)
                    return {waited == Wait::late ? Got::late : Got::stopped, {}};
                continue;
            }
            // Reset: the copy closed with the links unread (it quit with the connection still in its queue).
            if (errno == ECONNRESET || errno == EPIPE)
                return {Got::reset, {}};
            return {Got::failed, errnoText(errno)};
        }
    }

  private:
    int fd;
    Clock::time_point deadline;
    int stop;
    Frames frames;
    std::size_t received = 0;
};

// Sends all of `bytes`, or says why not.
std::optional<Result> sendAll(int fd, std::string_view bytes, Clock::time_point deadline, int stop,
                              const Result& slow, const Result& closed) {
    for (std::size_t written = 0; written < bytes.size();) {
        const ssize_t n = ::send(fd, bytes.data() + written, bytes.size() - written, MSG_NOSIGNAL);
        if (n > 0) {
            written += std::size_t(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (const auto waited = waitOn(fd, POLLOUT, deadline, stop); waited != Wait::ready)
                return waited == Wait::late ? slow
                                            : Result{Outcome::stopped, "the wait was ended", written > 0};
            continue;
        }
        if (n < 0 && (errno == EPIPE || errno == ECONNRESET))
            return closed;
        return Result{Outcome::failed, errnoText(errno)};
    }
    return std::nullopt;
}

Result over(int fd, const sockaddr_un& where, const std::filesystem::path& socket, std::string_view bytes,
            std::chrono::milliseconds answerWait, const Holder& holder, int stop) {
    // A local stream socket connects at once, into the listener's queue, or says why not; a full queue
    // drains, so it counts as not listening yet.
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&where), sizeof where) != 0) {
        const int error = errno;
        const bool notYet = error == ENOENT || error == ECONNREFUSED || error == EAGAIN || error == ENOTDIR;
        return {notYet ? Outcome::absent : Outcome::failed, errnoText(error)};
    }
    // The socket may have been named by a file anyone in the data folder's place could write, or edited in
    // the lock's record: links go only to a copy of this user's, and to the lock's holder where it is known.
    // No link is sent before that.
    const auto other = peer(fd);
    if (!other || other->uid != ::getuid())
        return {Outcome::stranger, fmt::format("the socket {} is not this user's", socket.string())};
    const bool byPid = holder.pid && other->pid == *holder.pid;
    // A peer in another pid namespace reads as process 0; a holder's id may not be readable from here.
    const bool askFolder = !byPid && holder.folder && (other->pid == 0 || !holder.pid);
    if (!byPid && !askFolder && holder.pid)
        return {Outcome::stranger,
                fmt::format("the socket {} is served by process {}, not by the running copy "
                            "(pid {})",
                            socket.string(), other->pid, *holder.pid)};

    const auto deadline = Clock::now() + answerWait;
    const Result slow{Outcome::silent, fmt::format("it did not answer within {}", duration(answerWait))};
    const Result closed{Outcome::dropped, "it closed the connection before it held the links"};
    const Result strange{Outcome::failed,
                         fmt::format("what it sent on {} is not an answer", socket.string())};
    const auto stopped = [](bool sent) { return Result{Outcome::stopped, "the wait was ended", sent}; };
    Answers answers(fd, deadline, stop);
    bool greeted = false;
    if (askFolder) {
        const Result unknown{
            Outcome::stranger,
            fmt::format("the socket {} does not say that it holds this data folder", socket.string())};
        if (const auto failed = sendAll(fd, frame(folderQuestion), deadline, stop, unknown, unknown))
            return failed->outcome == Outcome::stopped ? stopped(false) : *failed;
        for (;;) {
            const auto [got, message] = answers.next();
            if (got == Answers::Got::stopped)
                return stopped(false);
            if (got != Answers::Got::message)
                return unknown;
            if (message == greeting && !greeted) {
                greeted = true;
                continue;
            }
            if (!greeted || message != holding(*holder.folder))
                return unknown;
            break;
        }
    }
    // A stop that came meanwhile keeps the links here.
    if (stoppedWithin(stop, std::chrono::milliseconds(0)))
        return stopped(false);
    if (const auto failed = sendAll(fd, bytes, deadline, stop, slow, closed))
        return *failed;
    // The end of what this side says: the copy takes the links then (an earlier version only then).
    ::shutdown(fd, SHUT_WR);

    for (;;) {
        const auto [got, message] = answers.next();
        switch (got) {
        case Answers::Got::message:
            if (message == heldAnswer)
                return {Outcome::held, {}};
            if (message == fullAnswer && greeted)
                return {Outcome::refused,
                        "it is still starting and holds as many links as it takes until then"};
            if (message != greeting || greeted)
                return strange;
            greeted = true;
            continue;
        // A copy that greeted promised an answer; the holder that did not is an earlier version, which took
        // the links as this side ended.
        case Answers::Got::closed:
            return greeted ? closed : Result{Outcome::held, {}};
        // Sent whole: the copy may have them, and open them once it answers no more.
        case Answers::Got::late:
            return {Outcome::silent, slow.why, true};
        case Answers::Got::stopped:
            return stopped(true);
        case Answers::Got::strange:
            return strange;
        case Answers::Got::reset:
            return closed;
        case Answers::Got::failed:
            return {Outcome::failed, message};
        }
    }
}

Result attempt(const std::filesystem::path& socket, std::string_view bytes,
               std::chrono::milliseconds answerWait, const Holder& holder, int stop) {
    // No copy can listen there.
    const auto where = InstanceSocket::address(socket);
    if (!where)
        return {Outcome::absent, fmt::format("the path {} is too long for a socket", socket.string())};
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return {Outcome::failed, errnoText(errno)};
    auto result = over(fd, *where, socket, bytes, answerWait, holder, stop);
    ::close(fd);
    return result;
}

} // namespace

std::string frame(std::string_view message) {
    const auto size = std::uint32_t(message.size());
    std::string out{char(size >> 24), char(size >> 16), char(size >> 8), char(size)};
    out.append(message);
    return out;
}

bool isUtf8(std::string_view bytes) {
    return UnicodeText::replacingInvalidUTF8(bytes) == bytes;
}

std::string messages(const std::vector<std::string>& links) {
    std::string bytes;
    for (const auto& link : links)
        bytes += frame("open " + link);
    if (links.empty())
        bytes += frame("reopen");
    return bytes;
}

std::optional<std::string> Frames::next() {
    if (tooLong || buffer.size() < 4)
        return std::nullopt;
    std::uint32_t size = 0;
    for (int i = 0; i < 4; ++i)
        size = (size << 8) | std::uint8_t(buffer[std::size_t(i)]);
    if (size > maxMessage) {
        tooLong = size;
        return std::nullopt;
    }
    if (buffer.size() < 4 + std::size_t(size))
        return std::nullopt;
    std::string message = buffer.substr(4, size);
    buffer.erase(0, 4 + std::size_t(size));
    return message;
}

std::optional<Folder> folderOf(int descriptor) {
    struct stat info {};
    if (descriptor < 0 || ::fstat(descriptor, &info) != 0)
        return std::nullopt;
    return Folder{info.st_dev, info.st_ino};
}

std::string holding(Folder folder) {
    return fmt::format("{}{} {}", folderAnswer, std::uint64_t(folder.device), std::uint64_t(folder.inode));
}

Intake::Read Intake::readFrom(int fd, const LogFunction& log, std::string& why) {
    for (;;) {
        char chunk[16 * 1024];
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return Read::waiting;
        // Ended, or closed (unread greeting and all).
        if (n <= 0)
            return Read::ended;
        std::string reply;
        if (auto refused = take(std::string_view(chunk, std::size_t(n)), reply, log)) {
            why = std::move(*refused);
            return Read::refused;
        }
        if (!reply.empty())
            tell(fd, reply);
    }
}

bool welcome(int fd, uid_t expectedUid, const LogFunction& log) {
    const auto uid = peerUid(fd);
    if (!uid || *uid != expectedUid) {
        if (log)
            log(uid ? fmt::format("refused a connection from uid {}", *uid)
                    : std::string("refused a connection whose user could not be read"));
        ::close(fd);
        return false;
    }
    tell(fd, frame(greeting));
    return true;
}

void tell(int fd, std::string_view message) {
    [[maybe_unused]] const ssize_t sent =
        ::send(fd, message.data(), message.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

std::optional<std::string> Intake::take(std::string_view arrived, std::string& reply,
                                        const LogFunction& log) {
    bytes += arrived.size();
    frames.append(arrived);
    while (const auto message = frames.next()) {
        if (++messages > maxMessages) {
            frames.clear();
            return fmt::format("closed a connection sending more than {} messages", maxMessages);
        }
        const std::string_view text(*message);
        if (!isUtf8(text)) {
            if (log)
                log(fmt::format("dropped a message of {} bytes that is not UTF-8", text.size()));
        } else if (text == "reopen") {
            reopen = true;
        } else if (text.starts_with("open ")) {
            urls.emplace_back(text.substr(5));
        } else if (text == folderQuestion && held) {
            reply += frame(holding(*held));
        } else if (log) {
            log(fmt::format("dropped an unknown message of {} bytes", text.size()));
        }
    }
    if (const auto size = frames.oversized()) {
        frames.clear();
        return fmt::format("closed a connection announcing a message of {} bytes (at most {})", *size,
                           maxMessageBytes);
    }
    return std::nullopt;
}

std::optional<Peer> peer(int socketDescriptor) {
    struct ucred credentials {};
    socklen_t size = sizeof credentials;
    if (socketDescriptor < 0 ||
        ::getsockopt(socketDescriptor, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 ||
        size != sizeof credentials)
        return std::nullopt;
    return Peer{credentials.pid, credentials.uid};
}

std::optional<uid_t> peerUid(int socketDescriptor) {
    if (const auto other = peer(socketDescriptor))
        return other->uid;
    return std::nullopt;
}

bool stoppedWithin(int stop, std::chrono::milliseconds wait) {
    const auto deadline = Clock::now() + wait;
    for (;;) {
        pollfd waiting{stop, POLLIN, 0};
        const int n = ::poll(&waiting, 1, remainingMillis(deadline));
        if (n > 0)
            return true;
        if (n == 0 || Clock::now() >= deadline)
            return false;
    }
}

Result send(std::span<const std::filesystem::path> sockets, std::string_view bytes,
            std::chrono::milliseconds answerWait, const Holder& holder, int stop) {
    // Of the places passed over, the one with a stranger says most about why nothing was reached.
    std::optional<Result> told;
    for (const auto& socket : sockets) {
        auto result = attempt(socket, bytes, answerWait, holder, stop);
        if (result.outcome != Outcome::absent && result.outcome != Outcome::stranger)
            return result;
        if (!told || (told->outcome == Outcome::absent && result.outcome == Outcome::stranger))
            told = std::move(result);
    }
    return told.value_or(Result{Outcome::absent, "no socket to reach it at"});
}

} // namespace wrenlings::HandOver
