#pragma once

#include <pthread.h>
#include <signal.h>

#include <array>
#include <cstddef>
#include <optional>

namespace wrenlings {

// The signals a crash ends the process with. No thread blocks them: one that comes from a thread's own fault
// is taken there, and blocked it would end the process before the handler that writes out the log ran.
inline constexpr std::array<int, 5> crashSignals{SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL};

// The mask of a thread that takes none of the process's signals: all of them but a crash's.
sigset_t signalFreeMask() noexcept;

// Has the calling thread's signal handlers run on `stack` unless it has a stack for them already (a
// sanitizer's): a crash's handler still runs where the thread's own stack ran out. True when it did.
bool useCrashStack(char* stack, std::size_t size) noexcept;

// While it lives, the calling thread's crash handlers run on a stack of its own (see `useCrashStack`). It
// belongs in the frame a thread's body starts with: a stack runs out below it.
class CrashStack {
  public:
    static constexpr std::size_t size = 64 * 1024;

    CrashStack() noexcept;
    ~CrashStack();
    CrashStack(const CrashStack&) = delete;
    CrashStack& operator=(const CrashStack&) = delete;

  private:
    alignas(16) char stack_[size];
    bool own_;
};

// Starts a detached thread that never takes one of the process's signals but its own crash's: they stay with
// the thread that handles them, and a write from it to a terminal while the process is in the background is
// not stopped. It has a `CrashStack`. `extraStack` is what it needs beyond the least a thread has. Absent
// when it could not be started.
std::optional<pthread_t> startSignalFreeThread(void* (*body)(void*), void* argument,
                                               std::size_t extraStack) noexcept;

} // namespace wrenlings
