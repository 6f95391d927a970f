#include "Wrenlings/QuitWatchdog.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <limits.h>
#include <optional>
#include <pthread.h>
#include <semaphore.h>
#include <unistd.h>

namespace wrenlings::QuitWatchdog {

namespace {

std::atomic<bool> installed{false};
std::atomic<bool> armedOnce{false};
std::atomic<bool> done{false};
std::atomic<int> quitStatus{0};
// Posted by `arm`, which may run in a signal handler: sem_post is async-signal-safe.
sem_t wake;
std::chrono::milliseconds graceTime{};
std::chrono::milliseconds finalTime{};
bool (*serverIsMute)() = nullptr;
void (*cutConnections)() = nullptr;

void say(const char* line) {
    std::size_t left = std::strlen(line);
    while (left > 0) {
        const ssize_t n = ::write(STDERR_FILENO, line, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        line += n;
        left -= std::size_t(n);
    }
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

[[noreturn]] void endTeardown() {
    say("wrenlings[app] notice: the quit sequence ran; the rest of the teardown is not waited for\n");
    ::_exit(quitStatus.load());
}

void* watch(void*) {
    while (::sem_wait(&wake) != 0) {
    }
    const timespec armedAt = now();
    sleepUntil(after(armedAt, graceTime));
    if (done.load())
        endTeardown();
    // Only a server that truly does not answer is blamed and cut off; a main thread that is busy (a long
    // decode at launch) gets the rest of the bound to reach the quit on its own.
    if (serverIsMute != nullptr && serverIsMute()) {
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
            // Something other than the X server holds the main thread (a child process that waits on a
            // stopped server, a read that never ends): nothing can be saved safely from here.
            say("wrenlings[app] error: the quit sequence did not run in time, as the main thread waits on "
                "something that does not come; the process ends without it\n");
            ::_exit(quitStatus.load());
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
    serverIsMute = muteServer;
    cutConnections = cut;
    if (::sem_init(&wake, 0, 0) != 0)
        return false;
    pthread_attr_t attributes;
    if (::pthread_attr_init(&attributes) != 0)
        return false;
    // It only counts, looks at a socket and writes a line.
    ::pthread_attr_setstacksize(&attributes, PTHREAD_STACK_MIN + 256 * 1024);
    ::pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    // Signals meant for the process are never taken on this thread.
    sigset_t all;
    sigset_t before;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &before);
    pthread_t thread{};
    const bool made = ::pthread_create(&thread, &attributes, watch, nullptr) == 0;
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    ::pthread_attr_destroy(&attributes);
    if (!made)
        return false;
    installed.store(true);
    return true;
}

void arm(int status) {
    if (armedOnce.exchange(true))
        return;
    quitStatus.store(status);
    if (installed.load())
        ::sem_post(&wake);
}

void sequenceDone() {
    done.store(true);
}

void endNow() {
    std::fflush(nullptr);
    ::_exit(quitStatus.load());
}

void endOutsideTheLoop(bool displayLost, const std::function<void()>& sequence) {
    const bool quitAsked = armedOnce.load();
    arm(displayLost ? displayLostStatus : 1);
    sequence();
    if (quitAsked || displayLost)
        endNow();
}

} // namespace wrenlings::QuitWatchdog
