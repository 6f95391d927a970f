// The last-save hook, in child processes that end through exit() as Qt's X11 platform ends the app: it runs
// only on the thread that made it, and a display that goes away (a private Xvfb killed under a child with
// Qt's X11 platform and connections of its own) ends the child with the lost display's status once it saved,
// unless a quit was asked before.
#include "Wrenlings/quit/ExitHook.h"
#include "Wrenlings/X11EventWatcher.h"
#include "Wrenlings/quit/QuitSignals.h"
#include "Wrenlings/quit/QuitWatchdog.h"
#include "system/X11Connection.h"
#include "system/X11Sockets.h"
#include "system/XvfbServer.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QTimer>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace wrenlings;
using namespace wrenlings::testing;

namespace {

enum class Ending { exitOnMainThread, exitOnAnotherThread, exitAfterDisarm, returnFromScope };

// What the child's hook wrote to the pipe before the child ended: "ran" or nothing.
std::string readAll(int fd) {
    std::string text;
    char buffer[16];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
        text.append(buffer, std::size_t(n));
    ::close(fd);
    return text;
}

std::string childRun(Ending ending) {
    int fds[2];
    if (::pipe(fds) != 0)
        return "no pipe";
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        const int out = fds[1];
        {
            ExitHook hook([out] { [[maybe_unused]] const auto n = ::write(out, "ran", 3); });
            switch (ending) {
            case Ending::exitOnMainThread:
                std::exit(1);
            case Ending::exitOnAnotherThread:
                std::thread([] { std::exit(1); }).join();
                break;
            case Ending::exitAfterDisarm:
                hook.disarm();
                std::exit(1);
            case Ending::returnFromScope:
                break;
            }
        }
        std::exit(0);
    }
    ::close(fds[1]);
    const std::string text = readAll(fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return text;
}

// A child wired as the app is: Qt on the private server, the app's own connections to it, the quit signals,
// the watchdog and the last-save hook. Once its loop runs, the server is killed (after a quit signal, when
// `quitFirst`). Writes "saved" when its quit sequence runs; ends with its status.
[[noreturn]] void runOnADisplay(XvfbServer& server, bool quitFirst, int out) {
    alarm(30);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    setenv("DISPLAY", server.display().c_str(), 1);
    int argc = 1;
    char name[] = "exit-hook-test";
    char* argv[] = {name, nullptr};
    QGuiApplication app(argc, argv);
    const auto* x11 = app.nativeInterface<QNativeInterface::QX11Application>();
    if (x11 == nullptr || x11->connection() == nullptr)
        _exit(90);
    X11Sockets::noteServer(xcb_get_file_descriptor(x11->connection()));
    using namespace std::chrono_literals;
    QuitWatchdog::install(
        2s, 4s, [] { return X11Sockets::serverIsMute(1s); }, X11Sockets::shutDownAll);
    QuitSignals quitSignals;
    X11EventWatcher events(X11EventWatcher::Options{server.display(), nullptr, true});
    const auto own = X11Connection::open(server.display().c_str());
    const auto sequence = [&] {
        QuitWatchdog::arm(0);
        events.stop();
        [[maybe_unused]] const auto n = ::write(out, "saved", 5);
        QuitWatchdog::sequenceDone();
    };
    QObject::connect(&app, &QCoreApplication::aboutToQuit, sequence);
    QTimer::singleShot(0, [&] {
        events.start();
        // From another process, as a quit is asked: one the process raised on itself is no quit. Handled
        // on this thread before the wait for the sender ends.
        if (quitFirst) {
            if (const pid_t sender = fork(); sender == 0) {
                kill(getppid(), SIGTERM);
                _exit(0);
            } else if (sender > 0) {
                waitpid(sender, nullptr, 0);
            }
        }
        kill(server.pid(), SIGKILL);
        // An answer the app's own connection waits for ends with the connection's error.
        if (own)
            std::free(xcb_get_input_focus_reply(own->raw(), xcb_get_input_focus(own->raw()), nullptr));
    });
    ExitHook lastSave(
        [&] { QuitWatchdog::endOutsideTheLoop(xcb_connection_has_error(x11->connection()) != 0, sequence); });
    _exit(app.exec());
}

struct Lost {
    int status = -1; // -1 when killed
    std::string text;
};

Lost displayGoesAway(bool quitFirst) {
    XvfbServer server;
    if (server.display().empty())
        return {};
    int fds[2];
    if (::pipe(fds) != 0)
        return {};
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        runOnADisplay(server, quitFirst, fds[1]);
    }
    ::close(fds[1]);
    Lost lost;
    lost.text = readAll(fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    lost.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return lost;
}

} // namespace

TEST(ExitHook, RunsOnceOnlyWhenTheOwningThreadExitsWhileArmed) {
    const std::vector<std::pair<Ending, std::string>> cases{
        {Ending::exitOnMainThread, "ran"},
        {Ending::exitOnAnotherThread, ""},
        {Ending::exitAfterDisarm, ""},
        {Ending::returnFromScope, ""},
    };
    for (const auto& [ending, expected] : cases)
        EXPECT_EQ(childRun(ending), expected) << int(ending);
}

TEST(ExitHook, ADisplayThatGoesAwayEndsWithItsOwnStatusAfterTheSave) {
    if (!XvfbServer::installed())
        GTEST_SKIP() << "Xvfb is not installed";
    const std::vector<std::pair<bool, int>> cases{
        {false, QuitWatchdog::displayLostStatus}, {true, 0}, // the quit was asked before
    };
    for (const auto& [quitFirst, status] : cases) {
        const Lost lost = displayGoesAway(quitFirst);
        EXPECT_EQ(lost.status, status) << quitFirst;
        EXPECT_EQ(lost.text, "saved") << quitFirst;
    }
}
