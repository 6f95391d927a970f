#pragma once

#include "WrenlingsCore/Log.h"

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <unistd.h>

namespace wrenlings {

// Writes the process's lines from a thread of its own, so that no caller waits on where they go: the journal
// may not read (stalled, or stuck on a slow disk with its socket kept), standard error may be a terminal
// nobody reads that the app cannot open again. A line goes into a bounded queue and the call returns; the
// thread writes it, blocking there if it must. A line that does not fit is dropped and counted, and the count
// is said before the next line that fits. A line longer than half the queue is cut, with a mark that says so.
// Putting a line in allocates nothing, waits only for another caller's copy into the queue and wakes the
// thread if it sleeps: the quit's watchdog writes from its own thread while the main thread may be stopped
// anywhere. The thread sleeps while the queue is empty. Before `start`, after `finish`, in a forked child and
// where the thread could not be made, a line is written at once in a way that never blocks (`StandardError`,
// the journal's socket without waiting), or dropped; then a valid line of up to a kilobyte allocates nothing.
// What is written is valid UTF-8, as the journal takes it: a byte that is no part of a character is written
// as "\xff".
class LogWriter {
  public:
    struct Options {
        int standardError = STDERR_FILENO;
        // The journal's socket; empty: log lines go to standard error.
        std::string journal;
        // Bytes the queue holds; a line longer than half of it is cut.
        std::size_t capacity = 64 * 1024;
    };

    // How long the process's end waits for the lines still queued.
    static constexpr std::chrono::milliseconds finishTime{500};

    explicit LogWriter(Options options);
    // Never waits for the thread: one blocked in a write ends with the process.
    ~LogWriter();
    LogWriter(const LogWriter&) = delete;
    LogWriter& operator=(const LogWriter&) = delete;

    // Makes the thread, once. False where it could not be made: lines are then written at once.
    bool start() noexcept;
    // Waits until every line taken so far is written or `within` has passed, whichever comes first (never for
    // a thread blocked in a write, nor on the thread itself); later lines are written at once. True when
    // everything was written.
    bool finish(std::chrono::milliseconds within) noexcept;

    // A log line (`message` already escaped): to the journal with its priority and category, or to standard
    // error as "wrenlings[category] level: message". False when it was dropped.
    bool line(LogLevel level, std::string_view category, std::string_view message) noexcept;
    // Text for whoever started the app (usage, why a launch ends), to standard error as it is.
    bool text(std::string_view text) noexcept;

    // Lines dropped and not said yet.
    std::size_t dropped() const noexcept;

    // The process's writer: standard error, and the journal where its socket exists.
    static LogWriter& ofProcess() noexcept;
    // Starts the process's writer and has the process's end finish it: exit(), main's return, and a crash
    // (abort, std::terminate, SIGSEGV, SIGBUS, SIGFPE, SIGILL), which then ends the process as it would have
    // (the action the signal had before, a core dump kept), on whichever thread crashed: on a stack of its
    // own on the calling thread, as on each thread that has a `CrashStack`. std::terminate says why through
    // the writer, not on standard error where it could wait. Once, on the main thread, before other threads
    // write.
    static void startForProcess() noexcept;

  private:
    struct State;
    State* state_;
};

} // namespace wrenlings
