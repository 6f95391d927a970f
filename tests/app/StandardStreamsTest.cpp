#include "Wrenlings/StandardStreams.h"
#include "Wrenlings/quit/QuitWatchdog.h"
#include "WrenlingsCore/Log.h"
#include "WrenlingsCore/LogWriter.h"
#include "support/HeldStandardError.h"
#include "support/InChild.h"

#include <gtest/gtest.h>

#include <QtGlobal>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <functional>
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

using wrenlings::testing::inChild;

TEST(StandardStreams, AWriteToAPipeWhoseReaderHasGoneFailsAndAForkedChildGetsTheLauncherDisposition) {
    EXPECT_EQ(inChild([] {
                  StandardStreams::ignoreBrokenPipes();
                  int ends[2];
                  if (pipe(ends) != 0)
                      return std::string("no pipe");
                  close(ends[0]);
                  if (write(ends[1], "x", 1) != -1 || errno != EPIPE)
                      return std::string("the write did not fail with EPIPE");
                  // A program the app starts gets SIGPIPE as the launcher gave it.
                  const pid_t grandchild = fork();
                  if (grandchild == 0) {
                      struct sigaction now {};
                      sigaction(SIGPIPE, nullptr, &now);
                      _exit(now.sa_handler == SIG_DFL ? 0 : 1);
                  }
                  int status = -1;
                  waitpid(grandchild, &status, 0);
                  return WIFEXITED(status) && WEXITSTATUS(status) == 0
                             ? std::string()
                             : std::string("the child ignores SIGPIPE");
              }),
              "");
}

TEST(StandardStreams, QtMessagesToAPipeThatNobodyReadsAreDroppedAndCounted) {
    EXPECT_EQ(
        inChild([] {
            int ends[2];
            if (pipe(ends) != 0)
                return std::string("no pipe");
            dup2(ends[1], STDERR_FILENO);
            StandardError::ofProcess().open();
            StandardStreams::routeToolkitMessages();
            // Well past the 64 KiB a pipe holds.
            for (int i = 0; i < 2000; ++i)
                qWarning("a warning of the toolkit, long enough to fill a pipe nobody reads soon: %d", i);
            return StandardError::ofProcess().dropped() > 0 ? std::string() : std::string("nothing dropped");
        }),
        "");
}

// The toolkit aborts after a fatal message (no display it can open, say): the line that says why is written
// before it does, though the log's writer thread is held in a write until the child waits for it.
TEST(StandardStreams, TheToolkitsFatalMessageIsWrittenBeforeItAborts) {
    const auto run = wrenlings::testing::runWithStandardErrorHeld(
        [] {
            LogWriter::startForProcess();
            StandardStreams::routeToolkitMessages();
        },
        [] { qFatal("the toolkit could not connect to display :%d", 7); });
    ASSERT_EQ(run.trouble, "");
    EXPECT_TRUE(WIFSIGNALED(run.status) && WTERMSIG(run.status) == SIGABRT) << run.status;
    EXPECT_NE(run.said.find("the toolkit could not connect to display :7"), std::string::npos)
        << "said: " << run.said;
}

TEST(StandardStreams, TheQuitWatchdogEndsAProcessWhoseStandardErrorIsFull) {
    // Its lines written at once, or by the log's writer, which waits on the full pipe for good.
    for (const bool writer : {false, true}) {
        SCOPED_TRACE(writer ? "through the log's writer" : "at once");
        const pid_t child = fork();
        if (child == 0) {
            alarm(30);
            int ends[2];
            if (pipe(ends) != 0)
                _exit(90);
            // Filled to the last byte through an open file of the test's own, then standard error.
            const int filler =
                open(("/proc/self/fd/" + std::to_string(ends[1])).c_str(), O_WRONLY | O_NONBLOCK);
            const std::string block(4096, 'x');
            while (write(filler, block.data(), block.size()) > 0 || write(filler, "x", 1) > 0) {
            }
            dup2(ends[1], STDERR_FILENO);
            StandardError::ofProcess().open();
            if (writer)
                LogWriter::startForProcess();
            if (!QuitWatchdog::install(std::chrono::milliseconds(100), std::chrono::milliseconds(100),
                                       nullptr, nullptr))
                _exit(91);
            // The quit ran; the teardown after it waits for good, and the watchdog says so on the full pipe.
            QuitWatchdog::arm(7);
            QuitWatchdog::sequenceDone();
            for (;;)
                pause();
        }
        ASSERT_GT(child, 0);
        int status = 0;
        waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status) << " (14: it blocked)";
        EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 7);
    }
}

} // namespace
} // namespace wrenlings
