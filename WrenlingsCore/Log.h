#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <string_view>

namespace wrenlings {

// A component's log seam: it receives one line per message.
using LogFunction = std::function<void(std::string_view)>;

enum class LogLevel { defaultLevel, error, fault };

// Escapes control characters (C0, DEL, C1 and the line and paragraph separators) so one message stays one
// line: "\n" becomes "\\n", ESC "\\x1b", and so on. Valid text is otherwise untouched.
std::string escapeControlCharacters(std::string_view text);

// Lines written at once to a descriptor the app did not open and may not block on, where the process's
// `LogWriter` does not write them for it (before it starts, after it finished, in a forked child): standard
// error may be a pipe that nobody reads or whose reader has gone, a stopped terminal, a socket. A line that
// cannot be written at once is dropped and counted, and the count is said once writing works again. The flags
// of the inherited descriptor are never changed: its open file is shared with whoever started the app (a
// shell's terminal set non-blocking breaks that shell). Every write is async-signal-safe.
class StandardError {
  public:
    constexpr explicit StandardError(int fd) noexcept : fd_(fd) {}

    // Decides how to write without blocking: a pipe, FIFO or terminal gets an open file of its own
    // (/proc/self/fd/N opened O_NONBLOCK; never a pseudo-terminal's controlling side, where that open makes a
    // new one), a socket is sent to with MSG_DONTWAIT, a regular file is appended to as before; otherwise, or
    // where that open fails, a pipe is written only while poll says there is room, and a terminal not at all.
    // Until then, the last is used. Once, before other threads write.
    void open() noexcept;
    // Closes the open file of its own (a test's streams come and go; the process's stays).
    void close() noexcept;

    // Writes the whole line (with its newline) at once, or drops it. Never blocks, never raises SIGPIPE.
    bool write(std::string_view line) noexcept;
    std::size_t dropped() const noexcept { return dropped_.load(); }

    // The process's standard error, as every line of the app meets it.
    static StandardError& ofProcess() noexcept;

  private:
    enum class Way { pollFirst, ownFile, socket, regularFile };
    // Bytes written from the front of the text, up to all of them.
    std::size_t writeSome(std::string_view text) noexcept;

    int fd_;
    std::atomic<Way> way_{Way::pollFirst};
    std::atomic<int> own_{-1};
    std::atomic<std::size_t> dropped_{0};
    // A line was cut short: what follows starts on a line of its own.
    std::atomic<bool> cut_{false};
};

// Text (with its newline) for the process's standard error, through `LogWriter::ofProcess()`. Never blocks.
void writeStandardError(std::string_view line) noexcept;

// Writes to the systemd journal (MESSAGE, PRIORITY 5/3/2, SYSLOG_IDENTIFIER "wrenlings", WRENLINGS_CATEGORY)
// when its socket exists, else one line to standard error, through `LogWriter::ofProcess()`: never blocks.
// Never to standard output.
class Logger {
  public:
    static constexpr std::string_view identifier = "wrenlings";
    static constexpr std::string_view journalSocket = "/run/systemd/journal/socket";

    // The line as it will be written, for a test or a replacement sink.
    using Sink = std::function<void(LogLevel, std::string_view category, std::string_view escapedMessage)>;

    explicit Logger(std::string category);
    Logger(std::string category, Sink sink);

    const std::string& category() const { return category_; }

    void log(LogLevel level, std::string_view message) const;
    void notice(std::string_view message) const { log(LogLevel::defaultLevel, message); }
    void error(std::string_view message) const { log(LogLevel::error, message); }
    void fault(std::string_view message) const { log(LogLevel::fault, message); }

    // A log closure writing each line at the given level.
    LogFunction function(LogLevel level = LogLevel::error) const;

    // The journal priority of a level: 5, 3 or 2.
    static int priority(LogLevel level);
    // The default sink: the process's `LogWriter`.
    static Sink systemSink();

  private:
    std::string category_;
    Sink sink_;
};

} // namespace wrenlings
