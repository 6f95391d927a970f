// A quit signal from another process ends the event loop through the quit sequence (aboutToQuit) and the
// process exits 0; without QuitSignals the same signal kills it before any of that runs. What a launcher
// hands down does not change that: signals blocked before the exec, or a hang-up it ignores (which stays
// ignored), nor another process queueing it in the app's name. One the process raises on itself, as GLib's
// bus connections do when their bus goes away, ends nothing.
// GLib's headers use `signals` as a name, which Qt defines as a macro: they come first.
#include <gio/gio.h>

#include "Wrenlings/quit/QuitSignals.h"
#include "system/DbusDaemon.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <ostream>
#include <string>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

using namespace wrenlings;

namespace {

// What a launcher set up before the app started.
struct HandedDown {
    std::string name;
    bool blocked = false;       // SIGTERM, SIGINT and SIGHUP blocked, as some launchers exec with them
    bool hangUpIgnored = false; // SIGHUP ignored, as nohup leaves it
    std::vector<int> sent;      // by another process, in turn, a loop's worth of time apart
    int quitOn = 0;             // the signal the quit sequence is told of
    // Queued with rt_sigqueueinfo naming the app itself as the sender, as only a signal the app raises would.
    bool queuedAsOwn = false;
};

void PrintTo(const HandedDown& launcher, std::ostream* out) {
    *out << launcher.name;
}

// Runs an application started as `launcher` says that is sent its signals by another process once its
// loop runs; exits with the loop's status. The quit sequence writes a line naming the signal it was told
// about.
[[noreturn]] void runUntilSignal(const HandedDown& launcher, bool handled = true) {
    if (launcher.blocked) {
        sigset_t blocked;
        sigemptyset(&blocked);
        for (const int signal : {SIGTERM, SIGINT, SIGHUP})
            sigaddset(&blocked, signal);
        sigprocmask(SIG_BLOCK, &blocked, nullptr);
    }
    if (launcher.hangUpIgnored)
        std::signal(SIGHUP, SIG_IGN);
    const int status = [&] {
        int argc = 1;
        char name[] = "quit-signals-test";
        char* argv[] = {name, nullptr};
        QCoreApplication app(argc, argv);
        std::optional<QuitSignals> quitSignals;
        int told = 0;
        if (handled) {
            quitSignals.emplace();
            quitSignals->onSignal = [&](int number) { told = number; };
        }
        QObject::connect(&app, &QCoreApplication::aboutToQuit,
                         [&] { std::fprintf(stderr, "quit sequence after signal %d\n", told); });
        int at = 0;
        for (const int signal : launcher.sent) {
            QTimer::singleShot(at, [signal, forged = launcher.queuedAsOwn] {
                const pid_t app = getpid();
                if (fork() == 0) {
                    if (forged) {
                        siginfo_t info{};
                        info.si_signo = signal;
                        info.si_code = SI_QUEUE;
                        info.si_pid = app;
                        info.si_uid = getuid();
                        syscall(SYS_rt_sigqueueinfo, app, signal, &info);
                    } else {
                        kill(app, signal);
                    }
                    _exit(0);
                }
            });
            at += 300;
        }
        // A signal that never arrives leaves the loop running: a bound, and a line that says so.
        QTimer::singleShot(at + 10000, [] {
            std::fprintf(stderr, "still running\n");
            std::_Exit(3);
        });
        return app.exec();
    }();
    std::exit(status);
}

class QuitSignalsTest : public ::testing::TestWithParam<int> {
  protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_P(QuitSignalsTest, EndTheLoopThroughTheQuitSequence) {
    const int signal = GetParam();
    EXPECT_EXIT(runUntilSignal({"", false, false, {signal}}), ::testing::ExitedWithCode(0),
                "quit sequence after signal " + std::to_string(signal));
}

TEST_P(QuitSignalsTest, WithoutThemTheProcessDiesAndSkipsTheQuitSequence) {
    const int signal = GetParam();
    EXPECT_EXIT(runUntilSignal({"", false, false, {signal}}, false), ::testing::KilledBySignal(signal),
                ::testing::Not(::testing::HasSubstr("quit sequence")));
}

INSTANTIATE_TEST_SUITE_P(Signals, QuitSignalsTest, ::testing::Values(SIGTERM, SIGINT, SIGHUP),
                         [](const auto& info) { return std::string(sigabbrev_np(info.param)); });

class HandedDownTest : public ::testing::TestWithParam<HandedDown> {
  protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_P(HandedDownTest, TheQuitSequenceRunsOnTheSignalThatQuits) {
    const HandedDown& launcher = GetParam();
    EXPECT_EXIT(runUntilSignal(launcher), ::testing::ExitedWithCode(0),
                "quit sequence after signal " + std::to_string(launcher.quitOn));
}

INSTANTIATE_TEST_SUITE_P(
    Launchers, HandedDownTest,
    ::testing::Values(HandedDown{"TermBlocked", true, false, {SIGTERM}, SIGTERM},
                      HandedDown{"IntBlocked", true, false, {SIGINT}, SIGINT},
                      HandedDown{"HupBlocked", true, false, {SIGHUP}, SIGHUP},
                      HandedDown{"HupIgnored", false, true, {SIGHUP, SIGTERM}, SIGTERM},
                      HandedDown{"HupIgnoredAndAllBlocked", true, true, {SIGHUP, SIGINT}, SIGINT},
                      HandedDown{"QueuedAsIfRaised", false, false, {SIGTERM}, SIGTERM, true}),
    [](const auto& info) { return info.param.name; });

// On a session bus of its own, which goes away once the loop runs: GLib's shared connection to it raises
// SIGTERM on the process, and, once that was told, another process sends SIGINT. The quit sequence writes
// the signal it was told about and the one the process raised.
[[noreturn]] void runUntilTheBusGoes() {
    std::optional<wrenlings::testing::DbusDaemon> bus(std::in_place);
    setenv("DBUS_SESSION_BUS_ADDRESS", bus->address().c_str(), 1);
    const int status = [&] {
        int argc = 1;
        char name[] = "quit-signals-test";
        char* argv[] = {name, nullptr};
        QCoreApplication app(argc, argv);
        QuitSignals quitSignals;
        int told = 0;
        int own = 0;
        quitSignals.onSignal = [&](int number) { told = number; };
        quitSignals.onOwnSignal = [&](int number) {
            own = number;
            if (fork() == 0) {
                kill(getppid(), SIGINT);
                _exit(0);
            }
        };
        QObject::connect(&app, &QCoreApplication::aboutToQuit, [&] {
            std::fprintf(stderr, "quit sequence after signal %d, raised %d\n", told, own);
        });
        GDBusConnection* connection = nullptr;
        QTimer::singleShot(0, [&] {
            // As a library takes it (GSettings through dconf): the shared connection, which by default
            // raises SIGTERM when its bus goes away.
            connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
            if (connection == nullptr)
                std::_Exit(4);
            bus.reset();
        });
        QTimer::singleShot(10000, [] {
            std::fprintf(stderr, "still running\n");
            std::_Exit(3);
        });
        return app.exec();
    }();
    std::exit(status);
}

TEST(QuitSignals, ASignalTheProcessRaisesOnItselfIsNoQuit) {
    if (!wrenlings::testing::DbusDaemon::installed())
        GTEST_SKIP() << "dbus-daemon is not installed (scripts/install-deps.sh installs it)";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(runUntilTheBusGoes(), ::testing::ExitedWithCode(0),
                "quit sequence after signal " + std::to_string(SIGINT) + ", raised " +
                    std::to_string(SIGTERM));
}

extern "C" void earlierHangUpHandler(int) {}

// Checks on a fresh process's own signal dispositions.
bool oneAtATimeAndRestored() {
    int argc = 1;
    char name[] = "quit-signals-test";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    // A handler of the launcher's own (an ignored hang-up is not replaced at all).
    std::signal(SIGHUP, earlierHangUpHandler);
    bool ok = true;
    {
        QuitSignals first;
        QuitSignals second;
        ok = first.active() && !second.active();
    }
    struct sigaction now {};
    sigaction(SIGHUP, nullptr, &now);
    ok = ok && now.sa_handler == earlierHangUpHandler;
    QuitSignals again;
    return ok && again.active();
}

TEST(QuitSignals, OneAtATimeAndThePreviousHandlersComeBack) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit(oneAtATimeAndRestored() ? 0 : 1), ::testing::ExitedWithCode(0), "");
}

} // namespace
