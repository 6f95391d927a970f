#include "WrenlingsCore/LogWriter.h"

#include "WrenlingsCore/SignalFreeThread.h"

#include <fmt/format.h>
#include <limits.h>
#include <linux/futex.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <time.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cxxabi.h>
#include <exception>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <typeinfo>
#include <unicode/utf8.h>

namespace wrenlings {

namespace {

// Counted in a forked child: the writer's thread stayed in the parent.
std::atomic<unsigned> forks{0};

extern "C" void countFork() {
    forks.fetch_add(1);
}

void futexWait(std::atomic<std::uint32_t>& word, std::uint32_t seen, const timespec* within) {
    ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAIT_PRIVATE, seen, within, nullptr,
              0);
}

void futexWake(std::atomic<std::uint32_t>& word) {
    ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr,
              nullptr, 0);
}

std::string_view levelName(LogLevel level) {
    switch (level) {
    case LogLevel::error:
        return "error";
    case LogLevel::fault:
        return "fault";
    case LogLevel::defaultLevel:
        break;
    }
    return "notice";
}

constexpr std::string_view identifier = Logger::identifier;
constexpr std::string_view droppedCategory = "app";

// The digits of a count, at the end of `end`'s buffer.
std::string_view digitsOf(std::size_t value, char* end) {
    char* at = end;
    do {
        *--at = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value > 0);
    return {at, static_cast<std::size_t>(end - at)};
}

iovec piece(std::string_view text) {
    return {const_cast<char*>(text.data()), text.size()};
}

// What is said of lines that were dropped, after the count.
std::string_view droppedNotice(std::size_t count) {
    return count == 1 ? " log line was dropped: the log did not take it in time"
                      : " log lines were dropped: the log did not take them in time";
}

// What a line too long for the queue says where it was cut, around the count of the bytes left out.
constexpr std::string_view cutOpening = " [the line was cut here: ";
constexpr std::string_view cutClosing = " more bytes were left out]";

// One entry of the journal's native protocol: the message in the binary form (it may hold any byte), the
// other fields as KEY=value lines. `pieces` holds 12.
int journalEntry(iovec* pieces, std::uint64_t& length, char (&priority)[3], LogLevel level,
                 std::string_view category, std::string_view message, std::string_view tail = {}) {
    length = message.size() + tail.size();
    priority[0] = static_cast<char>('0' + Logger::priority(level));
    priority[1] = '\n';
    priority[2] = '\0';
    int n = 0;
    pieces[n++] = piece("MESSAGE\n");
    // The length is little-endian, as on every machine this runs on.
    pieces[n++] = {&length, sizeof length};
    pieces[n++] = piece(message);
    if (!tail.empty())
        pieces[n++] = piece(tail);
    pieces[n++] = piece("\nPRIORITY=");
    pieces[n++] = {priority, 2};
    pieces[n++] = piece("SYSLOG_IDENTIFIER=");
    pieces[n++] = piece(identifier);
    pieces[n++] = piece("\nWRENLINGS_CATEGORY=");
    pieces[n++] = piece(category);
    pieces[n++] = piece("\n");
    return n;
}

// Where the first byte that is no part of a UTF-8 character is in `text`; its size when there is none.
std::size_t firstInvalid(std::string_view text) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int64_t>(text.size());
    for (std::int64_t at = 0; at < length;) {
        const std::int64_t start = at;
        UChar32 c = 0;
        U8_NEXT(bytes, at, length, c);
        if (c < 0)
            return static_cast<std::size_t>(start);
    }
    return text.size();
}

// `text` with each byte that is no part of a UTF-8 character written as "\xff", in `to` (room for four times
// its bytes): the journal takes only valid text, and a terminal would show something else.
std::string_view escapeInvalid(std::string_view text, char* to) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int64_t>(text.size());
    std::size_t out = 0;
    for (std::int64_t at = 0; at < length;) {
        const std::int64_t start = at;
        UChar32 c = 0;
        U8_NEXT(bytes, at, length, c);
        for (std::int64_t i = start; i < at; ++i) {
            if (c >= 0) {
                to[out++] = static_cast<char>(bytes[i]);
                continue;
            }
            constexpr std::string_view hex = "0123456789abcdef";
            to[out++] = '\\';
            to[out++] = 'x';
            to[out++] = hex[bytes[i] >> 4];
            to[out++] = hex[bytes[i] & 0xF];
        }
    }
    return {to, out};
}

// Writes every piece, waiting for room as long as it takes; false when the stream failed.
bool writeAll(int fd, iovec* pieces, int count) {
    while (count > 0) {
        const ssize_t n = ::writev(fd, pieces, count);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN) {
                // A launcher made its open file non-blocking: this thread may wait.
                pollfd room{fd, POLLOUT, 0};
                ::poll(&room, 1, -1);
                continue;
            }
            return false;
        }
        auto left = static_cast<std::size_t>(n);
        while (count > 0 && left >= pieces->iov_len) {
            left -= pieces->iov_len;
            ++pieces;
            --count;
        }
        if (count > 0) {
            pieces->iov_base = static_cast<char*>(pieces->iov_base) + left;
            pieces->iov_len -= left;
        }
    }
    return true;
}

} // namespace

struct LogWriter::State {
    enum class Kind : std::uint8_t { padding, line, text, dropped };
    // `size` counts the header, the category and the message; the next record starts at the next multiple of
    // `align`.
    struct Header {
        std::uint32_t size;
        Kind kind;
        std::uint8_t level;
        std::uint16_t categoryLength;
    };
    static_assert(sizeof(Header) == 8);
    static constexpr std::size_t align = 8;

    explicit State(Options given)
        : options(std::move(given)), capacity(std::max<std::size_t>(options.capacity / align * align, 1024)),
          ownError(options.standardError) {
        if (options.standardError != STDERR_FILENO)
            ownError.open();
        if (!options.journal.empty() && options.journal.size() < sizeof address.sun_path) {
            address.sun_family = AF_UNIX;
            std::memcpy(address.sun_path, options.journal.data(), options.journal.size());
            addressLength =
                static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + options.journal.size() + 1);
            journalSocket = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        }
    }
    ~State() {
        if (journalSocket >= 0)
            ::close(journalSocket);
        ownError.close();
    }

    StandardError& directError() {
        return options.standardError == STDERR_FILENO ? StandardError::ofProcess() : ownError;
    }

    bool running() const {
        return started.load(std::memory_order_acquire) && !closed.load(std::memory_order_acquire) &&
               forks.load(std::memory_order_relaxed) == forksAtStart;
    }

    static std::size_t recordSize(std::size_t payload) {
        return (sizeof(Header) + payload + align - 1) / align * align;
    }

    // Where a record of `size` bytes goes after `head` (past a padding to the end where it would not fit
    // before it), or false when the queue has no room for it.
    bool place(std::uint64_t& head, std::uint64_t tail, std::size_t size, bool commit) {
        const std::size_t offset = head % capacity;
        const std::size_t toEnd = capacity - offset;
        const std::size_t needed = size > toEnd ? toEnd + size : size;
        if (head - tail + needed > capacity)
            return false;
        if (size > toEnd) {
            if (commit) {
                const Header padding{static_cast<std::uint32_t>(toEnd), Kind::padding, 0, 0};
                std::memcpy(ring.get() + offset, &padding, sizeof padding);
            }
            head += toEnd;
        }
        return true;
    }

    // A record whose payload is `parts` one after the other, the category first.
    void write(std::uint64_t at, Kind kind, LogLevel level, std::size_t categoryLength,
               std::initializer_list<std::string_view> parts) {
        char* to = ring.get() + at % capacity;
        std::size_t size = sizeof(Header);
        for (const std::string_view part : parts)
            size += part.size();
        const Header header{static_cast<std::uint32_t>(size), kind, static_cast<std::uint8_t>(level),
                            static_cast<std::uint16_t>(categoryLength)};
        std::memcpy(to, &header, sizeof header);
        to += sizeof header;
        for (const std::string_view part : parts) {
            // An empty view may point nowhere.
            if (!part.empty())
                std::memcpy(to, part.data(), part.size());
            to += part.size();
        }
    }

    // Only copies are made under it; a caller that cannot have it after a long while drops its line (a
    // signal handler that interrupted its own thread's copy would wait for ever).
    bool lock() {
        for (int tries = 0; tries < (1 << 16); ++tries) {
            if (!busy.test_and_set(std::memory_order_acquire))
                return true;
            if (tries > 64)
                ::sched_yield();
        }
        return false;
    }
    void unlock() { busy.clear(std::memory_order_release); }

    bool put(Kind kind, LogLevel level, std::string_view category, std::string_view message) {
        category = category.substr(0, UINT16_MAX);
        // A line longer than a record may be is cut where a character starts, and says so after what it kept
        // (a text keeps its line's end).
        char cutDigits[24];
        std::string_view cut[4];
        const std::size_t largest = capacity / 2 / align * align - sizeof(Header);
        if (category.size() + message.size() > largest) {
            const std::string_view lineEnd = kind == Kind::text && message.ends_with('\n') ? "\n" : "";
            // The count takes no more digits than the whole message's size.
            const std::size_t markSize = cutOpening.size() +
                                         digitsOf(message.size(), cutDigits + sizeof cutDigits).size() +
                                         cutClosing.size() + lineEnd.size();
            if (category.size() + markSize > largest) {
                lost.fetch_add(1);
                return false;
            }
            std::size_t kept = largest - category.size() - markSize;
            // UTF-8's continuation bytes (10xxxxxx) are at most three after the byte a character starts with.
            for (int back = 0;
                 back < 3 && kept > 0 && (static_cast<unsigned char>(message[kept]) & 0xC0) == 0x80; ++back)
                --kept;
            cut[0] = cutOpening;
            cut[1] = digitsOf(message.size() - lineEnd.size() - kept, cutDigits + sizeof cutDigits);
            cut[2] = cutClosing;
            cut[3] = lineEnd;
            message = message.substr(0, kept);
        }
        const std::size_t size = recordSize(category.size() + message.size() + cut[0].size() + cut[1].size() +
                                            cut[2].size() + cut[3].size());
        if (!lock()) {
            lost.fetch_add(1);
            return false;
        }
        const std::size_t count = lost.load(std::memory_order_relaxed);
        char digits[24];
        const std::string_view said =
            count > 0 ? digitsOf(count, digits + sizeof digits) : std::string_view();
        const std::size_t saidSize = count > 0 ? recordSize(droppedCategory.size() + said.size()) : 0;
        std::uint64_t head = headAt.load(std::memory_order_relaxed);
        const std::uint64_t tail = tailAt.load(std::memory_order_acquire);
        std::uint64_t trial = head;
        const bool fits = size <= capacity / 2 && (count == 0 || place(trial, tail, saidSize, false)) &&
                          (trial += saidSize, place(trial, tail, size, false));
        if (!fits) {
            lost.fetch_add(1, std::memory_order_relaxed);
            unlock();
            return false;
        }
        if (count > 0) {
            place(head, tail, saidSize, true);
            write(head, Kind::dropped, LogLevel::defaultLevel, droppedCategory.size(),
                  {droppedCategory, said});
            head += saidSize;
            lost.fetch_sub(count, std::memory_order_relaxed);
        }
        place(head, tail, size, true);
        write(head, kind, level, category.size(), {category, message, cut[0], cut[1], cut[2], cut[3]});
        headAt.store(head + size, std::memory_order_release);
        unlock();
        posted.fetch_add(1);
        if (sleeping.load())
            futexWake(posted);
        return true;
    }

    bool sendJournal(LogLevel level, std::string_view category, std::string_view message,
                     std::string_view tail, int flags) {
        if (journalSocket < 0)
            return false;
        iovec pieces[12];
        std::uint64_t length = 0;
        char priority[3];
        msghdr header{};
        header.msg_name = &address;
        header.msg_namelen = addressLength;
        header.msg_iov = pieces;
        header.msg_iovlen =
            static_cast<std::size_t>(journalEntry(pieces, length, priority, level, category, message, tail));
        for (;;) {
            if (::sendmsg(journalSocket, &header, flags | MSG_NOSIGNAL) >= 0)
                return true;
            if (errno != EINTR)
                return false;
        }
    }

    // On the writer's thread: one record to where it goes, waiting as long as that takes.
    void deliver(const Header& header, const char* payload) {
        const std::string_view category(payload, header.categoryLength);
        std::string_view message(payload + header.categoryLength,
                                 header.size - sizeof(Header) - header.categoryLength);
        if (firstInvalid(message) < message.size())
            message = escapeInvalid(message, escaped.get());
        if (header.kind == Kind::text) {
            iovec text = piece(message);
            if (!writeAll(options.standardError, &text, 1))
                lost.fetch_add(1);
            return;
        }
        std::string_view tail;
        if (header.kind == Kind::dropped) {
            std::size_t count = 0;
            for (const char digit : message)
                count = count * 10 + static_cast<std::size_t>(digit - '0');
            tail = droppedNotice(count);
        }
        const auto level = static_cast<LogLevel>(header.level);
        if (sendJournal(level, category, message, tail, 0))
            return;
        iovec pieces[] = {
            piece(identifier), piece("["),     piece(category), piece("] "), piece(levelName(level)),
            piece(": "),       piece(message), piece(tail),     piece("\n")};
        if (!writeAll(options.standardError, pieces, std::size(pieces)))
            lost.fetch_add(1);
    }

    void run() {
        for (;;) {
            const std::uint32_t seen = posted.load();
            std::uint64_t tail = tailAt.load(std::memory_order_relaxed);
            const std::uint64_t head = headAt.load(std::memory_order_acquire);
            while (tail != head) {
                const char* const at = ring.get() + tail % capacity;
                Header header{};
                std::memcpy(&header, at, sizeof header);
                if (header.kind != Kind::padding)
                    deliver(header, at + sizeof header);
                tail += header.kind == Kind::padding ? header.size : recordSize(header.size - sizeof header);
                tailAt.store(tail, std::memory_order_release);
                progress.fetch_add(1);
                if (finishing.load())
                    futexWake(progress);
            }
            if (stopping.load())
                return;
            sleeping.store(true);
            if (posted.load() == seen)
                futexWait(posted, seen, nullptr);
            sleeping.store(false);
        }
    }

    static void* thread(void* self) {
        auto* state = static_cast<State*>(self);
        state->writerThread.store(::gettid());
        state->run();
        state->release();
        return nullptr;
    }

    void release() {
        if (references.fetch_sub(1) == 1)
            delete this;
    }

    Options options;
    const std::size_t capacity;
    StandardError ownError;
    sockaddr_un address{};
    socklen_t addressLength = 0;
    int journalSocket = -1;
    std::unique_ptr<char[]> ring;
    // Room for the largest message a record holds once its invalid bytes are escaped.
    std::unique_ptr<char[]> escaped;
    std::atomic<std::uint64_t> headAt{0};
    std::atomic<std::uint64_t> tailAt{0};
    std::atomic_flag busy = ATOMIC_FLAG_INIT;
    std::atomic<std::size_t> lost{0};
    std::atomic<std::uint32_t> posted{0};
    std::atomic<std::uint32_t> progress{0};
    std::atomic<bool> sleeping{false};
    std::atomic<bool> finishing{false};
    std::atomic<bool> stopping{false};
    std::atomic<bool> started{false};
    std::atomic<bool> closed{false};
    std::atomic<pid_t> writerThread{0};
    unsigned forksAtStart = 0;
    std::atomic<int> references{1};
};

LogWriter::LogWriter(Options options) : state_(new State(std::move(options))) {}

LogWriter::~LogWriter() {
    state_->stopping.store(true);
    state_->posted.fetch_add(1);
    futexWake(state_->posted);
    state_->release();
}

bool LogWriter::start() noexcept {
    State& state = *state_;
    if (state.started.load())
        return true;
    state.ring.reset(new (std::nothrow) char[state.capacity]);
    state.escaped.reset(new (std::nothrow) char[state.capacity / 2 * 4]);
    if (!state.ring || !state.escaped)
        return false;
    static const bool countingForks = ::pthread_atfork(nullptr, nullptr, countFork) == 0;
    if (!countingForks)
        return false;
    state.forksAtStart = forks.load();
    state.references.fetch_add(1);
    // It copies and writes; it never allocates. A blocked SIGTTOU lets its writes to a terminal go through
    // from the background.
    const auto thread = startSignalFreeThread(State::thread, &state, 32 * 1024);
    if (!thread) {
        state.references.fetch_sub(1);
        return false;
    }
    ::pthread_setname_np(*thread, "log");
    state.started.store(true, std::memory_order_release);
    return true;
}

bool LogWriter::finish(std::chrono::milliseconds within) noexcept {
    State& state = *state_;
    if (!state.running()) {
        state.closed.store(true);
        return true;
    }
    // Called on the writer's own thread (its crash's handler): nothing would be written while it waits.
    if (::gettid() == state.writerThread.load()) {
        state.closed.store(true);
        return state.tailAt.load() == state.headAt.load();
    }
    state.finishing.store(true);
    timespec deadline{};
    ::clock_gettime(CLOCK_MONOTONIC, &deadline);
    const auto until =
        std::chrono::seconds(deadline.tv_sec) + std::chrono::nanoseconds(deadline.tv_nsec) + within;
    bool written = false;
    for (;;) {
        const std::uint32_t seen = state.progress.load();
        if (state.tailAt.load(std::memory_order_acquire) == state.headAt.load(std::memory_order_acquire)) {
            written = true;
            break;
        }
        timespec now{};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        const auto left = until - (std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec));
        if (left <= std::chrono::nanoseconds(0))
            break;
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left);
        const timespec wait{static_cast<time_t>(seconds.count()),
                            static_cast<long>((left - seconds).count())};
        futexWait(state.progress, seen, &wait);
    }
    state.closed.store(true);
    return written;
}

bool LogWriter::line(LogLevel level, std::string_view category, std::string_view message) noexcept {
    State& state = *state_;
    if (state.running())
        return state.put(State::Kind::line, level, category, message);
    try {
        std::string escaped;
        if (firstInvalid(message) < message.size()) {
            escaped.resize(message.size() * 4);
            message = escapeInvalid(message, escaped.data());
        }
        if (state.sendJournal(level, category, message, {}, MSG_DONTWAIT))
            return true;
        // Made on the stack where it fits: the quit's watchdog writes while the main thread may be stopped
        // anywhere, inside malloc too.
        char onStack[1024];
        const auto made = fmt::format_to_n(onStack, sizeof onStack, "{}[{}] {}: {}\n", identifier, category,
                                           levelName(level), message);
        if (made.size <= sizeof onStack)
            return state.directError().write(std::string_view(onStack, made.size));
        return state.directError().write(
            fmt::format("{}[{}] {}: {}\n", identifier, category, levelName(level), message));
    } catch (...) {
        return false;
    }
}

bool LogWriter::text(std::string_view text) noexcept {
    State& state = *state_;
    if (state.running())
        return state.put(State::Kind::text, LogLevel::defaultLevel, {}, text);
    if (firstInvalid(text) == text.size())
        return state.directError().write(text);
    try {
        std::string escaped(text.size() * 4, '\0');
        return state.directError().write(escapeInvalid(text, escaped.data()));
    } catch (...) {
        return false;
    }
}

std::size_t LogWriter::dropped() const noexcept {
    return state_->lost.load();
}

LogWriter& LogWriter::ofProcess() noexcept {
    // Never destroyed: its thread may be blocked in a write when the process ends.
    static LogWriter* const writer = [] {
        Options options;
        std::error_code ec;
        if (std::filesystem::exists(std::filesystem::path(Logger::journalSocket), ec))
            options.journal = std::string(Logger::journalSocket);
        return new LogWriter(std::move(options));
    }();
    return *writer;
}

namespace {

extern "C" void finishProcessWriter() {
    LogWriter::ofProcess().finish(LogWriter::finishTime);
}

// What each crash signal did before: the process ends by it once the lines still queued are out.
std::array<struct sigaction, crashSignals.size()> beforeCrash{};
// The main thread's stack may be what ran out (every other thread has a `CrashStack`).
alignas(16) char crashStack[CrashStack::size];

extern "C" void onCrash(int signal, siginfo_t* info, void*) {
    const int saved = errno;
    LogWriter::ofProcess().finish(LogWriter::finishTime);
    for (std::size_t i = 0; i < crashSignals.size(); ++i) {
        if (crashSignals[i] == signal)
            ::sigaction(signal, &beforeCrash[i], nullptr);
    }
    // The process then ends as it would have: a fault comes again when its instruction runs again, now with
    // the action it had before; a signal sent or raised (abort's) is raised again, and taken once this
    // returns.
    if (info == nullptr || info->si_code <= 0)
        ::raise(signal);
    errno = saved;
}

// The library's own handler writes why on standard error and waits there, for ever on a pipe that nobody
// reads: it is said through the queue instead.
[[noreturn]] void onTerminate() noexcept {
    static std::atomic<bool> said{false};
    if (!said.exchange(true)) {
        std::string line = "terminate called without an active exception";
        if (const std::type_info* type = abi::__cxa_current_exception_type()) {
            int status = -1;
            const std::unique_ptr<char, decltype(&std::free)> name(
                abi::__cxa_demangle(type->name(), nullptr, nullptr, &status), &std::free);
            line = fmt::format("terminate called after throwing an instance of '{}'",
                               status == 0 && name ? name.get() : type->name());
            try {
                std::rethrow_exception(std::current_exception());
            } catch (const std::exception& exception) {
                line += fmt::format(": what(): {}", exception.what());
            } catch (...) {
            }
        }
        LogWriter::ofProcess().line(LogLevel::fault, "app", escapeControlCharacters(line));
    }
    std::abort();
}

void finishOnCrash() {
    std::set_terminate(onTerminate);
    useCrashStack(crashStack, sizeof crashStack);
    struct sigaction action {};
    action.sa_sigaction = onCrash;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < crashSignals.size(); ++i)
        ::sigaction(crashSignals[i], &action, &beforeCrash[i]);
}

} // namespace

void LogWriter::startForProcess() noexcept {
    if (!LogWriter::ofProcess().start())
        return;
    std::atexit(finishProcessWriter);
    finishOnCrash();
}

} // namespace wrenlings
