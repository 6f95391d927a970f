// A quit held up, in child processes that run the app's quit parts beside a private Xvfb: the quit signal's
// handler arms the watchdog. A server that is stopped and never continued is found mute and the connections
// the main thread waits on are cut (an answer on one, or the first answer of one being made), so that the
// quit sequence runs and the process ends with the quit's status; a teardown that waits after the sequence
// is not waited for; a child process the main thread waits on is ended, so the sequence runs; a main thread
// that waits on something else ends without the sequence; and one that is only busy is let finish, with no
// word against a server that answers. A child the process had when it began (a launcher's) is left running.
// The watchdog needs no queued signal, and it says the quit's reason whatever holds the main thread.
#include "Wrenlings/quit/QuitWatchdog.h"
#include "Wrenlings/quit/QuitSignals.h"
#include "system/X11Connection.h"
#include "system/X11Sockets.h"
#include "system/XvfbServer.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimer>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <poll.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace wrenlings;
using namespace wrenlings::testing;
using namespace std::chrono_literals;

namespace {

constexpr auto grace = 500ms;

enum class Held {
    byAnAnswer,
    byANewConnection,
    byTwoNewConnections,
    byTheTeardown,
    byAPipe,
    byAChild,
    byWork
};

struct Case {
    const char* name;
    Held held;
    bool serverStopped = true;
    bool noQueuedSignals = false; // RLIMIT_SIGPENDING 0: no POSIX timer can be made
    int status = 0;
    std::string lines = "sequence ran"; // what the child's quit sequence wrote
    bool serverBlamed = true;           // "held up by the X server" on standard error
    bool childEnded = false;            // "ended <name> (pid N)" on standard error
    bool handedDown = false;            // the process has a child when it begins, a launcher's
};

struct Ending {
    int status = -1;   // the exit status, -1 when killed (the child's own bound)
    std::string lines; // what the child's quit sequence wrote
    std::string errors;
    bool handedDownRuns = false; // the launcher's child still runs once the process ended
    char serverState = '?';      // the server's state once the process ended ('T': still stopped)
};

// Until a bit past the grace on the monotonic clock, with no wait in between.
void workPastTheGrace() {
    const auto until = std::chrono::steady_clock::now() + 3 * grace;
    while (std::chrono::steady_clock::now() < until) {
    }
}

// The child's main thread waits on the stopped server (or on something else, or is busy, or after the quit
// sequence waits on something that never comes) while another process sends it SIGTERM.
[[noreturn]] void runChild(const Case& test, const XvfbServer& server, int out, int errors, int kept) {
    // Without the watchdog the child would wait for good: its own bound, well past the test's.
    alarm(30);
    // As `sh -c 'KEEP & exec app'` leaves it: a process of the user's, which the app does not wait on. It
    // holds `kept` open for as long as it runs, having written its id there.
    if (test.handedDown && fork() == 0) {
        alarm(30);
        ::close(out);
        ::close(errors);
        const pid_t self = getpid();
        [[maybe_unused]] const auto n = ::write(kept, &self, sizeof self);
        for (;;)
            pause();
    }
    ::close(kept);
    ::dup2(errors, STDERR_FILENO);
    if (test.noQueuedSignals) {
        const rlimit none{0, 0};
        if (::setrlimit(RLIMIT_SIGPENDING, &none) != 0)
            _exit(93);
    }
    int argc = 1;
    char name[] = "quit-watchdog-test";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    const auto x = X11Connection::open(server.display().c_str());
    if (!x)
        _exit(90);
    if (!X11Sockets::noteServer(xcb_get_file_descriptor(x->raw())))
        _exit(92);
    if (!QuitWatchdog::install(
            grace, 8 * grace, [] { return X11Sockets::serverIsMute(grace); }, X11Sockets::shutDownAll))
        _exit(94);
    QuitSignals quitSignals;
    // As the app's quit says it when the loop reads the signal.
    quitSignals.onSignal = [](int signal) { QuitWatchdog::sayQuitSignal(signal); };
    QObject::connect(&app, &QCoreApplication::aboutToQuit, [out] {
        QuitWatchdog::arm(0);
        [[maybe_unused]] const auto n = ::write(out, "sequence ran", 12);
        QuitWatchdog::sequenceDone();
    });
    QTimer::singleShot(0, [&test, &server, &x] {
        if (test.serverStopped && !server.freeze())
            _exit(95);
        if (fork() == 0) {
            kill(getppid(), SIGTERM);
            _exit(0);
        }
        switch (test.held) {
        case Held::byAnAnswer:
            std::free(xcb_get_input_focus_reply(x->raw(), xcb_get_input_focus(x->raw()), nullptr));
            break;
        case Held::byANewConnection:
            X11Connection::open(server.display().c_str());
            break;
        case Held::byTwoNewConnections:
            // The second is made after the first was cut, as the launch goes on to the next one.
            X11Connection::open(server.display().c_str());
            X11Connection::open(server.display().c_str());
            break;
        case Held::byAPipe: {
            // As a child process that itself waits on the stopped server would hold it.
            int fds[2];
            char byte = 0;
            if (::pipe(fds) == 0) [[maybe_unused]]
                const auto n = ::read(fds[0], &byte, 1);
            break;
        }
        case Held::byAChild: {
            // As the session bus looked for by dbus-launch holds it: the main thread reads a child process's
            // answer to its end, and the child waits on the server (which, when it answers, is never
            // done with it).
            int fds[2];
            if (::pipe(fds) != 0)
                break;
            const pid_t helper = fork();
            if (helper == 0) {
                alarm(30);
                ::close(fds[0]);
                const auto own = X11Connection::open(server.display().c_str());
                for (;;)
                    pause();
            }
            ::close(fds[1]);
            char byte = 0;
            [[maybe_unused]] const auto n = ::read(fds[0], &byte, 1);
            ::close(fds[0]);
            ::waitpid(helper, nullptr, 0);
            break;
        }
        case Held::byWork:
            workPastTheGrace();
            break;
        case Held::byTheTeardown:
            break;
        }
    });
    const int status = app.exec();
    if (test.held == Held::byTheTeardown) {
        for (;;)
            pause();
    }
    _exit(status);
}

std::string readAll(int fd) {
    std::string text;
    char buffer[256];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
        text.append(buffer, std::size_t(n));
    ::close(fd);
    return text;
}

std::size_t timesSaid(const std::string& text, const std::string& line) {
    std::size_t times = 0;
    for (auto at = text.find(line); at != std::string::npos; at = text.find(line, at + line.size()))
        ++times;
    return times;
}

// A process's state as /proc tells it ('T': stopped), '?' when it is gone.
char processState(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const auto end = line.rfind(')');
    return end != std::string::npos && end + 2 < line.size() ? line[end + 2] : '?';
}

Ending childEnding(const Case& test, const XvfbServer& server) {
    int out[2];
    int errors[2];
    int kept[2];
    if (::pipe(out) != 0 || ::pipe(errors) != 0 || ::pipe(kept) != 0)
        return {};
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(out[0]);
        ::close(errors[0]);
        ::close(kept[0]);
        runChild(test, server, out[1], errors[1], kept[1]);
    }
    ::close(out[1]);
    ::close(errors[1]);
    ::close(kept[1]);
    Ending ending;
    ending.lines = readAll(out[0]);
    ending.errors = readAll(errors[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    ending.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    ending.serverState = processState(server.pid());
    kill(server.pid(), SIGCONT);
    // The launcher's child still holds its end: reading finds no end of file.
    pid_t handedDown = 0;
    if (test.handedDown && ::read(kept[0], &handedDown, sizeof handedDown) == sizeof handedDown) {
        pollfd ended{kept[0], POLLIN, 0};
        ending.handedDownRuns = ::poll(&ended, 1, 0) == 0;
        kill(handedDown, SIGKILL);
    }
    ::close(kept[0]);
    return ending;
}

} // namespace

TEST(QuitWatchdog, AHeldQuitEndsWithItsStatusAndBlamesOnlyAMuteServer) {
    if (!XvfbServer::installed())
        GTEST_SKIP() << "Xvfb is not installed";
    const Case cases[] = {
        {"an answer of a stopped server", Held::byAnAnswer},
        {"a new connection to a stopped server", Held::byANewConnection},
        {"a connection made after the cut", Held::byTwoNewConnections},
        {"the teardown after the sequence", Held::byTheTeardown, false, false, 0, "sequence ran", false},
        {"an answer, with no queued signal to be had", Held::byAnAnswer, true, true},
        {"a pipe nobody writes, the server stopped", Held::byAPipe, true, false, 0, ""},
        {"a pipe nobody writes, the server answering", Held::byAPipe, false, false, 0, "", false},
        {"a child process on the stopped server", Held::byAChild, true, false, 0, "sequence ran", true, true},
        {"a child process, the server answering", Held::byAChild, false, false, 0, "sequence ran", false,
         true},
        {"work on the main thread, the server answering", Held::byWork, false, false, 0, "sequence ran",
         false},
        {"a pipe nobody writes, with a launcher's child", Held::byAPipe, false, false, 0, "", false, false,
         true},
        {"a child process, with a launcher's child", Held::byAChild, false, false, 0, "sequence ran", false,
         true, true},
    };
    for (const Case& test : cases) {
        XvfbServer server;
        ASSERT_FALSE(server.display().empty()) << server.failure();
        const Ending ending = childEnding(test, server);
        // A server that something else continued or ended meanwhile would answer, or close the connection,
        // and let the quit through without the watchdog: the case would not be what it says.
        if (test.serverStopped) {
            EXPECT_EQ(ending.serverState, 'T') << test.name << ": the server did not stay stopped\n"
                                               << ending.errors;
        }
        EXPECT_EQ(ending.status, test.status) << test.name << "\n" << ending.errors;
        EXPECT_EQ(ending.lines, test.lines) << test.name << "\n" << ending.errors;
        EXPECT_EQ(ending.errors.find("held up by the X server") != std::string::npos, test.serverBlamed)
            << test.name << "\n"
            << ending.errors;
        EXPECT_EQ(ending.errors.find("which the quit was waiting on") != std::string::npos, test.childEnded)
            << test.name << "\n"
            << ending.errors;
        EXPECT_EQ(ending.handedDownRuns, test.handedDown) << test.name << "\n" << ending.errors;
        EXPECT_EQ(timesSaid(ending.errors, "wrenlings[app] notice: quitting on SIGTERM\n"), 1)
            << test.name << ": the quit's reason, whatever holds the main thread\n"
            << ending.errors;
    }
}

namespace {

// Its quit signal handled before the watchdog's thread exists, as the quit signals' handlers come first in a
// launch: the watchdog armed then still bounds the quit once it starts, and says the quit's reason itself, as
// the main thread, waiting on something that never comes, never reads the signal.
[[noreturn]] void signalledBeforeTheWatchdog(int errors) {
    alarm(10);
    ::dup2(errors, STDERR_FILENO);
    QuitSignals quitSignals;
    if (fork() == 0) {
        kill(getppid(), SIGTERM);
        _exit(0);
    }
    pollfd came{quitSignals.descriptor(), POLLIN, 0};
    while (::poll(&came, 1, -1) != 1) {
    }
    if (!QuitWatchdog::install(grace, grace, nullptr, nullptr))
        _exit(94);
    for (;;)
        pause();
}

} // namespace

TEST(QuitWatchdog, ArmedBeforeItsThreadStartsItBoundsTheQuitAndSaysWhy) {
    int errors[2];
    ASSERT_EQ(::pipe(errors), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(errors[0]);
        signalledBeforeTheWatchdog(errors[1]);
    }
    ::close(errors[1]);
    const std::string said = readAll(errors[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status) << "\n" << said;
    EXPECT_EQ(WEXITSTATUS(status), 0) << said;
    EXPECT_NE(said.find("did not run in time"), std::string::npos) << said;
    EXPECT_EQ(timesSaid(said, "wrenlings[app] notice: quitting on SIGTERM\n"), 1) << said;
}
