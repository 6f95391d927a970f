#include "Wrenlings/quit/QuitWatchdog.h"
#include "WrenlingsCore/Log.h"
#include "WrenlingsCore/LogWriter.h"
#include "WrenlingsCore/SignalFreeThread.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <limits.h>
#include <optional>
#include <poll.h>
#include <pthread.h>
#include <semaphore.h>
#include <string_view>
#include <sys/syscall.h>
#include <unistd.h>
#include <utility>

namespace wrenlings::QuitWatchdog {

namespace {

std::atomic<bool> installed{false};
std::atomic<bool> armedOnce{false};
std::atomic<bool> done{false};
std::atomic<int> quitStatus{0};
// Posted once, by `arm` (which may run in a signal handler: sem_post is async-signal-safe) or by `install`
// when it was armed before: a quit signal may come between its handlers and the watchdog's thread.
sem_t wake;
std::atomic<bool> woken{false};
// The first quit signal, and whether the line that says it was written.
std::atomic<int> firstSignal{0};
std::atomic<bool> signalSaid{false};
std::chrono::milliseconds graceTime{};
std::chrono::milliseconds finalTime{};
bool (*serverIsMute)() = nullptr;
void (*cutConnections)() = nullptr;
// The children the process had when the watchdog was installed: not started by the app (a launcher's
// `sh -c 'KEEP & exec wrenlings'` leaves KEEP the child of the process it became). Each is known by its id
// and start time, as an id may be taken again; beyond the first few, a child that started by the tick of
// the install (in the clock ticks of /proc/<pid>/stat) counts among them.
struct Started {
    long pid = 0;
    long long at = -1;
};
constexpr int mostChildren = 32;
Started handedDown[mostChildren];
int handedDownCount = 0;
bool handedDownAll = true;
long long installedAt = -1;

// Never blocks: standard error may be a pipe that nobody reads, and the watchdog is what ends the quit.
void say(const char* line) {
    writeStandardError(line);
}

// The lines still queued get a bounded time to be written, whatever holds up where they go.
[[noreturn]] void endProcess(int status) {
    LogWriter::ofProcess().finish(LogWriter::finishTime);
    ::_exit(status);
}

timespec after(const timespec& from, std::chrono::milliseconds span) {
    timespec at = from;
    at.tv_sec += static_cast<time_t>(span.count() / 1000);
    at.tv_nsec += static_cast<long>(span.count() % 1000) * 1000000L;
    if (at.tv_nsec >= 1000000000L) {
        at.tv_sec += 1;
        at.tv_nsec -= 1000000000L;
    }
    return at;
}

bool reached(const timespec& now, const timespec& at) {
    return now.tv_sec > at.tv_sec || (now.tv_sec == at.tv_sec && now.tv_nsec >= at.tv_nsec);
}

timespec now() {
    timespec at{};
    ::clock_gettime(CLOCK_MONOTONIC, &at);
    return at;
}

void sleepUntil(const timespec& at) {
    while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
    }
}

// What follows runs while the main thread is stopped at a point nobody knows, perhaps inside malloc or
// holding a stream's lock: only system calls and buffers on this thread's stack.

// Appends `text` to the line being made in `line` (of `size` bytes, kept terminated); false when it is full.
bool append(char* line, std::size_t size, std::size_t& length, const char* text) {
    for (; *text != '\0'; ++text) {
        if (length + 1 >= size)
            return false;
        line[length++] = *text;
    }
    line[length] = '\0';
    return true;
}

bool appendNumber(char* line, std::size_t size, std::size_t& length, long number) {
    char digits[24];
    std::size_t n = sizeof digits - 1;
    digits[n] = '\0';
    unsigned long left = number < 0 ? 0UL : static_cast<unsigned long>(number);
    do {
        digits[--n] = static_cast<char>('0' + left % 10);
        left /= 10;
    } while (left != 0 && n > 0);
    return append(line, size, length, digits + n);
}

// Reads at most `size - 1` bytes of a small file into `buffer`, terminated; -1 when it cannot be opened.
long readSmallFile(const char* path, char* buffer, std::size_t size) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    std::size_t got = 0;
    while (got + 1 < size) {
        const ssize_t n = ::read(fd, buffer + got, size - 1 - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += std::size_t(n);
    }
    ::close(fd);
    buffer[got] = '\0';
    return static_cast<long>(got);
}

// The number at `at` after any spaces, -1 when there is none; `at` is left after it.
long readNumber(const char*& at) {
    while (*at == ' ' || *at == '\n')
        ++at;
    long number = -1;
    for (; *at >= '0' && *at <= '9'; ++at)
        number = (number < 0 ? 0 : number * 10) + (*at - '0');
    return number;
}

bool procPath(char* path, std::size_t size, long pid, const char* leaf) {
    std::size_t length = 0;
    path[0] = '\0';
    return append(path, size, length, "/proc/") && appendNumber(path, size, length, pid) &&
           append(path, size, length, leaf);
}

// The field after `count` more space-separated ones from `at`, -1 when there is none; `at` is left after it.
long long fieldAfter(const char*& at, int count) {
    for (int i = 0; i < count; ++i) {
        while (*at == ' ')
            ++at;
        while (*at != ' ' && *at != '\0')
            ++at;
    }
    while (*at == ' ')
        ++at;
    long long number = -1;
    for (; *at >= '0' && *at <= '9'; ++at)
        number = (number < 0 ? 0 : number * 10) + (*at - '0');
    return number;
}

// A process that still runs (a zombie holds nothing): its parent and when it started; absent otherwise.
std::optional<std::pair<long long, long long>> parentAndStart(long pid) {
    char path[48];
    char stat[1024];
    if (!procPath(path, sizeof path, pid, "/stat") || readSmallFile(path, stat, sizeof stat) <= 0)
        return std::nullopt;
    // "pid (name) state ppid ... starttime ...": the name may hold anything, so the fields are read after
    // its last ')'. The parent is the 4th field, the start time the 22nd.
    const char* at = std::strrchr(stat, ')');
    if (at == nullptr || at[1] != ' ' || at[2] == '\0' || at[2] == 'Z' || at[2] == 'X')
        return std::nullopt;
    at += 3;
    const long long parent = fieldAfter(at, 0);
    return std::pair{parent, fieldAfter(at, 17)};
}

bool wasHandedDown(long pid, long long started) {
    for (int i = 0; i < handedDownCount; ++i) {
        if (handedDown[i].pid == pid && handedDown[i].at == started)
            return true;
    }
    return !handedDownAll && started <= installedAt;
}

// A child of this process that still runs and that the app itself started: a process id that was taken
// again by now is another parent's, and a child the process had when the watchdog began is the launcher's.
bool runningChildOfOurs(long pid) {
    const auto process = parentAndStart(pid);
    return process && process->first == static_cast<long long>(::getpid()) &&
           !wasHandedDown(pid, process->second);
}

// The process's own children, from every thread's list (a library may start one from a thread of its own,
// as libdbus starts dbus-launch from Qt's D-Bus thread). Fills `pids`, returns how many.
int childrenOfOurs(long (&pids)[mostChildren]) {
    const int tasks = ::open("/proc/self/task", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (tasks < 0)
        return 0;
    int count = 0;
    alignas(8) char entries[2048];
    for (long n;
         count < mostChildren && (n = ::syscall(SYS_getdents64, tasks, entries, sizeof entries)) > 0;) {
        for (long offset = 0; offset < n && count < mostChildren;) {
            // struct linux_dirent64: inode (8), offset (8), record length (2), type (1), name.
            unsigned short record = 0;
            std::memcpy(&record, entries + offset + 16, sizeof record);
            const char* name = entries + offset + 19;
            offset += record;
            if (name[0] < '0' || name[0] > '9')
                continue;
            char path[64];
            std::size_t length = 0;
            if (!append(path, sizeof path, length, "/proc/self/task/") ||
                !append(path, sizeof path, length, name) || !append(path, sizeof path, length, "/children"))
                continue;
            char list[512];
            if (readSmallFile(path, list, sizeof list) <= 0)
                continue;
            const char* at = list;
            for (long pid; count < mostChildren && (pid = readNumber(at)) > 0;)
                pids[count++] = pid;
        }
    }
    ::close(tasks);
    return count;
}

int pidfdOpen(long pid) {
    return static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
}

bool pidfdSignal(int pidfd, int signal) {
    return ::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0) == 0;
}

// Ends the process's own child processes, SIGTERM first and SIGKILL to those still there after a short
// while. While a quit waits, a child of ours is something the main thread waits on: a helper a library
// runs and reads to its end (dbus-launch looking for the session bus through a mute X server). Nothing
// the app starts to outlive it is its child: the links it opens are handed to programs started detached.
void endChildren() {
    long pids[mostChildren];
    const int found = childrenOfOurs(pids);
    int pidfds[mostChildren];
    int ended = 0;
    for (int i = 0; i < found; ++i) {
        // Held by a descriptor first, so the signal reaches the process that was looked at, not one that
        // took its id after it was reaped.
        const int pidfd = pidfdOpen(pids[i]);
        if (pidfd < 0)
            continue;
        if (!runningChildOfOurs(pids[i]) || !pidfdSignal(pidfd, SIGTERM)) {
            ::close(pidfd);
            continue;
        }
        pidfds[ended++] = pidfd;
        char path[48];
        char name[32] = "a process";
        if (procPath(path, sizeof path, pids[i], "/comm"))
            if (const long n = readSmallFile(path, name, sizeof name); n > 0 && name[n - 1] == '\n')
                name[n - 1] = '\0';
        char line[160];
        std::size_t length = 0;
        line[0] = '\0';
        append(line, sizeof line, length, "wrenlings[app] notice: ended ");
        append(line, sizeof line, length, name);
        append(line, sizeof line, length, " (pid ");
        appendNumber(line, sizeof line, length, pids[i]);
        append(line, sizeof line, length, "), which the quit was waiting on\n");
        say(line);
    }
    // Half a second for them to end on SIGTERM (a pidfd reads ready once its process has ended).
    const timespec until = after(now(), std::chrono::milliseconds(500));
    for (int i = 0; i < ended; ++i) {
        for (;;) {
            const timespec at = now();
            const long left = reached(at, until) ? 0
                                                 : (until.tv_sec - at.tv_sec) * 1000L +
                                                       (until.tv_nsec - at.tv_nsec) / 1000000L;
            pollfd watched{pidfds[i], POLLIN, 0};
            const int n = ::poll(&watched, 1, static_cast<int>(left));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                pidfdSignal(pidfds[i], SIGKILL);
            break;
        }
        ::close(pidfds[i]);
    }
}

// Before the app starts a child of its own.
void noteHandedDown() {
    long pids[mostChildren];
    const int found = childrenOfOurs(pids);
    handedDownAll = found < mostChildren;
    for (int i = 0; i < found; ++i) {
        if (const auto process = parentAndStart(pids[i]))
            handedDown[handedDownCount++] = {pids[i], process->second};
    }
    // Whole ticks, rounded down as the kernel rounds a process's start: one started in this very tick
    // counts as started before.
    timespec boot{};
    const long hertz = ::sysconf(_SC_CLK_TCK);
    if (hertz > 0 && ::clock_gettime(CLOCK_BOOTTIME, &boot) == 0)
        installedAt = static_cast<long long>(boot.tv_sec) * hertz + boot.tv_nsec / (1000000000L / hertz);
}

[[noreturn]] void endTeardown() {
    say("wrenlings[app] notice: the quit sequence ran; the rest of the teardown is not waited for\n");
    endProcess(quitStatus.load());
}

void wakeOnce() {
    if (installed.load() && armedOnce.load() && !woken.exchange(true))
        ::sem_post(&wake);
}

void noteSignal(int signal) {
    int none = 0;
    if (signal != 0)
        firstSignal.compare_exchange_strong(none, signal);
}

void* watch(void*) {
    while (::sem_wait(&wake) != 0) {
    }
    const timespec armedAt = now();
    sayQuitSignal();
    sleepUntil(after(armedAt, graceTime));
    if (done.load())
        endTeardown();
    // Only a server that truly does not answer is blamed and cut off; a main thread that is busy (a long
    // decode at launch) gets the rest of the bound to reach the quit on its own.
    const bool blamed = serverIsMute != nullptr && serverIsMute();
    if (blamed) {
        say("wrenlings[app] error: the quit is held up by the X server, which does not answer; the "
            "connections to it are cut\n");
        if (cutConnections != nullptr)
            cutConnections();
    }
    const timespec last = after(armedAt, graceTime + finalTime);
    constexpr std::chrono::milliseconds step(100);
    std::optional<timespec> doneAt;
    for (;;) {
        const timespec at = now();
        if (done.load()) {
            if (!doneAt)
                doneAt = at;
            else if (reached(at, after(*doneAt, graceTime)))
                endTeardown();
        } else if (reached(at, last)) {
            // Something other than the X server or a child holds the main thread (a read that never
            // ends): nothing can be saved safely from here.
            say("wrenlings[app] error: the quit sequence did not run in time, as the main thread waits on "
                "something that does not come; the process ends without it\n");
            endProcess(quitStatus.load());
        } else {
            // A quit signal after a quit asked otherwise.
            sayQuitSignal();
            // A child the main thread waits on holds the quit as surely, and ending it lets the main thread
            // reach the sequence and save; the connections of its own that it waits on are not ours to cut.
            // Looked for until the sequence runs: the main thread, let go, may start another, or open
            // another connection to the server that does not answer.
            endChildren();
            if (blamed && cutConnections != nullptr)
                cutConnections();
        }
        sleepUntil(after(at, step));
    }
}

} // namespace

bool install(std::chrono::milliseconds grace, std::chrono::milliseconds finalWait, bool (*muteServer)(),
             void (*cut)()) {
    if (installed.load())
        return false;
    graceTime = grace;
    finalTime = finalWait;
    noteHandedDown();
    serverIsMute = muteServer;
    cutConnections = cut;
    if (::sem_init(&wake, 0, 0) != 0)
        return false;
    // It only counts, looks at a socket and writes a line.
    if (!startSignalFreeThread(watch, nullptr, 256 * 1024))
        return false;
    installed.store(true);
    // Armed before the thread was there: it starts counting now.
    wakeOnce();
    return true;
}

void arm(int status, int signal) {
    noteSignal(signal);
    if (armedOnce.exchange(true))
        return;
    quitStatus.store(status);
    wakeOnce();
}

void sayQuitSignal(int signal) {
    noteSignal(signal);
    const int said = firstSignal.load();
    if (said == 0 || signalSaid.exchange(true))
        return;
    char message[48];
    std::size_t length = 0;
    message[0] = '\0';
    append(message, sizeof message, length, "quitting on ");
    if (const char* name = sigabbrev_np(said); name != nullptr) {
        append(message, sizeof message, length, "SIG");
        append(message, sizeof message, length, name);
    } else {
        append(message, sizeof message, length, "signal ");
        appendNumber(message, sizeof message, length, said);
    }
    LogWriter::ofProcess().line(LogLevel::defaultLevel, "app", std::string_view(message, length));
}

void sequenceDone() {
    done.store(true);
}

void endNow() {
    std::fflush(nullptr);
    endProcess(quitStatus.load());
}

void endOutsideTheLoop(bool displayLost, const std::function<void()>& sequence) {
    const bool quitAsked = armedOnce.load();
    arm(displayLost ? displayLostStatus : 1);
    sequence();
    if (quitAsked || displayLost)
        endNow();
}

} // namespace wrenlings::QuitWatchdog
