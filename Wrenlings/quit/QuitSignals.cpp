#include "Wrenlings/quit/QuitSignals.h"

#include "Wrenlings/quit/QuitWatchdog.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>
#include <utility>

namespace wrenlings {

namespace {

constexpr std::array<int, 3> quitSignals{SIGTERM, SIGINT, SIGHUP};

std::atomic<int> writeEnd{-1};
std::array<struct sigaction, quitSignals.size()> previous{};
std::array<bool, quitSignals.size()> installed{};

// The last signal the process raised on itself, and whether the loop reads the pipe: before it does, such a
// signal is only noted (it must not end the launch's waits), and told with the next quit signal.
std::atomic<int> ownSignal{0};
std::atomic<bool> watching{false};

// Async-signal-safe: one byte into a non-blocking pipe (a full pipe already holds a pending quit). The
// watchdog is armed here and not in the loop, which a mute X server may be holding; its thread says why.
extern "C" void onQuitSignal(int signal, siginfo_t* info, void*) {
    const int saved = errno;
    // Raised by a thread of this process (raise() sends it with tgkill), not by anyone outside it: a zero
    // byte wakes the loop to tell it. The sender's id alone proves nothing, as another process may queue a
    // signal with any id it likes (rt_sigqueueinfo), but only with a code of its own: never SI_TKILL.
    const bool own = info != nullptr && info->si_code == SI_TKILL && info->si_pid == ::getpid();
    if (own)
        ownSignal.store(signal);
    else
        QuitWatchdog::arm(0, signal);
    const int fd = writeEnd.load(std::memory_order_relaxed);
    if (fd >= 0 && (!own || watching.load())) {
        const auto byte = static_cast<unsigned char>(own ? 0 : signal);
        [[maybe_unused]] const ssize_t ignored = ::write(fd, &byte, 1);
    }
    errno = saved;
}

} // namespace

QuitSignals::QuitSignals(QObject* parent) : QObject(parent) {
    if (writeEnd.load() >= 0)
        return; // another one is installed
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    readEnd = fds[0];
    writeEnd.store(fds[1]);
    if (QCoreApplication::instance() != nullptr)
        watch();
    struct sigaction action {};
    action.sa_sigaction = onQuitSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART | SA_SIGINFO;
    sigset_t handled;
    sigemptyset(&handled);
    for (std::size_t i = 0; i < quitSignals.size(); ++i) {
        ::sigaction(quitSignals[i], nullptr, &previous[i]);
        // A hang-up the launcher chose to ignore (nohup) stays ignored.
        if (quitSignals[i] == SIGHUP && previous[i].sa_handler == SIG_IGN)
            continue;
        installed[i] = ::sigaction(quitSignals[i], &action, nullptr) == 0;
        if (installed[i])
            sigaddset(&handled, quitSignals[i]);
    }
    // A launcher may exec the app with them blocked; one that arrived meanwhile is handled now.
    ::pthread_sigmask(SIG_UNBLOCK, &handled, nullptr);
}

QuitSignals::~QuitSignals() {
    if (readEnd < 0)
        return;
    for (std::size_t i = 0; i < quitSignals.size(); ++i) {
        if (std::exchange(installed[i], false))
            ::sigaction(quitSignals[i], &previous[i], nullptr);
    }
    ::close(writeEnd.exchange(-1));
    watching.store(false);
    delete notifier;
    ::close(readEnd);
}

void QuitSignals::watch() {
    if (readEnd < 0 || notifier != nullptr)
        return;
    notifier = new QSocketNotifier(readEnd, QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, &QuitSignals::drain);
    watching.store(true);
}

int QuitSignals::take() {
    if (readEnd < 0)
        return 0;
    unsigned char bytes[16];
    int last = 0;
    for (;;) {
        const ssize_t n = ::read(readEnd, bytes, sizeof bytes);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        for (ssize_t i = 0; i < n; ++i) {
            if (bytes[i] != 0)
                last = bytes[i];
        }
    }
    if (const int own = ownSignal.exchange(0); own != 0 && onOwnSignal)
        onOwnSignal(own);
    return last;
}

void QuitSignals::drain() {
    const int last = take();
    if (last == 0)
        return;
    if (onSignal)
        onSignal(last);
    QCoreApplication::quit();
}

} // namespace wrenlings
