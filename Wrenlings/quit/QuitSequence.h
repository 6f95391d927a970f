#pragma once

#include "Wrenlings/quit/QuitSignals.h"
#include "WrenlingsCore/Log.h"

#include <functional>

class QApplication;

namespace wrenlings {

// The app's one quit, whichever way it comes: a quit signal (logout, shutdown, a terminal), the menu's
// Quit, a launch that cannot go on, or a display that goes away (Qt's X11 platform then ends the process
// with exit(), and it ends with the lost display's status). Made first thing in the launch, so that a quit
// signal at any point of it ends the process with status 0 and a line: before the event loop, the launch
// asks `signalled` at the points where it may stop and hands `stop` to its waits, and returns
// `endBeforeTheLoop()`, which leaves the lock and the socket to their owners' ordinary end; from the loop
// on, the signal ends the loop and the sequence runs. The watchdog bounds all of it.
class QuitSequence {
  public:
    // Handles the quit signals and starts the watchdog's thread.
    explicit QuitSequence(const Logger& log);
    QuitSequence(const QuitSequence&) = delete;
    QuitSequence& operator=(const QuitSequence&) = delete;

    // Before the event loop: whether a quit signal came so far (told to the log once).
    bool signalled();
    // Reads ready once a quit signal came, for the launch's waits before the event loop.
    int stop() const { return quitSignals.descriptor(); }
    // The status of a launch that a quit signal ended before its event loop.
    int endBeforeTheLoop();

    // Once the application object exists: its X server is the one a held quit may be cut from, and a quit
    // signal ends its loop from then on.
    void attach(QApplication& app);

    // What the quit does, in order, once: set before `run`.
    std::function<void()> steps;

    // A launch that cannot go on: ends the loop with `status`.
    void fail(int status);

    // Runs the event loop until the quit, and answers the process's exit status.
    int run(QApplication& app);

  private:
    void sequence();
    void finish();

    const Logger& log;
    QuitSignals quitSignals;
    QApplication* application = nullptr;
    bool ran = false;
};

} // namespace wrenlings
