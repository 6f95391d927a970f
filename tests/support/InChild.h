#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <string>

namespace wrenlings::testing {

// Runs `body` in a forked child bounded by a 30-second alarm, so that a write that blocks or a signal ends
// the child and not the test: the child's answer ("" when all is well), "blocked" when the alarm ended it,
// or the signal that did.
inline std::string inChild(const std::function<std::string()>& body) {
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0)
        return "no pipe";
    const pid_t child = fork();
    if (child == 0) {
        close(report[0]);
        alarm(30);
        const std::string said = body();
        (void)!write(report[1], said.data(), said.size());
        _exit(0);
    }
    close(report[1]);
    std::string said;
    char buffer[512];
    ssize_t n;
    while ((n = read(report[0], buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR))
        said.append(buffer, static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
    close(report[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (WIFSIGNALED(status))
        return WTERMSIG(status) == SIGALRM ? "blocked"
                                           : "ended by signal " + std::to_string(WTERMSIG(status));
    return said;
}

} // namespace wrenlings::testing
