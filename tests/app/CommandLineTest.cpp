#include "Wrenlings/CommandLine.h"

#include "BuildInfo.h"

#include <gtest/gtest.h>

#include <vector>

namespace wrenlings {
namespace {

TEST(CommandLine, HelpAndVersionAreAnsweredWhereverTheyStand) {
    const std::string usage = CommandLine::usage();
    const std::string version =
        std::string("Wrenlings ") + build::shortVersion + " (" + build::buildNumber + ")\n";
    struct Case {
        std::vector<const char*> arguments;
        std::optional<std::string> answer;
    };
    const Case cases[] = {
        {{}, std::nullopt},
        {{"wrenlings://open"}, std::nullopt},
        {{"--help"}, usage},
        {{"-h"}, usage},
        {{"--version"}, version},
        {{"wrenlings://open", "--version"}, version},
        {{"--version", "--help"}, version},
        {{"--helpful", "-help", "--Version"}, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CommandLine::immediateAnswer(c.arguments), c.answer)
            << (c.arguments.empty() ? "(none)" : c.arguments.back());
    }
    // The usage names what the app reads.
    for (const char* name : {"wrenlings:", "WRENLINGS_HOME", "WRENLINGS_SELFTEST", "WRENLINGS_CATALOG_URL",
                             "DISPLAY", "WAYLAND_DISPLAY", "--version"})
        EXPECT_NE(usage.find(name), std::string::npos) << name;
}

} // namespace
} // namespace wrenlings
