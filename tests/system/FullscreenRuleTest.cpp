/*
 * Tests FullscreenRule. covers decides whether the frontmost application has a window filling a
 * display, and onDisplay decides which display a window belongs to from the outputs it is reported
 * on or, failing those, from its frame. For covers, a window counts only if it belongs to the
 * given owner, sits on layer 0, has bounds, has alpha above zero and spans the display within a
 * one-point margin.
 */
#include "system/FullscreenRule.h"

#include <gtest/gtest.h>

#include <vector>

using wrenlings::ScreenRect;
using wrenlings::WindowInfo;
using wrenlings::WindowPlace;
namespace FullscreenRule = wrenlings::FullscreenRule;
using wrenlings::FullscreenRule::covers;

namespace {

// Rectangles are x, y, width, height; every covers case below compares against this one.
const ScreenRect display{0, 0, 1512, 982};
constexpr std::int32_t front = 42;

struct CoverCase {
    const char* name;
    std::vector<WindowInfo> windows;
    bool expected;
};

class Cover : public ::testing::TestWithParam<CoverCase> {};

TEST_P(Cover, DecidesFullScreen) {
    // WindowInfo fields are owner, layer, bounds and alpha, and a missing alpha counts as visible.
    // A gap of one point on each edge still covers and two points does not, as WithinOnePoint and
    // TwoPointsShort show; alpha 0 fails while 0.01 passes.
    EXPECT_EQ(covers(GetParam().windows, front, display), GetParam().expected);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Cases, Cover, ::testing::Values(
    CoverCase{"NoWindows", {}, false},
    CoverCase{"WithinOnePoint", {{front, 0, ScreenRect{1, 1, 1510, 980}, std::nullopt}}, true},
    CoverCase{"TwoPointsShort", {{front, 0, ScreenRect{2, 2, 1508, 978}, std::nullopt}}, false},
    CoverCase{"Exact", {{front, 0, ScreenRect{0, 0, 1512, 982}, 1.0}}, true},
    CoverCase{"Larger", {{front, 0, ScreenRect{-10, -10, 2000, 2000}, 1.0}}, true},
    CoverCase{"AlphaZero", {{front, 0, ScreenRect{0, 0, 1512, 982}, 0.0}}, false},
    CoverCase{"AlphaSmall", {{front, 0, ScreenRect{0, 0, 1512, 982}, 0.01}}, true},
    CoverCase{"OtherLayer", {{front, 3, ScreenRect{0, 0, 1512, 982}, 1.0}}, false},
    CoverCase{"NoLayer", {{front, std::nullopt, ScreenRect{0, 0, 1512, 982}, 1.0}}, false},
    CoverCase{"NoBounds", {{front, 0, std::nullopt, 1.0}}, false},
    CoverCase{"OtherApplication", {{7, 0, ScreenRect{0, 0, 1512, 982}, 1.0}}, false},
    CoverCase{"SecondWindowCovers", {{front, 0, ScreenRect{0, 0, 300, 200}, 1.0},
                                     {front, 0, ScreenRect{0, 0, 1512, 982}, std::nullopt}}, true},
    CoverCase{"OffsetByOneColumn", {{front, 0, ScreenRect{2, 0, 1512, 982}, 1.0}}, false}
), [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST(FullscreenRule, SecondDisplayBoundsAreRespected) {
    const ScreenRect second{1512, 0, 1920, 1080};
    const std::vector<WindowInfo> onFirst{{front, 0, display, 1.0}};
    const std::vector<WindowInfo> onSecond{{front, 0, second, 1.0}};
    // A window exactly filling the first display does not cover the second, which starts at x
    // 1512.
    EXPECT_FALSE(covers(onFirst, front, second));
    EXPECT_TRUE(covers(onSecond, front, second));
}

// The island's display as XWayland names it, and a second monitor to its right.
TEST(FullscreenRule, ANativeWindowIsOnTheDisplayItsCompositorPutsItOn) {
    const ScreenRect left{0, 0, 1280, 720};
    const ScreenRect right{1280, 0, 1920, 1080};
    using Output = WindowPlace::Output;
    struct Case {
        const char* name;
        WindowPlace place;
        bool onLeft;
        bool onRight;
    };
    // Each case checks the same placement against both monitors: XWAYLAND0 is the left one at the
    // origin and XWAYLAND1 the one beside it.
    const Case cases[] = {
        {"not told", {}, true, true},
        {"an output where the monitor is", {{Output{"HEADLESS-1", left}}, std::nullopt}, true, false},
        {"an output by its name alone: XWayland may not name its monitors so",
         {{Output{"XWAYLAND1", std::nullopt}}, std::nullopt},
         true,
         true},
        {"on both outputs", {{Output{"a", left}, Output{"b", right}}, std::nullopt}, true, true},
        {"an output within a point",
         {{Output{"", ScreenRect{0.5, 0, 1280, 720.5}}}, std::nullopt},
         true,
         false},
        {"an output that is part of the monitor",
         {{Output{"", ScreenRect{0, 0, 640, 720}}}, std::nullopt},
         false,
         false},
        {"a frame covering the right monitor", {{}, right}, false, true},
        {"a frame mostly on the left", {{}, ScreenRect{600, 0, 1000, 700}}, true, false},
        {"a frame's centre on the shared edge", {{}, ScreenRect{1180, 0, 200, 100}}, false, true},
        {"a frame off every monitor", {{}, ScreenRect{-5000, 0, 100, 100}}, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // With outputs given, an output whose rectangle matches a monitor within a point places
        // the window there, and a half-size output matches neither. An output without a rectangle
        // rules out neither monitor, even though its name matches only the right one. With only a
        // frame, its centre decides: 600 + 1000/2 = 1100 lies on the left, and 1180 + 200/2 =
        // 1280, the shared edge, goes to the right.
        EXPECT_EQ(FullscreenRule::onDisplay(c.place, "XWAYLAND0", left), c.onLeft);
        EXPECT_EQ(FullscreenRule::onDisplay(c.place, "XWAYLAND1", right), c.onRight);
    }
}

} // namespace
