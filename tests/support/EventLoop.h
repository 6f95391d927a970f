#pragma once

// Waiting in Qt tests: every wait pumps the event loop and is bounded.

#include <QCoreApplication>
#include <QElapsedTimer>

#include <unistd.h>

namespace wrenlings::testing {

// The process's application object: the one a test made, else a QCoreApplication kept until the end.
inline QCoreApplication& coreApp() {
    static int argc = 1;
    static char name[] = "wrenlings-test";
    static char* argv[] = {name, nullptr};
    if (QCoreApplication* existing = QCoreApplication::instance())
        return *existing;
    static auto* app = new QCoreApplication(argc, argv);
    return *app;
}

// Pumps the event loop until `done` holds or a generous deadline passes.
template <class F> bool waitFor(F done, int milliseconds = 5000) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > milliseconds)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        usleep(2000);
    }
    return true;
}

// Pumps the event loop for a while, for checks that nothing happens meanwhile.
inline void idle(int milliseconds) {
    waitFor([] { return false; }, milliseconds);
}

} // namespace wrenlings::testing
