/*
 * Reads short text attributes and parses integers from them. readInteger chains the two, so a
 * missing file and a malformed value both read as absent.
 */
#include "system/SysfsText.h"

#include "WrenlingsCore/DecimalInteger.h"

#include <fstream>

namespace wrenlings::sysfs {

std::optional<std::string> readLine(const std::filesystem::path& file) {
    std::ifstream in(file);
    if (!in) {
        return std::nullopt;
    }
    // Sysfs attributes are short; a cap keeps a wrong root from reading a huge file.
    std::string line;
    char c = 0;
    // A longer line is cut at 4096 characters rather than rejected. A file without a line break
    // still yields what was read, so an empty file gives an empty string.
    while (line.size() < 4096 && in.get(c) && c != '\n') {
        line.push_back(c);
    }
    // Only `bad` counts as failure, because reaching end of file sets the fail bit on an ordinary
    // read.
    if (in.bad()) {
        return std::nullopt;
    }
    return line;
}

std::optional<std::int64_t> parseInteger(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && blank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && blank(text.back())) {
        text.remove_suffix(1);
    }
    return parseDecimalInteger(text);
}

std::optional<std::int64_t> readInteger(const std::filesystem::path& file) {
    const auto line = readLine(file);
    return line ? parseInteger(*line) : std::nullopt;
}

} // namespace wrenlings::sysfs
