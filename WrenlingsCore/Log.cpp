#include "WrenlingsCore/Log.h"

#include <fmt/format.h>
#include <systemd/sd-journal.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <utility>

namespace wrenlings {

std::string escapeControlCharacters(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7F) {
            switch (c) {
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                out += fmt::format("\\x{:02x}", c);
            }
            continue;
        }
        // C1 controls (U+0080-U+009F) and the line and paragraph separators end lines in some readers too.
        if (c == 0xC2 && i + 1 < text.size()) {
            const auto next = static_cast<unsigned char>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9F) {
                out += fmt::format("\\u{:04x}", next);
                ++i;
                continue;
            }
        }
        if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80) {
            const auto last = static_cast<unsigned char>(text[i + 2]);
            if (last == 0xA8 || last == 0xA9) {
                out += last == 0xA8 ? "\\u2028" : "\\u2029";
                i += 2;
                continue;
            }
        }
        out.push_back(static_cast<char>(c));
    }
    return out;
}

int Logger::priority(LogLevel level) {
    switch (level) {
    case LogLevel::error:
        return 3;
    case LogLevel::fault:
        return 2;
    case LogLevel::defaultLevel:
        break;
    }
    return 5;
}

namespace {

void writeStandardError(std::string_view line) {
    std::size_t done = 0;
    while (done < line.size()) {
        const ssize_t n = ::write(STDERR_FILENO, line.data() + done, line.size() - done);
        if (n > 0)
            done += static_cast<std::size_t>(n);
        else if (n < 0 && errno == EINTR)
            continue;
        else
            return;
    }
}

std::string_view levelName(LogLevel level) {
    switch (level) {
    case LogLevel::error:
        return "error";
    case LogLevel::fault:
        return "fault";
    case LogLevel::defaultLevel:
        break;
    }
    return "notice";
}

} // namespace

Logger::Sink Logger::systemSink() {
    static const bool journal = [] {
        std::error_code ec;
        return std::filesystem::exists(std::filesystem::path(journalSocket), ec);
    }();
    if (journal) {
        return [](LogLevel level, std::string_view category, std::string_view message) {
            const std::string text(message);
            const std::string cat(category);
            const int rc = sd_journal_send("MESSAGE=%s", text.c_str(), "PRIORITY=%i", priority(level),
                                           "SYSLOG_IDENTIFIER=%s", std::string(identifier).c_str(),
                                           "WRENLINGS_CATEGORY=%s", cat.c_str(), nullptr);
            if (rc < 0)
                writeStandardError(
                    fmt::format("{}[{}] {}: {}\n", identifier, category, levelName(level), message));
        };
    }
    return [](LogLevel level, std::string_view category, std::string_view message) {
        writeStandardError(fmt::format("{}[{}] {}: {}\n", identifier, category, levelName(level), message));
    };
}

Logger::Logger(std::string category) : Logger(std::move(category), systemSink()) {}

Logger::Logger(std::string category, Sink sink) : category_(std::move(category)), sink_(std::move(sink)) {}

void Logger::log(LogLevel level, std::string_view message) const {
    if (sink_)
        sink_(level, category_, escapeControlCharacters(message));
}

LogFunction Logger::function(LogLevel level) const {
    return [logger = *this, level](std::string_view line) { logger.log(level, line); };
}

} // namespace wrenlings
