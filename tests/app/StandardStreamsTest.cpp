#include "Wrenlings/StandardStreams.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace wrenlings {
namespace {

// What descriptors 0, 1 and 2 are after the call, in a child that started with pipes on them and then
// closed some: "n" for /dev/null, "k" for the pipe it kept, "-" for closed; then "f" when the next file
// opened takes a number above them.
std::string afterClosing(const std::vector<int>& closed) {
    int report[2];
    if (pipe(report) != 0)
        return "no pipe";
    const pid_t child = fork();
    if (child == 0) {
        int kept[2];
        if (pipe(kept) != 0)
            _exit(1);
        for (int fd = 0; fd <= 2; ++fd)
            dup2(fd == 0 ? kept[0] : kept[1], fd);
        for (const int fd : closed)
            close(fd);
        StandardStreams::openClosed();
        struct stat null {};
        stat("/dev/null", &null);
        char result[4];
        for (int fd = 0; fd <= 2; ++fd) {
            struct stat now {};
            result[fd] = fstat(fd, &now) != 0                                  ? '-'
                         : S_ISFIFO(now.st_mode)                               ? 'k'
                         : S_ISCHR(now.st_mode) && now.st_rdev == null.st_rdev ? 'n'
                                                                               : '?';
        }
        const int next = open("/dev/null", O_RDONLY);
        result[3] = next > 2 ? 'f' : 'x';
        (void)!write(report[1], result, sizeof result);
        _exit(0);
    }
    close(report[1]);
    std::string result(4, ' ');
    const ssize_t n = child > 0 ? read(report[0], result.data(), result.size()) : -1;
    close(report[0]);
    if (child > 0)
        waitpid(child, nullptr, 0);
    return n == 4 ? result : "no report";
}

TEST(StandardStreams, ClosedOnesAreOpenedOnDevNullAndOpenOnesAreKept) {
    struct Case {
        std::vector<int> closed;
        std::string after;
    };
    const Case cases[] = {
        {{}, "kkkf"},     {{0}, "nkkf"},    {{1}, "knkf"},       {{2}, "kknf"},
        {{1, 2}, "knnf"}, {{0, 2}, "nknf"}, {{0, 1, 2}, "nnnf"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.closed));
        EXPECT_EQ(afterClosing(c.closed), c.after);
    }
}

} // namespace
} // namespace wrenlings
