#pragma once

#include <functional>
#include <string>

namespace wrenlings::testing {

struct HeldRun {
    // What the child wrote to standard error past the bytes that filled it.
    std::string said;
    // The child's end as waitpid gives it.
    int status = -1;
    // Why the run could not be made ("" when it was).
    std::string trouble;
};

// Runs `body` in a forked child whose standard error is a pipe filled to its last byte, so that the log's
// writer thread waits in its first write. The pipe is read only once the child's main thread, or a thread
// it starts in `body`, waits on a futex, as a writer's `finish` does while the queue is written out, or once
// the child has ended: a queued line arrives only when something in the child waits for it, however the
// threads are scheduled. The main thread and the threads it starts are traced from the start of `body` on;
// `prepare` runs before, untraced, and what it starts is never traced. A 30-second alarm bounds the child.
HeldRun runWithStandardErrorHeld(const std::function<void()>& prepare, const std::function<void()>& body);

} // namespace wrenlings::testing
