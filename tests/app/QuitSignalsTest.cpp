// A quit signal from another process ends the event loop through the quit sequence (aboutToQuit) and the
// process exits 0; without QuitSignals the same signal kills it before any of that runs.
#include "Wrenlings/QuitSignals.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <unistd.h>

using namespace wrenlings;

namespace {

// Runs an application that is sent `signal` by another process once its loop runs; exits with the
// loop's status. The quit sequence writes a line naming the signal it was told about.
[[noreturn]] void runUntilSignal(int signal, bool handled) {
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
        QTimer::singleShot(0, [signal] {
            if (fork() == 0) {
                kill(getppid(), signal);
                _exit(0);
            }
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
    EXPECT_EXIT(runUntilSignal(signal, true), ::testing::ExitedWithCode(0),
                "quit sequence after signal " + std::to_string(signal));
}

TEST_P(QuitSignalsTest, WithoutThemTheProcessDiesAndSkipsTheQuitSequence) {
    const int signal = GetParam();
    EXPECT_EXIT(runUntilSignal(signal, false), ::testing::KilledBySignal(signal),
                ::testing::Not(::testing::HasSubstr("quit sequence")));
}

INSTANTIATE_TEST_SUITE_P(Signals, QuitSignalsTest, ::testing::Values(SIGTERM, SIGINT, SIGHUP),
                         [](const auto& info) { return std::string(sigabbrev_np(info.param)); });

// Checks on a fresh process's own signal dispositions.
bool oneAtATimeAndRestored() {
    int argc = 1;
    char name[] = "quit-signals-test";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    std::signal(SIGHUP, SIG_IGN);
    bool ok = true;
    {
        QuitSignals first;
        QuitSignals second;
        ok = first.active() && !second.active();
    }
    struct sigaction now {};
    sigaction(SIGHUP, nullptr, &now);
    ok = ok && now.sa_handler == SIG_IGN;
    QuitSignals again;
    return ok && again.active();
}

TEST(QuitSignals, OneAtATimeAndThePreviousHandlersComeBack) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit(oneAtATimeAndRestored() ? 0 : 1), ::testing::ExitedWithCode(0), "");
}

} // namespace
