// A quit held up by a private Xvfb that is stopped and never continued, in child processes that run the
// app's quit parts: the quit signal's handler arms the watchdog, which cuts the X connections the main
// thread waits on (an answer on one, or the first answer of one being made), so that the quit sequence
// runs and the process ends with the quit's status; and a teardown that waits after the sequence is not
// waited for.
#include "Wrenlings/QuitWatchdog.h"
#include "Wrenlings/QuitSignals.h"
#include "system/X11Connection.h"
#include "system/X11Sockets.h"
#include "system/XvfbServer.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimer>

#include <csignal>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

using namespace wrenlings;
using namespace wrenlings::testing;

namespace {

enum class Held { byAnAnswer, byANewConnection, byTheTeardown };

struct Ending {
    int status = -1;   // the exit status, -1 when killed (the child's own bound)
    std::string lines; // what the child's quit sequence wrote
};

// The child's main thread waits on the stopped server (or, after the quit sequence, on something that never
// comes) while another process sends it SIGTERM.
[[noreturn]] void runChild(Held held, const XvfbServer& server, int out) {
    // Without the watchdog the child would wait for good: its own bound, well past the test's.
    alarm(60);
    int argc = 1;
    char name[] = "quit-watchdog-test";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    const auto x = X11Connection::open(server.display().c_str());
    if (!x)
        _exit(90);
    if (!X11Sockets::noteServer(xcb_get_file_descriptor(x->raw())))
        _exit(92);
    QuitWatchdog::install(std::chrono::milliseconds(500), X11Sockets::shutDownAll);
    QuitSignals quitSignals;
    QObject::connect(&app, &QCoreApplication::aboutToQuit, [out] {
        QuitWatchdog::arm(0);
        [[maybe_unused]] const auto n = ::write(out, "sequence ran", 12);
        QuitWatchdog::sequenceDone();
    });
    QTimer::singleShot(0, [held, &server, &x] {
        if (held != Held::byTheTeardown)
            kill(server.pid(), SIGSTOP);
        if (fork() == 0) {
            kill(getppid(), SIGTERM);
            _exit(0);
        }
        if (held == Held::byAnAnswer)
            std::free(xcb_get_input_focus_reply(x->raw(), xcb_get_input_focus(x->raw()), nullptr));
        if (held == Held::byANewConnection)
            X11Connection::open(server.display().c_str());
    });
    const int status = app.exec();
    if (held == Held::byTheTeardown) {
        for (;;)
            pause();
    }
    _exit(status);
}

Ending childEnding(Held held, const XvfbServer& server) {
    int fds[2];
    if (::pipe(fds) != 0)
        return {};
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        runChild(held, server, fds[1]);
    }
    ::close(fds[1]);
    Ending ending;
    char buffer[64];
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;)
        ending.lines.append(buffer, std::size_t(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    ending.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    kill(server.pid(), SIGCONT);
    return ending;
}

} // namespace

TEST(QuitWatchdog, AQuitHeldUpByXRunsItsSequenceAndEndsWithItsStatus) {
    if (!XvfbServer::installed())
        GTEST_SKIP() << "Xvfb is not installed";
    for (const Held held : {Held::byAnAnswer, Held::byANewConnection, Held::byTheTeardown}) {
        XvfbServer server;
        ASSERT_FALSE(server.display().empty());
        const Ending ending = childEnding(held, server);
        EXPECT_EQ(ending.status, 0) << int(held);
        EXPECT_EQ(ending.lines, "sequence ran") << int(held);
    }
}
