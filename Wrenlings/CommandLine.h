#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

namespace wrenlings::CommandLine {

// What a launch's arguments ask for, read before anything is opened: a launch that asks for the usage or
// the version, or that names an option the app does not know, touches no data folder, no display and no
// running copy.
struct Request {
    enum class Kind { run, usage, version, misuse };
    Kind kind = Kind::run;
    // The usage or the version for standard output; for a misuse, the lines for standard error.
    std::string text;
    // The arguments that are no options, in order: links for this copy or the running one. A plain word
    // is kept as it was given (the copy that reads it says it is no link).
    std::vector<std::string> links;
    // Qt's own -display and -platform, which the display check reads over DISPLAY and QT_QPA_PLATFORM.
    std::optional<std::string> display;
    std::optional<std::string> platform;
    // Qt's options that are handed to it as given, values included (the -session a session manager
    // restarts the app with).
    std::vector<std::string> toolkit;
};

// The exit status of a launch with an option the app does not know.
inline constexpr int misuseStatus = 2;

// The first argument that asks for the usage or the version, or that is an option the app does not know
// (or one without its value), decides; otherwise the launch runs. Qt's options are read in the spellings
// Qt reads (-display and --display, the value in the next argument), and "--" ends the options.
Request read(std::span<const char* const> arguments);

std::string usage();
std::string version();

} // namespace wrenlings::CommandLine
