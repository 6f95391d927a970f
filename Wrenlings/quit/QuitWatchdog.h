#pragma once

#include <chrono>
#include <functional>

namespace wrenlings {

// Bounds a quit, whatever holds it up. Armed when a quit is asked (also from a quit signal's handler, as the
// event loop may be what is held), it gives the quit sequence `grace`. Past that, when the X server does not
// answer, it cuts the process's X connections, so that every wait on the server ends with the connection's
// error and the sequence goes on (Qt's platform ends the process through exit() then, where the last-save
// hook runs it). It also ends the process's own child processes then: one the main thread waits on (a
// helper a library runs, as dbus-launch looking for the session bus through X) holds the quit as surely,
// and once it has ended the sequence runs and saves. Only children the process started after the watchdog
// was installed are its own: one it had by then is a launcher's (`sh -c 'KEEP & exec wrenlings'`). A main
// thread that is only busy is not blamed on the server. Once the sequence is done, the process ends with the
// quit's status within about `grace` whatever the teardown after it still waits on; when the sequence has not
// run `finalWait` after the first grace (the main thread waits on something that never comes), the process
// ends without it. The count runs on a thread of its own, made at install and asleep until armed: no signal,
// no timer, no wake-up at rest.
namespace QuitWatchdog {

// The status of a process whose display went away under it (its X connection broke): it saved, and ended
// because there is nothing left to show on.
inline constexpr int displayLostStatus = 3;

// Main thread, at the start of the launch, before the process starts a child of its own; once per process.
// `cut` and `muteServer` run on the watchdog's thread: `muteServer` says whether the X server the process
// talks to does not answer (false without one), `cut` cuts the connections to it. False when the watchdog's
// thread could not be made: quits then wait as they would without it.
bool install(std::chrono::milliseconds grace, std::chrono::milliseconds finalWait, bool (*muteServer)(),
             void (*cut)());

// Async-signal-safe. The first call fixes the status the process ends with and starts the count, at once or,
// when it comes before `install`, as the thread starts; later ones do nothing. `signal`: the quit signal that
// asks for the quit, which is its reason: the first one is said at once from the watchdog's thread, as the
// main thread may be what is held.
void arm(int status, int signal = 0);

// Says which quit signal the quit is for, on whichever thread comes first and once in the process: the first
// one that armed the watchdog, else `signal`. Allocates nothing and never blocks.
void sayQuitSignal(int signal = 0);

// The quit sequence has finished: what it saves is on disk.
void sequenceDone();

// Ends the process at once with the armed status, after flushing the C library's streams. Main thread.
[[noreturn]] void endNow();

// For the hook that runs when the process is ended by exit() from inside the event loop: runs `sequence`
// and ends the process with the status of a quit asked before, else with displayLostStatus when
// `displayLost`. Otherwise (something else called exit) it returns after the sequence, and exit() goes on
// with its own status.
void endOutsideTheLoop(bool displayLost, const std::function<void()>& sequence);

} // namespace QuitWatchdog

} // namespace wrenlings
