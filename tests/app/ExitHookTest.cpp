// The last-save hook, in child processes that end through exit() as Qt's X11 platform ends the app.
#include "Wrenlings/ExitHook.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace wrenlings;

namespace {

enum class Ending { exitOnMainThread, exitOnAnotherThread, exitAfterDisarm, returnFromScope };

// What the child's hook wrote to the pipe before the child ended: "ran" or nothing.
std::string childRun(Ending ending) {
    int fds[2];
    if (::pipe(fds) != 0)
        return "no pipe";
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        const int out = fds[1];
        {
            ExitHook hook([out] { [[maybe_unused]] const auto n = ::write(out, "ran", 3); });
            switch (ending) {
            case Ending::exitOnMainThread:
                std::exit(1);
            case Ending::exitOnAnotherThread:
                std::thread([] { std::exit(1); }).join();
                break;
            case Ending::exitAfterDisarm:
                hook.disarm();
                std::exit(1);
            case Ending::returnFromScope:
                break;
            }
        }
        std::exit(0);
    }
    ::close(fds[1]);
    std::string text;
    char buffer[16];
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, std::size_t(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return text;
}

} // namespace

TEST(ExitHook, RunsOnceOnlyWhenTheOwningThreadExitsWhileArmed) {
    const std::vector<std::pair<Ending, std::string>> cases{
        {Ending::exitOnMainThread, "ran"},
        {Ending::exitOnAnotherThread, ""},
        {Ending::exitAfterDisarm, ""},
        {Ending::returnFromScope, ""},
    };
    for (const auto& [ending, expected] : cases)
        EXPECT_EQ(childRun(ending), expected) << int(ending);
}
