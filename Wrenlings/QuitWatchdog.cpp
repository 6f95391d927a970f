#include "Wrenlings/QuitWatchdog.h"
#include "WrenlingsCore/Log.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <pthread.h>
#include <unistd.h>

namespace wrenlings::QuitWatchdog {

namespace {

// Nothing else in the process uses real-time signals.
int deadlineSignal() {
    return SIGRTMIN + 4;
}

std::atomic<bool> installed{false};
std::atomic<bool> armedOnce{false};
std::atomic<bool> done{false};
std::atomic<bool> cutOnce{false};
std::atomic<int> quitStatus{0};
timer_t timer{};
std::chrono::milliseconds graceTime{};
void (*cutConnections)() = nullptr;

// Never blocks: standard error may be a pipe that nobody reads, and the watchdog is what ends the quit.
void say(const char* line) {
    writeStandardError(line);
}

timespec toTimespec(std::chrono::milliseconds span) {
    return timespec{static_cast<time_t>(span.count() / 1000),
                    static_cast<long>(span.count() % 1000) * 1000000L};
}

// Async-signal-safe: atomics, write, shutdown (through `cut`) and _exit.
extern "C" void onDeadline(int) {
    const int saved = errno;
    if (done.load()) {
        say("wrenlings[app] notice: the quit sequence ran; the rest of the teardown is not waited for\n");
        ::_exit(quitStatus.load());
    }
    if (!cutOnce.exchange(true)) {
        say("wrenlings[app] error: the quit is held up by the X server, which does not answer; the "
            "connections "
            "to it are cut\n");
        if (cutConnections != nullptr)
            cutConnections();
    }
    errno = saved;
}

} // namespace

bool install(std::chrono::milliseconds grace, void (*cut)()) {
    if (installed.load())
        return false;
    graceTime = grace;
    cutConnections = cut;
    struct sigaction action {};
    action.sa_handler = onDeadline;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    if (::sigaction(deadlineSignal(), &action, nullptr) != 0)
        return false;
    sigevent event{};
    event.sigev_notify = SIGEV_SIGNAL;
    event.sigev_signo = deadlineSignal();
    if (::timer_create(CLOCK_MONOTONIC, &event, &timer) != 0)
        return false;
    sigset_t own;
    sigemptyset(&own);
    sigaddset(&own, deadlineSignal());
    ::pthread_sigmask(SIG_UNBLOCK, &own, nullptr);
    installed.store(true);
    return true;
}

void arm(int status) {
    if (!installed.load() || armedOnce.exchange(true))
        return;
    quitStatus.store(status);
    itimerspec when{};
    when.it_value = toTimespec(graceTime);
    // Then a look twice a second, only while the quit lasts.
    when.it_interval = toTimespec(std::chrono::milliseconds(500));
    ::timer_settime(timer, 0, &when, nullptr);
}

bool armed() {
    return armedOnce.load();
}

void sequenceDone() {
    done.store(true);
}

void endNow() {
    std::fflush(nullptr);
    ::_exit(quitStatus.load());
}

} // namespace wrenlings::QuitWatchdog
