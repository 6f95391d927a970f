#pragma once

#include <chrono>

namespace wrenlings {

// Bounds a quit that the X server holds up. Armed when a quit is asked (also from a quit signal's handler,
// as the event loop may be what is held), it gives the quit sequence `grace`; past that it cuts the
// process's X connections, so that every wait on the server ends with the connection's error and the
// sequence goes on (Qt's platform ends the process through exit() then, where the last-save hook runs
// it). Once the sequence is done, the process ends with the quit's status within about `grace` whatever
// the teardown after it still waits on. Idle until armed: a POSIX timer, no thread, no wake-up.
namespace QuitWatchdog {

// Main thread, before the loop runs; once per process. `cut` runs in a signal handler: async-signal-safe
// only. False when no timer could be made: quits then wait as they would without it.
bool install(std::chrono::milliseconds grace, void (*cut)());

// Async-signal-safe. The first call after install starts the count and fixes the status; later ones do
// nothing.
void arm(int status);
bool armed();

// The quit sequence has finished: what it saves is on disk.
void sequenceDone();

// Ends the process at once with the armed status, after flushing the C library's streams. Main thread.
[[noreturn]] void endNow();

} // namespace QuitWatchdog

} // namespace wrenlings
