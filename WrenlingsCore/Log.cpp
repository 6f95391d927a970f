#include "WrenlingsCore/Log.h"
#include "WrenlingsCore/LogWriter.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <limits.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

namespace wrenlings {

std::string escapeControlCharacters(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7F) {
            switch (c) {
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                out += fmt::format("\\x{:02x}", c);
            }
            continue;
        }
        // C1 controls (U+0080-U+009F) and the line and paragraph separators end lines in some readers too.
        if (c == 0xC2 && i + 1 < text.size()) {
            const auto next = static_cast<unsigned char>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9F) {
                out += fmt::format("\\u{:04x}", next);
                ++i;
                continue;
            }
        }
        if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80) {
            const auto last = static_cast<unsigned char>(text[i + 2]);
            if (last == 0xA8 || last == 0xA9) {
                out += last == 0xA8 ? "\\u2028" : "\\u2029";
                i += 2;
                continue;
            }
        }
        out.push_back(static_cast<char>(c));
    }
    return out;
}

int Logger::priority(LogLevel level) {
    switch (level) {
    case LogLevel::error:
        return 3;
    case LogLevel::fault:
        return 2;
    case LogLevel::defaultLevel:
        break;
    }
    return 5;
}

namespace {

// Async-signal-safe: the digits of a count, at the end of `out`; returns where they begin.
char* appendDigits(std::size_t value, char* end) {
    char* at = end;
    do {
        *--at = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value > 0);
    return at;
}

std::size_t copyInto(char* out, std::size_t at, std::size_t capacity, std::string_view text) {
    const std::size_t n = std::min(text.size(), capacity - at);
    std::copy_n(text.data(), n, out + at);
    return at + n;
}

constinit StandardError processStandardError{STDERR_FILENO};

} // namespace

void StandardError::open() noexcept {
    if (own_.load() >= 0)
        return;
    struct stat target {};
    if (::fstat(fd_, &target) != 0)
        return;
    if (S_ISREG(target.st_mode) || S_ISBLK(target.st_mode)) {
        // Writes there end, whatever they say; the launcher's append mode and offset are kept.
        way_.store(Way::regularFile);
        return;
    }
    if (S_ISSOCK(target.st_mode)) {
        way_.store(Way::socket);
        return;
    }
    if (!S_ISFIFO(target.st_mode) && !S_ISCHR(target.st_mode))
        return;
    // A pseudo-terminal's controlling side is the multiplexer's device (5, 2): opening it again makes a new
    // pseudo-terminal, which nobody reads.
    if (S_ISCHR(target.st_mode) && major(target.st_rdev) == 5 && minor(target.st_rdev) == 2)
        return;
    // An open file of our own on the same pipe or terminal, which may be non-blocking without touching the
    // launcher's. It fails on a pipe with no reader left, and where /proc is not there: poll then guards.
    char path[32] = "/proc/self/fd/";
    char digits[24];
    char* const end = digits + sizeof digits;
    const char* first = appendDigits(static_cast<std::size_t>(fd_), end);
    std::copy(first, static_cast<const char*>(end), path + 14);
    path[14 + (end - first)] = '\0';
    const int own = ::open(path, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (own < 0)
        return;
    struct stat opened {};
    if (::fstat(own, &opened) == 0 && opened.st_dev == target.st_dev && opened.st_ino == target.st_ino &&
        opened.st_rdev == target.st_rdev) {
        own_.store(own);
        way_.store(Way::ownFile);
        return;
    }
    ::close(own);
}

void StandardError::close() noexcept {
    way_.store(Way::pollFirst);
    const int own = own_.exchange(-1);
    if (own >= 0)
        ::close(own);
}

std::size_t StandardError::writeSome(std::string_view text) noexcept {
    const Way way = way_.load();
    const int target = way == Way::ownFile ? own_.load() : fd_;
    std::size_t done = 0;
    while (done < text.size()) {
        const char* const data = text.data() + done;
        const std::size_t left = text.size() - done;
        ssize_t n = -1;
        if (way == Way::regularFile) {
            n = ::write(target, data, left);
        } else if (way == Way::socket) {
            n = ::send(target, data, left, MSG_DONTWAIT | MSG_NOSIGNAL);
        } else {
            // A terminal that says it has room may still take less than the line, and the rest would wait
            // for a reader: without a non-blocking file of our own, nothing is written there.
            if (way == Way::pollFirst && ::isatty(target))
                return done;
            // Only where there is room and a reader: a pipe whose reader has gone would raise SIGPIPE.
            pollfd room{target, POLLOUT, 0};
            if (::poll(&room, 1, 0) != 1 || (room.revents & POLLOUT) == 0 ||
                (room.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0)
                return done;
            // On the launcher's own blocking descriptor, room for one buffer takes PIPE_BUF bytes at once.
            n = ::write(target, data, way == Way::ownFile ? left : std::min<std::size_t>(left, PIPE_BUF));
        }
        if (n > 0)
            done += static_cast<std::size_t>(n);
        else if (n < 0 && errno == EINTR)
            continue;
        else
            break;
    }
    return done;
}

bool StandardError::write(std::string_view line) noexcept {
    const int saved = errno;
    const auto give = [&](bool written) {
        errno = saved;
        return written;
    };
    const auto drop = [&](std::size_t lines, std::size_t partly) {
        // The next line starts on a line of its own after a cut one.
        if (partly > 0)
            cut_.store(true);
        dropped_.fetch_add(lines);
        return give(false);
    };
    if (const std::size_t lost = dropped_.exchange(0); lost > 0) {
        char notice[160];
        std::size_t at = 0;
        if (cut_.load())
            at = copyInto(notice, at, sizeof notice, "\n");
        at = copyInto(notice, at, sizeof notice, "wrenlings[app] notice: ");
        char digits[24];
        char* const end = digits + sizeof digits;
        at = copyInto(notice, at, sizeof notice, std::string_view(appendDigits(lost, end), end));
        at = copyInto(notice, at, sizeof notice,
                      lost == 1 ? " log line was dropped: standard error did not take it at once\n"
                                : " log lines were dropped: standard error did not take them at once\n");
        const std::size_t written = writeSome(std::string_view(notice, at));
        if (written < at)
            return drop(lost + 1, written);
        cut_.store(false);
    }
    const std::size_t written = writeSome(line);
    if (written < line.size())
        return drop(1, written);
    return give(true);
}

StandardError& StandardError::ofProcess() noexcept {
    return processStandardError;
}

void writeStandardError(std::string_view line) noexcept {
    LogWriter::ofProcess().text(line);
}

Logger::Sink Logger::systemSink() {
    return [](LogLevel level, std::string_view category, std::string_view message) {
        LogWriter::ofProcess().line(level, category, message);
    };
}

Logger::Logger(std::string category) : Logger(std::move(category), systemSink()) {}

Logger::Logger(std::string category, Sink sink) : category_(std::move(category)), sink_(std::move(sink)) {}

void Logger::log(LogLevel level, std::string_view message) const {
    if (sink_)
        sink_(level, category_, escapeControlCharacters(message));
}

LogFunction Logger::function(LogLevel level) const {
    return [logger = *this, level](std::string_view line) { logger.log(level, line); };
}

} // namespace wrenlings
