/*
 * Tests that CommandLine::read sorts an argument list into a usage, version, misuse or run
 * request. It checks the text printed for each of the first three kinds. For runs it checks that
 * links, the display and platform values and the toolkit's own options are separated. It also
 * checks that the usage names every option, link and environment variable the app reads.
 */
#include "Wrenlings/CommandLine.h"

#include "BuildInfo.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace wrenlings {
namespace {

using Kind = CommandLine::Request::Kind;

TEST(CommandLine, UsageVersionAndOptionsTheAppDoesNotKnowStartNothing) {
    const std::string usage = CommandLine::usage();
    // The expected version line comes from the build's short version and build number.
    const std::string version =
        std::string("Wrenlings ") + build::shortVersion + " (" + build::buildNumber + ")\n";
    const auto unknown = [](const std::string& shown) {
        return "Wrenlings does not know the option \"" + shown +
               "\".\nRun \"wrenlings --help\" for the options and the links it takes.\n";
    };
    const auto valueless = [](const std::string& shown) {
        return "Wrenlings: the option \"" + shown +
               "\" needs a value.\nRun \"wrenlings --help\" for the options and the links it takes.\n";
    };
    struct Case {
        std::vector<const char*> arguments;
        Kind kind;
        std::string text;
    };
    // The name is 301 characters, so its message shows the first 80 followed by "...".
    const std::string longName = "-" + std::string(300, 'x');
    // A link before an option does not stop the scan, and only the first deciding argument counts:
    // "--version" before "--help" gives the version.
    const Case cases[] = {
        {{"--help"}, Kind::usage, usage},
        {{"-h"}, Kind::usage, usage},
        {{"--version"}, Kind::version, version},
        {{"wrenlings://open", "--version"}, Kind::version, version},
        {{"--version", "--help"}, Kind::version, version},
        // The first argument that decides wins.
        {{"--help", "--bogus"}, Kind::usage, usage},
        {{"--bogus", "--help"}, Kind::misuse, unknown("--bogus")},
        {{"-v"}, Kind::misuse, unknown("-v")},
        {{"-hv"}, Kind::misuse, unknown("-hv")},
        {{"--HELP"}, Kind::misuse, unknown("--HELP")},
        {{"--help=x"}, Kind::misuse, unknown("--help=x")},
        {{"--version=1"}, Kind::misuse, unknown("--version=1")},
        {{"--helpful", "-help", "--Version"}, Kind::misuse, unknown("--helpful")},
        {{"wrenlings://add/melo", "-x"}, Kind::misuse, unknown("-x")},
        // Qt reads no other spelling of its options.
        {{"-display=:1"}, Kind::misuse, unknown("-display=:1")},
        {{"---platform", "xcb"}, Kind::misuse, unknown("---platform")},
        {{"-Display", ":1"}, Kind::misuse, unknown("-Display")},
        {{"-display"}, Kind::misuse, valueless("-display")},
        {{"--platform", ""}, Kind::misuse, valueless("--platform")},
        {{"wrenlings:", "-session"}, Kind::misuse, valueless("-session")},
        // What is named back on the terminal cannot move its cursor, and is cut when long.
        {{"--\x1b[2Jbogus"}, Kind::misuse, unknown("--\\x1b[2Jbogus")},
        {{longName.c_str()}, Kind::misuse, unknown(longName.substr(0, 80) + "...")},
    };
    for (const auto& c : cases) {
        // Each failure is traced by the case's first argument.
        SCOPED_TRACE(c.arguments.empty() ? "(none)" : c.arguments.front());
        const auto request = CommandLine::read(c.arguments);
        EXPECT_EQ(request.kind, c.kind);
        EXPECT_EQ(request.text, c.text);
    }
    // The usage names what the app reads, and the links it takes with where an id is found.
    for (const char* name :
         {"wrenlings://add/ID", "wrenlings:", "snooze", "pack.json", "crew.json", "-display", "-platform",
          "-session", "WRENLINGS_HOME", "WRENLINGS_SELFTEST", "WRENLINGS_CATALOG_URL", "DISPLAY",
          "QT_QPA_PLATFORM", "WAYLAND_DISPLAY", "--version"})
        EXPECT_NE(usage.find(name), std::string::npos) << name;
}

TEST(CommandLine, LinksWordsAndQtsOwnOptionsAreSortedForTheLaunch) {
    struct Case {
        std::vector<const char*> arguments;
        std::vector<std::string> links = {};
        std::optional<std::string> display = {};
        std::optional<std::string> platform = {};
        std::vector<std::string> toolkit = {};
    };
    // Fields left out of a case default to empty. A display or platform value is taken as given
    // even when it looks like an option, and a later platform replaces an earlier one. Both
    // spellings of the session option pass to the toolkit with their values.
    const Case cases[] = {
        {{}, {}, {}, {}, {}},
        {{"wrenlings://add/snooze", "WRENLINGS://Browse"}, {"wrenlings://add/snooze", "WRENLINGS://Browse"}},
        // Words that are neither option nor link are kept for the copy that reads them, as is a lone "-".
        {{"notes.txt", "-", "https://example.org"}, {"notes.txt", "-", "https://example.org"}},
        {{"-display", ":7", "wrenlings:"}, {"wrenlings:"}, ":7"},
        {{"--display", "not-a-display"}, {}, "not-a-display"},
        {{"-platform", "vnc", "--platform", "offscreen"}, {}, {}, "offscreen"},
        {{"-display", "-platform"}, {}, "-platform"},
        {{"--session", "10ab_12", "-session", "x"}, {}, {}, {}, {"--session", "10ab_12", "-session", "x"}},
        // After "--" everything is a link, options and help included: Qt never sees them either.
        {{"--", "-platform", "vnc", "--help"}, {"-platform", "vnc", "--help"}},
        {{"wrenlings:", "--", "--"}, {"wrenlings:", "--"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.empty() ? "(none)" : c.arguments.front());
        const auto request = CommandLine::read(c.arguments);
        EXPECT_EQ(request.kind, Kind::run);
        // A run request carries no text to print.
        EXPECT_EQ(request.text, "");
        EXPECT_EQ(request.links, c.links);
        EXPECT_EQ(request.display, c.display);
        EXPECT_EQ(request.platform, c.platform);
        EXPECT_EQ(request.toolkit, c.toolkit);
    }
}

} // namespace
} // namespace wrenlings
