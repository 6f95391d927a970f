#pragma once

#include <optional>
#include <span>
#include <string>

namespace wrenlings::CommandLine {

// The text `--help` (or `-h`) and `--version` print, when an argument asks for one; the first such
// argument wins. Such a launch prints it and ends: it touches no data folder and no display.
std::optional<std::string> immediateAnswer(std::span<const char* const> arguments);

std::string usage();
std::string version();

} // namespace wrenlings::CommandLine
