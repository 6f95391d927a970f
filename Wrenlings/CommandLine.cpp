/*
 * Turns the program's arguments into a `Request`. A request is either links plus the display,
 * platform and Qt session options, or an early answer: usage, version, or misuse with its message.
 * Reading stops at the first early answer. The helpers format the misuse text and the quoted
 * arguments it names.
 */
#include "Wrenlings/CommandLine.h"

#include "BuildInfo.h"
#include "WrenlingsCore/Log.h"

#include <fmt/format.h>

#include <string_view>

namespace wrenlings::CommandLine {

namespace {

// An argument as it is named back on a terminal: control characters escaped, a long one cut.
std::string quoted(std::string_view argument) {
    // An argument longer than 80 characters is cut to its first 80 and ends in `..."`. The
    // escaping happens after the cut, so escapes can make the shown text longer than 80.
    constexpr std::size_t longest = 80;
    const bool cut = argument.size() > longest;
    return "\"" + escapeControlCharacters(argument.substr(0, longest)) + (cut ? "...\"" : "\"");
}

Request misuse(std::string line) {
    Request request;
    request.kind = Request::Kind::misuse;
    // Every misuse message ends with a pointer to `--help`.
    request.text = std::move(line) + "\nRun \"wrenlings --help\" for the options and the links it takes.\n";
    return request;
}

Request answer(Request::Kind kind, std::string text) {
    Request request;
    request.kind = kind;
    request.text = std::move(text);
    return request;
}

} // namespace

Request read(std::span<const char* const> arguments) {
    Request request;
    // After `--` this stays false, so every later argument is a link, even `--help`.
    bool options = true;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        // Null entries in the span are skipped.
        if (arguments[i] == nullptr)
            continue;
        const std::string_view text(arguments[i]);
        // A lone "-" is no option: it is kept as a word.
        if (!options || text.size() < 2 || text.front() != '-') {
            request.links.emplace_back(text);
            continue;
        }
        if (text == "--") {
            options = false;
            continue;
        }
        // Help and version return at once without reading further. `--help --bogus` gives the
        // usage, not a misuse.
        if (text == "--help" || text == "-h")
            return answer(Request::Kind::usage, usage());
        if (text == "--version")
            return answer(Request::Kind::version, version());
        // Qt takes its options with one dash or two.
        const std::string_view name = text.substr(text.starts_with("--") ? 2 : 1);
        if (name != "display" && name != "platform" && name != "session")
            return misuse(fmt::format("Wrenlings does not know the option {}.", quoted(text)));
        // The value is the next argument, whatever it looks like. `-display -platform` sets the
        // display to `-platform`, and a missing or empty value is a misuse.
        const char* value = i + 1 < arguments.size() ? arguments[i + 1] : nullptr;
        if (value == nullptr || *value == '\0')
            return misuse(fmt::format("Wrenlings: the option {} needs a value.", quoted(text)));
        // This skips the value just consumed.
        ++i;
        if (name == "display")
            request.display = value;
        else if (name == "platform")
            request.platform = value;
        else
            request.toolkit.insert(request.toolkit.end(), {std::string(text), std::string(value)});
    }
    // When no early answer was returned, the request carries the links and options gathered so
    // far.
    return request;
}

// This is the text returned for `--help` and `-h`.
std::string usage() {
    return "Usage: wrenlings [LINK ...]\n"
           "       wrenlings --help | --version\n"
           "\n"
           "A small crew that lives in the tray and at the top of the screen. One copy runs per data\n"
           "folder: a later launch hands its links to the running copy, or without any asks it to show\n"
           "itself.\n"
           "\n"
           "Links:\n"
           "  wrenlings://add/ID     opens Browse on the character with that id, to add it to the crew\n"
           "                         (once setup is done, when it is not yet)\n"
           "  wrenlings:...          any other wrenlings: link opens Browse (wrenlings://browse)\n"
           "  A character's id is not always its name (Boo's id is snooze). Every character has a folder\n"
           "  named by its id, with the id in its pack.json (\"id\", beside \"name\"): the built-in ones in\n"
           "  the Packs folder of the app's resources (the package puts them in\n"
           "  /usr/share/wrenlings/Wrenlings_WrenlingsData.bundle/Resources/Packs), those added from\n"
           "  Browse in Packs in the data folder. crew.json in the data folder names the crew by id.\n"
           "\n"
           "Options:\n"
           "  -h, --help             prints this and ends\n"
           "  --version              prints the version and ends\n"
           "  -display DISPLAY       the X11 display to run on, over DISPLAY\n"
           "  -platform NAME         read as QT_QPA_PLATFORM is, over it\n"
           "  --                     what follows is links, not options\n"
           "  Qt's -session ID (with which a session manager restarts the app) is taken as well; any\n"
           "  other option ends the launch with status 2.\n"
           "\n"
           "Environment:\n"
           "  WRENLINGS_HOME         the data folder (default $XDG_DATA_HOME/Wrenlings, else\n"
           "                         ~/.local/share/Wrenlings)\n"
           "  WRENLINGS_SELFTEST     1 or fixture: the headless scheduler self-test; catalog: the\n"
           "                         catalog self-test; each prints a one-line JSON report\n"
           "  WRENLINGS_CATALOG_URL  another base address of the catalog (a loopback address, or the\n"
           "                         catalog host over HTTPS)\n"
           "  DISPLAY                the X11 display the app runs on (XWayland on a Wayland desktop)\n"
           "  QT_QPA_PLATFORM        the app runs on X11 whatever this names, but for the headless\n"
           "                         offscreen and minimal (for tests)\n"
           "  WAYLAND_DISPLAY        the Wayland compositor asked for idle time and native windows\n";
}

std::string version() {
    // The version line joins the build's short version with its build number in parentheses.
    return fmt::format("Wrenlings {} ({})\n", build::shortVersion, build::buildNumber);
}

} // namespace wrenlings::CommandLine
