/*
 * Checks the logging code. escapeControlCharacters makes each message a single printable line, and
 * Logger hands the level, the category and the escaped message to a sink or to the process's
 * standard error. StandardError writes lines to a descriptor without ever blocking the caller.
 * When a stream is full or its reader has gone, the line is dropped and counted, and once the
 * stream has room the count is reported ahead of the next line. The stream tests run in a child
 * process through inChild, and each returns an empty string on success or a description of what
 * went wrong.
 */
#include "WrenlingsCore/Log.h"
#include "support/InChild.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <poll.h>
#include <pty.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

using namespace wrenlings;

namespace {

TEST(Log, EscapesControlCharacters) {
    struct Case {
        std::string_view input;
        const char* expected;
    } const cases[] = {
        {"plain text", "plain text"},
        {"two\nlines", "two\\nlines"},
        {"cr\rtab\t", "cr\\rtab\\t"},
        {"esc\x1b[31m", "esc\\x1b[31m"},
        {std::string_view("nul\0x", 5), "nul\\x00x"},
        {"del\x7f", "del\\x7f"},
        {"next\xc2\x85line", "next\\u0085line"},
        {"sep\xe2\x80\xa8", "sep\\u2028"},
        {"caf\xc3\xa9 \xe2\x98\x95", "caf\xc3\xa9 \xe2\x98\x95"},
        {"cut\xc2", "cut\xc2"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(escapeControlCharacters(c.input), c.expected) << c.expected;
}

// notice is logged at LogLevel::defaultLevel. function(level) returns a callable that logs at that
// level under the logger's own category.
TEST(Log, LoggerPassesLevelCategoryAndEscapedLine) {
    struct Entry {
        LogLevel level;
        std::string category;
        std::string message;
    };
    std::vector<Entry> entries;
    const Logger logger("packs", [&](LogLevel level, std::string_view category, std::string_view message) {
        entries.push_back({level, std::string(category), std::string(message)});
    });
    logger.notice("loaded 3 packs");
    logger.error("bad\nline");
    logger.function(LogLevel::fault)("gone");
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].level, LogLevel::defaultLevel);
    EXPECT_EQ(entries[1].message, "bad\\nline");
    EXPECT_EQ(entries[2].level, LogLevel::fault);
    EXPECT_EQ(entries[2].category, "packs");
    EXPECT_EQ(Logger::priority(LogLevel::defaultLevel), 5);
    EXPECT_EQ(Logger::priority(LogLevel::error), 3);
    EXPECT_EQ(Logger::priority(LogLevel::fault), 2);
}

// A Logger built with only a category writes to the system sink, and nothing may reach standard
// output.
TEST(Log, SystemSinkNeverWritesToStandardOutput) {
    ::testing::internal::CaptureStdout();
    Logger("app").error("to the journal or standard error");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

using wrenlings::testing::inChild;

// The two ends of a stream nobody reads from: the end written and the end read.
enum class Kind { pipe, socket, terminal };

// The descriptor the tests write to and the one they drain; both are −1 when opening failed.
struct Ends {
    int written = -1;
    int read = -1;
};

// For a pipe, fds[1] is the end written. For a terminal, the terminal side is written and the
// controller side is read. Raw mode keeps output processing, such as newline translation, from
// changing the bytes the test compares.
Ends openEnds(Kind kind) {
    int fds[2] = {-1, -1};
    switch (kind) {
    case Kind::pipe:
        if (pipe(fds) != 0)
            return {};
        return {fds[1], fds[0]};
    case Kind::socket:
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0)
            return {};
        return {fds[0], fds[1]};
    case Kind::terminal: {
        int controller = -1;
        int terminal = -1;
        if (openpty(&controller, &terminal, nullptr, nullptr, nullptr) != 0)
            return {};
        termios raw{};
        tcgetattr(terminal, &raw);
        cfmakeraw(&raw);
        tcsetattr(terminal, TCSANOW, &raw);
        return {terminal, controller};
    }
    }
    return {};
}

// How a line reaches the stream: a writer of its own over the descriptor, opened or not, or the process's
// logger with the stream on descriptor 2.
enum class Through { openedWriter, unopenedWriter, processLogger };

// write reports whether the line was taken, and dropped reads the current count of lost lines.
struct Writer {
    std::function<bool(std::string_view)> write;
    std::function<std::size_t()> dropped;
};

// processLogger moves the stream onto descriptor 2 and logs through Logger. The logger gives no
// result, so a line counts as taken only when the process's dropped count is back to zero. The
// trailing newline is cut off before the line is passed to Logger. unopenedWriter skips open and
// so exercises the path without a file of the writer's own.
Writer writerFor(Through through, int fd, StandardError& own) {
    if (through == Through::processLogger) {
        dup2(fd, STDERR_FILENO);
        StandardError::ofProcess().open();
        // Once a line is written, nothing is left counted.
        return {[](std::string_view line) {
                    Logger("test").notice(line.substr(0, line.size() - 1));
                    return StandardError::ofProcess().dropped() == 0;
                },
                [] { return StandardError::ofProcess().dropped(); }};
    }
    if (through == Through::openedWriter)
        own.open();
    return {[&own](std::string_view line) { return own.write(line); }, [&own] { return own.dropped(); }};
}

// Everything the reader can read now, and what comes within a few seconds until `until` has come.
std::string readUntil(int fd, std::string_view until) {
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    char buffer[65536];
    while (std::chrono::steady_clock::now() < deadline) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n > 0) {
            text.append(buffer, static_cast<std::size_t>(n));
            continue;
        }
        if (until.empty() || text.find(until) != std::string::npos)
            break;
        pollfd ready{fd, POLLIN, 0};
        poll(&ready, 1, 100);
    }
    return text;
}

struct StreamCase {
    const char* name;
    Kind kind;
    Through through;
};

// Every way a stream can be reached, each paired with a kind of stream. The tests below run all of
// them, except where a test skips terminals.
const StreamCase streamCases[] = {
    {"a pipe, through an open file of its own", Kind::pipe, Through::openedWriter},
    {"a pipe, guarded by poll", Kind::pipe, Through::unopenedWriter},
    {"a socket", Kind::socket, Through::openedWriter},
    {"a socket, guarded by poll", Kind::socket, Through::unopenedWriter},
    {"a terminal", Kind::terminal, Through::openedWriter},
    {"a pipe on standard error, through the logger", Kind::pipe, Through::processLogger},
};

// Each line is 24 + 80 + 1 = 105 bytes, so 8000 lines come to 840,000 bytes. Every failed write
// must raise the count by exactly one, or leave it at 1 if a count notice was written in between.
// After the reader drains the stream, the count notice must appear before the "after" line that
// follows it.
TEST(StandardErrorStream, AFullStreamNobodyReadsDropsAndCountsLinesAndNeverBlocks) {
    for (const auto& c : streamCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(
            inChild([&c]() -> std::string {
                const Ends ends = openEnds(c.kind);
                if (ends.written < 0)
                    return "no stream";
                const int flagsBefore = fcntl(ends.written, F_GETFL);
                StandardError own(ends.written);
                const Writer writer = writerFor(c.through, ends.written, own);
                // Well past what any of them holds (a pipe 64 KiB, a terminal about as much).
                const std::string line = "wrenlings[test] notice: " + std::string(80, 'x') + "\n";
                // Each line that fails is counted until a count is said (a terminal may take one between).
                std::size_t failed = 0;
                for (int i = 0; i < 8000; ++i) {
                    const std::size_t before = writer.dropped();
                    if (writer.write(line))
                        continue;
                    ++failed;
                    if (writer.dropped() != before + 1 && writer.dropped() != 1)
                        return fmt::format("{} counted after {}", writer.dropped(), before);
                }
                if (failed == 0 || writer.dropped() == 0)
                    return fmt::format("{} lines failed, {} counted", failed, writer.dropped());
                // The launcher's open file is as it was: never set non-blocking.
                if (fcntl(ends.written, F_GETFL) != flagsBefore ||
                    (c.through == Through::processLogger && fcntl(STDERR_FILENO, F_GETFL) != flagsBefore))
                    return "the descriptor's flags changed";
                // Once the reader has taken what was written, the count is said before the next line.
                readUntil(ends.read, "");
                std::size_t counted = writer.dropped();
                // Keeps draining and waiting for room until "after" goes through. The count is
                // sampled before each try, so it is the number the notice should report.
                while (!writer.write("after\n")) {
                    counted = writer.dropped();
                    readUntil(ends.read, "");
                    pollfd room{ends.written, POLLOUT, 0};
                    poll(&room, 1, 100);
                }
                const std::string text = readUntil(ends.read, "after\n");
                const auto notice = text.rfind(
                    fmt::format(" {} log line{} dropped", counted, counted == 1 ? " was" : "s were"));
                if (notice == std::string::npos || writer.dropped() != 0)
                    return fmt::format("no count of the {} dropped lines in: {}", counted,
                                       text.substr(0, 300));
                if (text.find("after\n", notice) == std::string::npos)
                    return "the next line is not after the count: " + text.substr(notice, 300);
                return "";
            }),
            "");
    }
}

// When the read end is closed, every write must fail and be counted, and the child process must
// survive to return its result. Ten writes must give a count of 10. Terminals are skipped here.
TEST(StandardErrorStream, AStreamWhoseReaderHasGoneDropsLinesWithoutEndingTheProcess) {
    for (const auto& c : streamCases) {
        if (c.kind == Kind::terminal)
            continue;
        SCOPED_TRACE(c.name);
        EXPECT_EQ(inChild([&c]() -> std::string {
                      const Ends ends = openEnds(c.kind);
                      if (ends.written < 0)
                          return "no stream";
                      close(ends.read);
                      StandardError own(ends.written);
                      const Writer writer = writerFor(c.through, ends.written, own);
                      for (int i = 0; i < 10; ++i)
                          if (writer.write("nobody reads this\n"))
                              return "a line was taken";
                      return writer.dropped() == 10 ? "" : fmt::format("{} counted", writer.dropped());
                  }),
                  "");
    }
}

// On a file opened with O_APPEND, lines land at the current end, interleaved in order with another
// writer. The descriptor is never made non-blocking.
TEST(StandardErrorStream, ARegularFileIsAppendedToAsBefore) {
    char path[] = "/tmp/wrenlings-log-XXXXXX";
    const int made = mkstemp(path);
    ASSERT_GE(made, 0);
    close(made);
    const int fd = open(path, O_WRONLY | O_APPEND);
    const int other = open(path, O_WRONLY | O_APPEND);
    StandardError stream(fd);
    stream.open();
    EXPECT_TRUE(stream.write("first\n"));
    ASSERT_EQ(write(other, "between\n", 8), 8);
    EXPECT_TRUE(stream.write("second\n"));
    EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
    stream.close();
    close(fd);
    close(other);
    const int reader = open(path, O_RDONLY);
    EXPECT_EQ(readUntil(reader, ""), "first\nbetween\nsecond\n");
    close(reader);
    unlink(path);
}

// Where the process cannot open its terminal again (another user's terminal, no /proc), room that poll
// reports does not promise room for the line (a terminal set for a shell writes out what fits): nothing is
// written there, and nothing waits.
TEST(StandardErrorStream, ATerminalWithoutAFileOfItsOwnIsNeverWaitedOn) {
    EXPECT_EQ(inChild([]() -> std::string {
                  int controller = -1;
                  int terminal = -1;
                  if (openpty(&controller, &terminal, nullptr, nullptr, nullptr) != 0)
                      return "no stream";
                  StandardError unopened(terminal);
                  const std::string line = "wrenlings[test] notice: " + std::string(200, 'x') + "\n";
                  // 8000 lines of 225 bytes cannot all fit in the terminal. The child finishing
                  // shows no write waited, and a nonzero count shows the lines were dropped
                  // instead.
                  for (int i = 0; i < 8000; ++i)
                      unopened.write(line);
                  return unopened.dropped() > 0 ? "" : "nothing dropped";
              }),
              "");
}

// The descriptors of this process that are a pseudo-terminal's controlling side.
int controllingSides() {
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        if (std::filesystem::read_symlink(entry.path(), ec) == "/dev/ptmx")
            ++count;
    }
    return count;
}

// Opening StandardError on a controller side must not open /dev/ptmx, since that would create a
// new pseudo-terminal rather than reach this one.
TEST(StandardErrorStream, APseudoTerminalsControllingSideIsNotOpenedAgain) {
    const Ends ends = openEnds(Kind::terminal);
    ASSERT_GE(ends.read, 0);
    const int before = controllingSides();
    StandardError stream(ends.read);
    stream.open();
    EXPECT_EQ(controllingSides(), before) << "a new pseudo-terminal was made";
    stream.close();
    close(ends.read);
    close(ends.written);
}

} // namespace
