#pragma once

#include <functional>
#include <thread>

namespace wrenlings {

// Runs a closure when the process is ended by exit() from inside the event loop, which skips the loop's
// own end and everything after it: Qt's X11 platform does that when the connection to its display breaks
// (logout, a crashed X server). The closure runs once, and only when exit() is called on the thread that
// made the hook, so that it may touch what that thread owns; the objects on main's stack are still alive
// then, because exit() does not unwind. Destroying the hook (or `disarm`) before main returns keeps it
// from running on an ordinary exit.
class ExitHook {
  public:
    // Registers with atexit. Make it as late as possible before the loop runs, so that the library state
    // set up before it is torn down only after the closure has run. One at a time.
    explicit ExitHook(std::function<void()> body);
    ~ExitHook();
    ExitHook(const ExitHook&) = delete;
    ExitHook& operator=(const ExitHook&) = delete;

    void disarm();
};

} // namespace wrenlings
