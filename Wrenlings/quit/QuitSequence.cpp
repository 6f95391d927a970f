#include "Wrenlings/quit/QuitSequence.h"

#include "Wrenlings/quit/ExitHook.h"
#include "Wrenlings/quit/QuitWatchdog.h"
#include "system/X11Sockets.h"

#include <QApplication>
#include <QCoreApplication>

#include <fmt/format.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstring>

namespace wrenlings {

namespace {

// How long a quit may wait on the X server before the connections to it are cut, and how much longer on
// anything else before the process ends without the quit sequence.
constexpr std::chrono::seconds quitGrace{3};
constexpr std::chrono::seconds quitFinalWait{3};

xcb_connection_t* xcbConnection(QApplication* app) {
    const auto* x11 = app != nullptr ? app->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 != nullptr ? x11->connection() : nullptr;
}

} // namespace

QuitSequence::QuitSequence(const Logger& log) : log(log) {
    // Its thread is made before the launch starts a child of its own: a child the process already has is
    // the launcher's.
    const bool watched = QuitWatchdog::install(
        quitGrace, quitFinalWait, [] { return X11Sockets::serverIsMute(std::chrono::seconds(1)); },
        X11Sockets::shutDownAll);
    if (!watched)
        log.error("the quit's watchdog could not be started; a quit that something holds up is not bounded");
    // Said once, by the watchdog's thread as a rule, as the signal's handler arms it.
    quitSignals.onSignal = [](int signal) { QuitWatchdog::sayQuitSignal(signal); };
    // GLib's bus connections raise SIGTERM when their bus goes away; the session bus that was started for
    // the display goes with it, and the display's own end says what happened.
    quitSignals.onOwnSignal = [this](int signal) {
        this->log.notice(fmt::format("a library of the app raised SIG{} (a message bus went away); that "
                                     "is not a quit",
                                     sigabbrev_np(signal)));
    };
}

bool QuitSequence::signalled() {
    const int signal = quitSignals.take();
    if (signal != 0 && quitSignals.onSignal)
        quitSignals.onSignal(signal);
    return signal != 0;
}

int QuitSequence::endBeforeTheLoop() {
    QuitWatchdog::arm(0);
    finish();
    return 0;
}

void QuitSequence::attach(QApplication& app) {
    application = &app;
    // Qt's X connection names the server whose connections are cut when a quit waits on it.
    if (xcb_connection_t* connection = xcbConnection(application))
        X11Sockets::noteServer(xcb_get_file_descriptor(connection));
    quitSignals.watch();
}

void QuitSequence::fail(int status) {
    QuitWatchdog::arm(status);
    QCoreApplication::exit(status);
}

int QuitSequence::run(QApplication& app) {
    QObject::connect(&app, &QCoreApplication::aboutToQuit, [this] { sequence(); });
    // Qt's X11 platform ends the process with exit() when its display goes away; save on that road too,
    // and end with the status that says the display went away. Also where a quit held up by X ends once
    // its connections are cut: it ends with the quit's status. Made last, right before the loop.
    ExitHook lastSave([this] {
        // A quit signal that the held loop could not read yet is said first.
        signalled();
        xcb_connection_t* connection = xcbConnection(application);
        const bool displayLost = connection != nullptr && xcb_connection_has_error(connection);
        log.error(displayLost ? "the connection to the display broke; running the quit sequence"
                              : "the process is ending outside the event loop; running the quit sequence");
        QuitWatchdog::endOutsideTheLoop(displayLost, [this] { sequence(); });
    });
    return app.exec();
}

void QuitSequence::sequence() {
    if (ran)
        return;
    ran = true;
    QuitWatchdog::arm(0);
    if (steps)
        steps();
    finish();
}

void QuitSequence::finish() {
    // Every road of the quit ends here, the watchdog counting (all but its own end of a main thread that
    // never comes back): what must still go out before the process ends is finished here, bounded, before
    // the watchdog is told that the sequence is done.
    QuitWatchdog::sequenceDone();
}

} // namespace wrenlings
