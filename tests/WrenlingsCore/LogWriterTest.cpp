#include "WrenlingsCore/LogWriter.h"
#include "WrenlingsCore/SignalFreeThread.h"
#include "support/HeldStandardError.h"
#include "support/InChild.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <exception>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <new>
#include <poll.h>
#include <pty.h>
#include <sched.h>
#include <signal.h>
#include <stdexcept>
#include <string>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

// Allocations through operator new are counted on a thread that asks for it (malloc and free underneath, as
// a sanitizer checks that they pair; never inlined, where the compiler would take the pair for a mismatch).
thread_local bool countingAllocations = false;
thread_local std::size_t allocations = 0;

[[gnu::noinline]] void* operator new(std::size_t size) {
    if (countingAllocations)
        ++allocations;
    if (void* memory = std::malloc(size == 0 ? 1 : size))
        return memory;
    throw std::bad_alloc();
}
[[gnu::noinline]] void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    if (countingAllocations)
        ++allocations;
    return std::malloc(size == 0 ? 1 : size);
}
[[gnu::noinline]] void operator delete(void* memory) noexcept {
    std::free(memory);
}
[[gnu::noinline]] void operator delete(void* memory, std::size_t) noexcept {
    std::free(memory);
}
[[gnu::noinline]] void operator delete(void* memory, const std::nothrow_t&) noexcept {
    std::free(memory);
}

using namespace wrenlings;
using wrenlings::testing::inChild;
using wrenlings::testing::runWithStandardErrorHeld;
using wrenlings::testing::TempDir;

namespace {

// A journal that takes datagrams on a socket of its own and reads them only when told: while it does not,
// the queue of its socket fills, and a sender waits, as with a journal stuck on a slow disk.
class JournalStandIn {
  public:
    JournalStandIn() {
        char folder[] = "/tmp/wrenlings-journal-XXXXXX";
        folder_ = ::mkdtemp(folder);
        path_ = folder_ + "/socket";
        fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
        bound_ = ::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    }
    ~JournalStandIn() {
        ::close(fd_);
        std::error_code ec;
        std::filesystem::remove_all(folder_, ec);
    }

    bool bound() const { return bound_; }
    const std::string& path() const { return path_; }

    // The fields of the next entry, read as journald reads its native protocol; empty after `wait` with none.
    std::map<std::string, std::string> next(std::chrono::milliseconds wait) {
        pollfd ready{fd_, POLLIN, 0};
        if (::poll(&ready, 1, static_cast<int>(wait.count())) != 1)
            return {};
        std::string datagram(256 * 1024, '\0');
        const ssize_t n = ::recv(fd_, datagram.data(), datagram.size(), 0);
        if (n <= 0)
            return {};
        datagram.resize(static_cast<std::size_t>(n));
        std::map<std::string, std::string> fields;
        for (std::size_t at = 0; at < datagram.size();) {
            const std::size_t end = datagram.find_first_of("=\n", at);
            if (end == std::string::npos)
                return {{"malformed", datagram.substr(at)}};
            const std::string key = datagram.substr(at, end - at);
            if (datagram[end] == '=') {
                const std::size_t line = datagram.find('\n', end);
                if (line == std::string::npos)
                    return {{"malformed", datagram.substr(at)}};
                fields[key] = datagram.substr(end + 1, line - end - 1);
                at = line + 1;
                continue;
            }
            std::uint64_t length = 0;
            if (end + 1 + sizeof length > datagram.size())
                return {{"malformed", datagram.substr(at)}};
            std::memcpy(&length, datagram.data() + end + 1, sizeof length);
            const std::size_t value = end + 1 + sizeof length;
            if (value + length >= datagram.size() || datagram[value + length] != '\n')
                return {{"malformed", datagram.substr(at)}};
            fields[key] = datagram.substr(value, length);
            at = value + length + 1;
        }
        return fields;
    }

  private:
    std::string folder_;
    std::string path_;
    int fd_ = -1;
    bool bound_ = false;
};

// What a pipe's reader gets until `until` has come (or a few seconds have passed).
std::string readUntil(int fd, std::string_view until) {
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    char buffer[65536];
    while (text.find(until) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        pollfd ready{fd, POLLIN, 0};
        if (::poll(&ready, 1, 100) != 1)
            continue;
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0)
            break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
}

TEST(LogWriter, LinesAndTextsReachStandardErrorInOrder) {
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    {
        LogWriter writer({ends[1], "", 64 * 1024});
        ASSERT_TRUE(writer.start());
        EXPECT_TRUE(writer.text("usage: first\n"));
        EXPECT_TRUE(writer.line(LogLevel::error, "packs", "second"));
        EXPECT_TRUE(writer.line(LogLevel::defaultLevel, "app", "third"));
        EXPECT_TRUE(writer.text("fourth\n"));
        EXPECT_TRUE(writer.finish(std::chrono::seconds(20)));
        // Once finished, a line is written at once.
        EXPECT_TRUE(writer.text("fifth\n"));
    }
    EXPECT_EQ(readUntil(ends[0], "fifth\n"), "usage: first\nwrenlings[packs] error: second\n"
                                             "wrenlings[app] notice: third\nfourth\nfifth\n");
    ::close(ends[0]);
    ::close(ends[1]);
}

// A line longer than half the queue is cut where a character starts, with a mark that says how much was left
// out, and is no dropped line: the count of those is said only of lines that were dropped.
TEST(LogWriter, ALineTooLongForTheQueueIsCutWithAMarkAndNotCountedAsDropped) {
    struct Case {
        const char* name;
        bool text;
        std::string message;
    };
    std::string characters;
    while (characters.size() < 90000)
        characters += "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x90\xa6 ";
    const Case cases[] = {
        {"a line of 30 000 bytes", false, std::string(30000, 'a')},
        {"a line of 40 000 bytes", false, std::string(40000, 'b') + "end"},
        {"a line of a million bytes", false, std::string(1000000, 'c')},
        {"characters of two, three and four bytes", false, characters},
        {"a text and its line's end", true, std::string(50000, 'd') + "\n"},
    };
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A writer of its own for each: the queue starts empty.
        LogWriter writer({ends[1], "", 64 * 1024});
        ASSERT_TRUE(writer.start());
        EXPECT_TRUE(c.text ? writer.text(c.message) : writer.line(LogLevel::defaultLevel, "app", c.message));
        EXPECT_TRUE(writer.line(LogLevel::defaultLevel, "app", "next"));
        EXPECT_TRUE(writer.finish(std::chrono::seconds(20)));
        const std::string said = readUntil(ends[0], "wrenlings[app] notice: next\n");
        const std::string_view prefix = c.text ? "" : "wrenlings[app] notice: ";
        ASSERT_TRUE(said.starts_with(prefix)) << said.substr(0, 200);
        const std::string written = said.substr(prefix.size(), said.find('\n') - prefix.size());
        ASSERT_EQ(said.substr(prefix.size() + written.size()), "\nwrenlings[app] notice: next\n")
            << said.substr(0, 200);
        EXPECT_EQ(writer.dropped(), 0u);
        if (c.message.size() <= 32 * 1024) {
            EXPECT_EQ(written + (c.text ? "\n" : ""), c.message);
            continue;
        }
        const std::size_t mark = written.rfind(" [the line was cut here: ");
        ASSERT_NE(mark, std::string::npos)
            << written.substr(written.size() - std::min<std::size_t>(written.size(), 200));
        const std::string kept = written.substr(0, mark);
        EXPECT_EQ(written.substr(mark), fmt::format(" [the line was cut here: {} more bytes were left out]",
                                                    c.message.size() - kept.size() - (c.text ? 1 : 0)));
        EXPECT_TRUE(c.message.starts_with(kept));
        // Most of the line is kept, up to a whole character.
        EXPECT_GT(kept.size(), 30000u);
        EXPECT_LE(said.size(), 32u * 1024u + 64u);
        EXPECT_NE(static_cast<unsigned char>(c.message[kept.size()]) & 0xC0, 0x80);
    }
    ::close(ends[0]);
    ::close(ends[1]);
}

// A small queue that several threads fill at once wraps around again and again, its records split by the
// padding at its end: each line still arrives whole, and each thread's lines in the order it put them. A line
// the queue could not take is put again, so that every one arrives.
TEST(LogWriter, LinesOfSeveralThreadsAcrossTheQueuesEndArriveWholeInEachThreadsOrder) {
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    constexpr int threads = 4;
    constexpr int lines = 3000;
    // Lengths that are no multiple of the records' alignment, up to a tenth of the queue.
    const auto payload = [](int thread, int i) {
        return std::string(static_cast<std::size_t>((i * 37 + thread * 11) % 401),
                           static_cast<char>('a' + thread));
    };
    std::string said;
    std::thread reader([&] { said = readUntil(ends[0], "wrenlings[app] notice: done\n"); });
    {
        LogWriter writer({ends[1], "", 4 * 1024});
        ASSERT_TRUE(writer.start());
        std::vector<std::thread> putters;
        for (int thread = 0; thread < threads; ++thread) {
            putters.emplace_back([&, thread] {
                const std::string category = fmt::format("t{}", thread);
                for (int i = 0; i < lines; ++i) {
                    const std::string message = fmt::format("{} {}", i, payload(thread, i));
                    while (!writer.line(LogLevel::defaultLevel, category, message))
                        ::sched_yield();
                }
            });
        }
        for (auto& putter : putters)
            putter.join();
        while (!writer.line(LogLevel::defaultLevel, "app", "done"))
            ::sched_yield();
        EXPECT_TRUE(writer.finish(std::chrono::seconds(20)));
    }
    reader.join();
    ::close(ends[0]);
    ::close(ends[1]);
    int next[threads] = {};
    std::size_t at = 0;
    for (std::size_t end; (end = said.find('\n', at)) != std::string::npos; at = end + 1) {
        const std::string line = said.substr(at, end - at);
        int thread = -1;
        int i = -1;
        int offset = 0;
        if (std::sscanf(line.c_str(), "wrenlings[t%d] notice: %d %n", &thread, &i, &offset) == 2 &&
            thread >= 0 && thread < threads) {
            ASSERT_EQ(i, next[thread]) << line.substr(0, 80);
            ASSERT_EQ(line.substr(static_cast<std::size_t>(offset)), payload(thread, i))
                << line.substr(0, 80);
            ++next[thread];
        } else if (line.find(" dropped: the log did not take") == std::string::npos) {
            ASSERT_EQ(line, "wrenlings[app] notice: done");
        }
    }
    EXPECT_EQ(at, said.size());
    for (int thread = 0; thread < threads; ++thread)
        EXPECT_EQ(next[thread], lines) << "thread " << thread;
}

TEST(LogWriter, AJournalThatDoesNotReadHoldsUpNoCallerAndTheDroppedLinesAreCountedThere) {
    EXPECT_EQ(inChild([]() -> std::string {
                  JournalStandIn journal;
                  if (!journal.bound())
                      return "no journal stand-in";
                  int ends[2];
                  if (::pipe2(ends, O_CLOEXEC) != 0)
                      return "no pipe";
                  LogWriter writer({ends[1], journal.path(), 16 * 1024});
                  if (!writer.start())
                      return "no writer";
                  // Far past what the journal's socket queues: a caller that waited would be ended by the
                  // child's alarm.
                  const std::string message(200, 'x');
                  for (int i = 0; i < 5000; ++i)
                      writer.line(LogLevel::error, "app", fmt::format("{} {}", i, message));
                  if (writer.dropped() == 0)
                      return "nothing was dropped";
                  const auto first = journal.next(std::chrono::seconds(20));
                  const std::map<std::string, std::string> expected{{"MESSAGE", "0 " + message},
                                                                    {"PRIORITY", "3"},
                                                                    {"SYSLOG_IDENTIFIER", "wrenlings"},
                                                                    {"WRENLINGS_CATEGORY", "app"}};
                  if (first != expected)
                      return "first entry: " + ::testing::PrintToString(first);
                  // Read on until a line written after them comes: the count of the dropped lines is said,
                  // each time right before the next line that was taken.
                  std::vector<std::string> messages;
                  const auto isCount = [](const std::string& text) {
                      return text.find(" log lines were dropped") != std::string::npos &&
                             text.find_first_not_of("0123456789") > 0;
                  };
                  for (int tries = 0; std::ranges::count(messages, "after") == 0 && tries < 2000; ++tries) {
                      writer.line(LogLevel::defaultLevel, "app", "after");
                      for (auto entry = journal.next(std::chrono::milliseconds(10)); !entry.empty();
                           entry = journal.next(std::chrono::milliseconds(10)))
                          messages.push_back(entry["MESSAGE"]);
                  }
                  if (std::ranges::count_if(messages, isCount) == 0)
                      return "no count of the dropped lines";
                  for (std::size_t i = 0; i < messages.size(); ++i) {
                      if (isCount(messages[i]) && (i + 1 == messages.size() || isCount(messages[i + 1])))
                          return "no line after the count " + messages[i];
                  }
                  // Held in the journal again, the writer gets a bounded time to finish, and the caller
                  // goes on.
                  for (int i = 0; i < 5000; ++i)
                      writer.line(LogLevel::error, "app", message);
                  if (writer.finish(std::chrono::milliseconds(50)))
                      return "everything was written";
                  // None of it went to standard error.
                  if (::fcntl(ends[0], F_SETFL, O_NONBLOCK) != 0)
                      return "no pipe";
                  char byte;
                  return ::read(ends[0], &byte, 1) < 0 ? "" : "standard error was written";
              }),
              "");
}

constexpr const char* journald = "/lib/systemd/systemd-journald";

// The real journal, in a mount namespace of the child's own (its sockets and files on a private /run and
// /var/log): what it stores of each line, as `journalctl -o export` shows it.
TEST(LogWriter, TheSystemdJournalStoresEachLineWithItsFields) {
    if (::access(journald, X_OK) != 0)
        GTEST_SKIP() << "no " << journald;
    const std::string said = inChild([]() -> std::string {
        if (::unshare(CLONE_NEWNS) != 0)
            return "skip: no mount namespace of our own";
        // Nothing mounted here is seen outside.
        if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("none", "/run", "tmpfs", 0, nullptr) != 0 ||
            ::mount("none", "/var/log", "tmpfs", 0, nullptr) != 0)
            return "skip: no private /run";
        std::filesystem::create_directories("/run/systemd/journal");
        std::filesystem::create_directories("/run/log/journal");
        const pid_t server = ::fork();
        if (server == 0) {
            const int null = ::open("/dev/null", O_RDWR);
            ::dup2(null, STDOUT_FILENO);
            ::dup2(null, STDERR_FILENO);
            ::execl(journald, journald, nullptr);
            ::_exit(127);
        }
        const std::string socket = std::string(Logger::journalSocket);
        const auto ended = [&](const std::string& result) {
            ::kill(server, SIGTERM);
            ::waitpid(server, nullptr, 0);
            return result;
        };
        struct stat found {};
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (::stat(socket.c_str(), &found) != 0 && std::chrono::steady_clock::now() < deadline)
            ::poll(nullptr, 0, 10);
        if (!S_ISSOCK(found.st_mode))
            return ended("the journal did not start");
        const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        LogWriter writer({null, socket, 64 * 1024});
        if (!writer.start())
            return ended("no writer");
        writer.line(LogLevel::error, "packs", "caf\xc3\xa9 = \\n");
        writer.line(LogLevel::defaultLevel, "app", std::string(20000, 'y'));
        writer.line(LogLevel::fault, "app", "last");
        if (!writer.finish(std::chrono::seconds(20)))
            return ended("not written");
        // The journal stores what it took on its own time.
        std::string exported;
        while (exported.find("MESSAGE=last\n") == std::string::npos &&
               std::chrono::steady_clock::now() < deadline) {
            exported.clear();
            if (std::FILE* reader = ::popen("journalctl -D /run/log/journal -o export --no-pager "
                                            "SYSLOG_IDENTIFIER=wrenlings 2>/dev/null",
                                            "r")) {
                char buffer[4096];
                for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, reader)) > 0;)
                    exported.append(buffer, n);
                ::pclose(reader);
            }
            ::poll(nullptr, 0, 50);
        }
        // Each entry holds its own fields (entries are apart by an empty line).
        const auto entryOf = [&](const std::string& message) {
            const std::size_t at = exported.find("\nMESSAGE=" + message + "\n");
            if (at == std::string::npos)
                return std::string();
            const std::size_t begin = exported.rfind("\n\n", at);
            const std::size_t end = exported.find("\n\n", at);
            return exported.substr(begin == std::string::npos ? 0 : begin,
                                   end == std::string::npos ? end : end - begin) +
                   "\n";
        };
        const struct {
            std::string message;
            const char* priority;
            const char* category;
        } expected[] = {
            {"caf\xc3\xa9 = \\n", "3", "packs"}, {std::string(20000, 'y'), "5", "app"}, {"last", "2", "app"}};
        for (const auto& line : expected) {
            const std::string entry = entryOf(line.message);
            if (entry.empty())
                return ended("no entry for " + line.message.substr(0, 40) +
                             " in: " + exported.substr(0, 2000));
            for (const std::string& field : {std::string("PRIORITY=") + line.priority + "\n",
                                             std::string("WRENLINGS_CATEGORY=") + line.category + "\n",
                                             std::string("SYSLOG_IDENTIFIER=wrenlings\n")}) {
                if (entry.find("\n" + field) == std::string::npos)
                    return ended("no " + field + " in: " + entry.substr(0, 2000));
            }
        }
        return ended("");
    });
    if (said.starts_with("skip: "))
        GTEST_SKIP() << said.substr(6);
    EXPECT_EQ(said, "");
}

// A terminal whose other side nobody reads, and that the process cannot open again: the writer's thread
// waits in the write, its callers never.
TEST(LogWriter, ATerminalNobodyReadsHoldsUpNoCaller) {
    EXPECT_EQ(inChild([]() -> std::string {
                  int controller = -1;
                  int terminal = -1;
                  if (::openpty(&controller, &terminal, nullptr, nullptr, nullptr) != 0)
                      return "no terminal";
                  // Filled first: the writer's first line waits.
                  const int flags = ::fcntl(terminal, F_GETFL);
                  ::fcntl(terminal, F_SETFL, flags | O_NONBLOCK);
                  while (::write(terminal, "filler\n", 7) > 0) {
                  }
                  ::fcntl(terminal, F_SETFL, flags);
                  LogWriter writer({terminal, "", 16 * 1024});
                  if (!writer.start())
                      return "no writer";
                  const std::string line = "wrenlings[test] notice: " + std::string(200, 'x') + "\n";
                  for (int i = 0; i < 5000; ++i)
                      writer.text(line);
                  if (writer.dropped() == 0)
                      return "nothing was dropped";
                  return writer.finish(std::chrono::milliseconds(50)) ? "everything was written" : "";
              }),
              "");
}

TEST(LogWriter, APseudoTerminalsControllingSideGetsTheLines) {
    int controller = -1;
    int terminal = -1;
    ASSERT_EQ(::openpty(&controller, &terminal, nullptr, nullptr, nullptr), 0);
    termios raw{};
    ::tcgetattr(terminal, &raw);
    ::cfmakeraw(&raw);
    ::tcsetattr(terminal, TCSANOW, &raw);
    {
        LogWriter writer({controller, "", 16 * 1024});
        ASSERT_TRUE(writer.start());
        writer.text("unknown option\n");
        writer.line(LogLevel::error, "app", "a line");
        EXPECT_TRUE(writer.finish(std::chrono::seconds(20)));
    }
    EXPECT_EQ(readUntil(terminal, "a line\n"), "unknown option\nwrenlings[app] error: a line\n");
    ::close(controller);
    ::close(terminal);
}

// A byte that is no part of a character (a pack's id read from its file) reaches standard error and the
// journal escaped, whether the writer's thread writes it or it is written at once; valid text and a text's
// line end stay as they are.
TEST(LogWriter, BytesThatAreNoPartOfACharacterAreWrittenEscaped) {
    JournalStandIn journal;
    ASSERT_TRUE(journal.bound());
    for (const bool started : {true, false}) {
        SCOPED_TRACE(started ? "from the writer's thread" : "at once");
        int ends[2];
        ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
        {
            LogWriter toError({ends[1], "", 16 * 1024});
            LogWriter toJournal({ends[1], journal.path(), 16 * 1024});
            if (started) {
                ASSERT_TRUE(toError.start());
                ASSERT_TRUE(toJournal.start());
            }
            toError.line(LogLevel::error, "packs",
                         "no pack \xFF\xFE"
                         "1 in café");
            toError.text("unknown option --\xC3 ü\n");
            toJournal.line(LogLevel::error, "packs",
                           "no pack \xFF\xFE"
                           "1 in café");
            EXPECT_TRUE(toError.finish(std::chrono::seconds(20)));
            EXPECT_TRUE(toJournal.finish(std::chrono::seconds(20)));
        }
        EXPECT_EQ(readUntil(ends[0], "ü\n"),
                  "wrenlings[packs] error: no pack \\xff\\xfe1 in café\nunknown option --\\xc3 ü\n");
        EXPECT_EQ(journal.next(std::chrono::seconds(20))["MESSAGE"], "no pack \\xff\\xfe1 in café");
        ::close(ends[0]);
        ::close(ends[1]);
    }
}

// Written at once, a line allocates nothing: the quit's watchdog says why the process quits from its own
// thread while the main thread may be stopped anywhere, inside malloc too.
TEST(LogWriter, ALineWrittenAtOnceAllocatesNothing) {
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    {
        LogWriter writer({ends[1], "", 16 * 1024});
        countingAllocations = true;
        const bool written = writer.line(LogLevel::defaultLevel, "app", "quitting on SIGTERM");
        countingAllocations = false;
        EXPECT_TRUE(written);
        EXPECT_EQ(allocations, 0u);
    }
    EXPECT_EQ(readUntil(ends[0], "\n"), "wrenlings[app] notice: quitting on SIGTERM\n");
    ::close(ends[0]);
    ::close(ends[1]);
}

// Ways a process crashes.
[[gnu::noinline]] void writeToAnUnmappedPage() {
    void* page = ::mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    *static_cast<volatile char*>(page) = 1;
}

volatile bool deeperStill = true;

[[gnu::noinline]] int runOutOfStack(int depth) {
    volatile char frame[4096];
    frame[0] = static_cast<char>(depth);
    return deeperStill ? runOutOfStack(depth + 1) + frame[0] : frame[0];
}

[[gnu::noinline]] void readPastAFilesEnd() {
    const int fd = ::memfd_create("empty", MFD_CLOEXEC);
    void* page = ::mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 0);
    (void)*static_cast<volatile char*>(page);
}

volatile int zero = 0;
volatile int seven = 7;

[[gnu::noinline, gnu::no_sanitize("undefined")]] void divideByZero() {
    volatile int quotient = seven / zero;
    (void)quotient;
}

void (*volatile throwing)() = [] { throw std::runtime_error("no luck"); };

[[gnu::noinline]] void throwThroughNoexcept() noexcept {
    throwing();
}

// Runs `body` and waits for the process's end there.
void* runThenWait(void* body) {
    (*static_cast<const std::function<void()>*>(body))();
    for (;;)
        ::pause();
}

// The threads a process may crash on, each running `body` while the main thread waits for the end.
using Place = void (*)(const std::function<void()>& body);
constexpr std::pair<const char*, Place> places[] = {
    {"on the main thread", [](const std::function<void()>& body) { body(); }},
    // As the log's writer and the quit's watchdog run.
    {"on a signal-free thread",
     [](const std::function<void()>& body) {
         if (!startSignalFreeThread(runThenWait, const_cast<std::function<void()>*>(&body), 64 * 1024))
             ::_exit(92);
         for (;;)
             ::pause();
     }},
    // As the hand-over server starts its thread.
    {"on a thread of the server's kind",
     [](const std::function<void()>& body) {
         const sigset_t mask = signalFreeMask();
         sigset_t before;
         ::pthread_sigmask(SIG_SETMASK, &mask, &before);
         std::thread([&body] {
             CrashStack crashStack;
             runThenWait(const_cast<std::function<void()>*>(&body));
         }).detach();
         ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
         for (;;)
             ::pause();
     }},
};

// Lines still queued when the process crashes are written out, and it then ends as it would have: by the same
// signal, with its core dump, whichever thread crashed. The writer's thread is held in a write until
// something waits for it.
TEST(LogWriter, TheLinesQueuedWhenTheProcessCrashesAreWrittenOutAndItEndsByItsSignal) {
    struct Case {
        const char* name;
        void (*crash)();
        int signal;
        const char* said;
    };
    const Case cases[] = {
        {"abort", [] { std::abort(); }, SIGABRT, ""},
        {"std::terminate", [] { std::terminate(); }, SIGABRT,
         "wrenlings[app] fault: terminate called without an active exception\n"},
        {"an exception out of noexcept", throwThroughNoexcept, SIGABRT,
         "wrenlings[app] fault: terminate called after throwing an instance of 'std::runtime_error': what(): "
         "no luck\n"},
        {"a write to an unmapped page", writeToAnUnmappedPage, SIGSEGV, ""},
        {"a stack run out", [] { runOutOfStack(0); }, SIGSEGV, ""},
        {"a read past a mapped file's end", readPastAFilesEnd, SIGBUS, ""},
        {"a division by zero", divideByZero, SIGFPE, ""},
        {"an illegal instruction", [] { __builtin_trap(); }, SIGILL, ""},
    };
    // A core dump is seen where the kernel writes it to a file in the folder the process is in.
    std::string pattern;
    std::getline(std::ifstream("/proc/sys/kernel/core_pattern"), pattern);
    rlimit core{};
    ::getrlimit(RLIMIT_CORE, &core);
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer's shadow memory makes no core worth writing.
    const bool dumps = false;
#else
    const bool dumps = !pattern.empty() && pattern[0] != '|' && core.rlim_max == RLIM_INFINITY;
#endif
    for (const auto& [where, place] : places)
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            SCOPED_TRACE(where);
            TempDir folder;
            const auto run = runWithStandardErrorHeld(
                [&] {
                    // The end it would have had is the default action (a sanitizer handles some of them).
                    for (const int signal : {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL})
                        ::signal(signal, SIG_DFL);
                    if (dumps) {
                        (void)!::chdir(folder.path().c_str());
                        const rlimit unlimited{RLIM_INFINITY, RLIM_INFINITY};
                        ::setrlimit(RLIMIT_CORE, &unlimited);
                    }
                    LogWriter::startForProcess();
                },
                [&, place = place] {
                    place([&] {
                        for (int i = 0; i < 100; ++i)
                            writeStandardError(fmt::format("line {} before the crash\n", i));
                        c.crash();
                    });
                });
            ASSERT_EQ(run.trouble, "");
            std::string expected;
            for (int i = 0; i < 100; ++i)
                expected += fmt::format("line {} before the crash\n", i);
            // The fault line goes to the journal where its socket exists.
            EXPECT_EQ(run.said, expected + (std::filesystem::exists(Logger::journalSocket) ? "" : c.said));
            EXPECT_TRUE(WIFSIGNALED(run.status)) << run.status;
            EXPECT_EQ(WIFSIGNALED(run.status) ? WTERMSIG(run.status) : -1, c.signal);
            if (dumps) {
                EXPECT_TRUE(WCOREDUMP(run.status));
            }
        }
}

// The writer's own thread crashing (a crash's signal sent to it: no fault can be made there) ends the process
// by that signal, without waiting for the thread that crashed to write what is queued.
TEST(LogWriter, ACrashOnTheWritersOwnThreadEndsTheProcessByItsSignal) {
    const auto run = runWithStandardErrorHeld(
        [] {
            for (const int signal : {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL})
                ::signal(signal, SIG_DFL);
            LogWriter::startForProcess();
        },
        [] {
            for (int i = 0; i < 100; ++i)
                writeStandardError("a line before the crash\n");
            DIR* threads = ::opendir("/proc/self/task");
            while (const dirent* entry = threads ? ::readdir(threads) : nullptr) {
                std::string name;
                std::getline(std::ifstream(fmt::format("/proc/self/task/{}/comm", entry->d_name)), name);
                if (name == "log")
                    ::syscall(SYS_tgkill, ::getpid(), std::atoi(entry->d_name), SIGSEGV);
            }
            for (;;)
                ::pause();
        });
    ASSERT_EQ(run.trouble, "");
    EXPECT_TRUE(WIFSIGNALED(run.status)) << run.status;
    EXPECT_EQ(WIFSIGNALED(run.status) ? WTERMSIG(run.status) : -1, SIGSEGV);
}

TEST(LogWriter, AForkedChildWritesAtOnce) {
    EXPECT_EQ(inChild([]() -> std::string {
                  int ends[2];
                  if (::pipe2(ends, O_CLOEXEC) != 0)
                      return "no pipe";
                  LogWriter writer({ends[1], "", 16 * 1024});
                  if (!writer.start())
                      return "no writer";
                  const pid_t child = ::fork();
                  if (child == 0) {
                      // No thread writes for it here: the line is written before the child ends.
                      writer.text("from the child\n");
                      ::_exit(0);
                  }
                  int status = 0;
                  ::waitpid(child, &status, 0);
                  const std::string text = readUntil(ends[0], "\n");
                  return text == "from the child\n" ? "" : "read: " + text;
              }),
              "");
}

} // namespace
