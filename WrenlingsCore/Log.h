#pragma once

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

// Writes to the systemd journal (MESSAGE, PRIORITY 5/3/2, SYSLOG_IDENTIFIER "wrenlings", WRENLINGS_CATEGORY)
// when its socket exists, else one line to standard error. Never to standard output.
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
    // The default sink: journal or standard error, decided once per process.
    static Sink systemSink();

  private:
    std::string category_;
    Sink sink_;
};

} // namespace wrenlings
