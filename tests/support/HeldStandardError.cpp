#include "support/HeldStandardError.h"

#include <fcntl.h>
#include <linux/futex.h>
#include <poll.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

namespace wrenlings::testing {

namespace {

// The filler, which no line starts with.
constexpr char fillerByte = '\0';

// Whether the traced thread, stopped at a system call's entry, is about to wait on a futex.
bool waitsOnFutex(pid_t thread) {
    __ptrace_syscall_info info{};
    if (::ptrace(PTRACE_GET_SYSCALL_INFO, thread, sizeof info, &info) <= 0 ||
        info.op != PTRACE_SYSCALL_INFO_ENTRY || info.entry.nr != SYS_futex)
        return false;
    const auto command = info.entry.args[1] & FUTEX_CMD_MASK;
    return command == FUTEX_WAIT || command == FUTEX_WAIT_BITSET;
}

} // namespace

HeldRun runWithStandardErrorHeld(const std::function<void()>& prepare, const std::function<void()>& body) {
    HeldRun run;
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        run.trouble = "no pipe";
        return run;
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::alarm(30);
        ::dup2(ends[1], STDERR_FILENO);
        // Filled through an open file of its own that never blocks: standard error itself stays blocking.
        const int filler =
            ::open(("/proc/self/fd/" + std::to_string(ends[1])).c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (filler < 0)
            ::_exit(90);
        const std::string block(4096, fillerByte);
        while (::write(filler, block.data(), block.size()) > 0 || ::write(filler, block.data(), 1) > 0) {
        }
        ::close(filler);
        ::close(ends[0]);
        ::close(ends[1]);
        prepare();
        if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0)
            ::_exit(91);
        ::raise(SIGSTOP);
        body();
        ::_exit(0);
    }
    ::close(ends[1]);
    if (child < 0) {
        ::close(ends[0]);
        run.trouble = "no child";
        return run;
    }
    int status = 0;
    bool ended = false;
    if (::waitpid(child, &status, 0) != child || !WIFSTOPPED(status) || WSTOPSIG(status) != SIGSTOP) {
        run.trouble = "the child was not traced";
        ended = WIFEXITED(status) || WIFSIGNALED(status);
    } else {
        // The threads `body` starts are traced too: a crash's handler may wait on any of them.
        ::ptrace(PTRACE_SETOPTIONS, child, nullptr,
                 PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL | PTRACE_O_TRACECLONE);
        pid_t thread = child;
        long passOn = 0;
        for (;;) {
            // A thread that cannot be continued is ending (ESRCH): a fatal signal on another thread ends the
            // whole process, and its end is the next thing waited for.
            if (thread != 0 && ::ptrace(PTRACE_SYSCALL, thread, nullptr, passOn) != 0 && errno != ESRCH &&
                thread == child) {
                run.trouble = "the child could not be traced on";
                ::kill(child, SIGKILL);
                break;
            }
            passOn = 0;
            while ((thread = ::waitpid(-1, &status, __WALL)) < 0 && errno == EINTR) {
            }
            if (thread < 0) {
                run.trouble = "the child was lost";
                break;
            }
            if (WIFEXITED(status) || WIFSIGNALED(status)) {
                if (thread == child) {
                    ended = true;
                    break;
                }
                // None to go on with: the next one to stop or end is waited for.
                thread = 0;
                continue;
            }
            if (WSTOPSIG(status) == (SIGTRAP | 0x80)) {
                if (waitsOnFutex(thread)) {
                    ::ptrace(PTRACE_DETACH, thread, nullptr, 0);
                    break;
                }
            } else if (WSTOPSIG(status) != SIGSTOP && (status >> 16) == 0) {
                // A signal for the child, its crash among them: it takes it as it would untraced. (A new
                // thread stops at its start, and on a SIGSTOP of its own.)
                passOn = WSTOPSIG(status);
            }
        }
    }
    std::string read;
    char buffer[65536];
    for (;;) {
        // Threads still traced go on untraced once they stop.
        for (pid_t thread; !ended && (thread = ::waitpid(-1, &status, __WALL | WNOHANG)) > 0;) {
            if (WIFSTOPPED(status)) {
                const int signal = WSTOPSIG(status);
                ::ptrace(PTRACE_DETACH, thread, nullptr,
                         signal == (SIGTRAP | 0x80) || signal == SIGSTOP || (status >> 16) != 0 ? 0 : signal);
            } else if (thread == child) {
                ended = true;
            }
        }
        pollfd ready{ends[0], POLLIN, 0};
        if (::poll(&ready, 1, 100) == 0)
            continue;
        const ssize_t n = ::read(ends[0], buffer, sizeof buffer);
        if (n == 0)
            break;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        read.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(ends[0]);
    while (!ended) {
        pid_t thread;
        while ((thread = ::waitpid(-1, &status, __WALL)) < 0 && errno == EINTR) {
        }
        ended = thread < 0 || (thread == child && (WIFEXITED(status) || WIFSIGNALED(status)));
    }
    run.status = status;
    run.said = read.substr(std::min(read.find_first_not_of(fillerByte), read.size()));
    return run;
}

} // namespace wrenlings::testing
