#pragma once

// The command line of wrenlings-catalog-tool: parses the arguments, runs one command and reports. A
// failure is one line on `err` and status 1; bad usage is a line and the usage on `err` and status 2.

#include <chrono>
#include <filesystem>
#include <functional>
#include <ostream>
#include <span>
#include <string>

namespace wrenlings::catalogtool {

inline constexpr int exitSuccess = 0;
inline constexpr int exitFailure = 1;
inline constexpr int exitUsage = 2;

struct Environment {
    std::filesystem::path moments;                 // the moments catalog packs are checked against
    std::function<std::chrono::sys_seconds()> now; // the clock of a new index's "generated" date
};

// `arguments` excludes the program name. Never throws.
int run(std::span<const std::string> arguments, const Environment& environment, std::ostream& out,
        std::ostream& err);

// The full usage text.
std::string usage();

} // namespace wrenlings::catalogtool
