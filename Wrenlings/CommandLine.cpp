#include "Wrenlings/CommandLine.h"

#include "BuildInfo.h"

#include <fmt/format.h>

#include <string_view>

namespace wrenlings::CommandLine {

std::optional<std::string> immediateAnswer(std::span<const char* const> arguments) {
    for (const char* argument : arguments) {
        if (argument == nullptr)
            continue;
        const std::string_view text(argument);
        if (text == "--help" || text == "-h")
            return usage();
        if (text == "--version")
            return version();
    }
    return std::nullopt;
}

std::string usage() {
    return "Usage: wrenlings [wrenlings:LINK ...]\n"
           "       wrenlings --help | --version\n"
           "\n"
           "A small crew that lives in the tray and at the top of the screen. One copy runs per data\n"
           "folder: a later launch hands its wrenlings: links to the running copy, or asks it to show\n"
           "itself.\n"
           "\n"
           "Environment:\n"
           "  WRENLINGS_HOME         the data folder (default $XDG_DATA_HOME/Wrenlings, else\n"
           "                         ~/.local/share/Wrenlings)\n"
           "  WRENLINGS_SELFTEST     1 or fixture: the headless scheduler self-test; catalog: the\n"
           "                         catalog self-test; each prints a one-line JSON report\n"
           "  WRENLINGS_CATALOG_URL  another base address of the catalog (a loopback address, or the\n"
           "                         catalog host over HTTPS)\n"
           "  DISPLAY                the X11 display the app runs on (XWayland on a Wayland desktop)\n"
           "  WAYLAND_DISPLAY        the Wayland compositor asked for idle time and native windows\n";
}

std::string version() {
    return fmt::format("Wrenlings {} ({})\n", build::shortVersion, build::buildNumber);
}

} // namespace wrenlings::CommandLine
