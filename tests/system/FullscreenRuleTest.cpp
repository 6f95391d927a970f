#include "system/FullscreenRule.h"

#include <gtest/gtest.h>

#include <vector>

using wrenlings::ScreenRect;
using wrenlings::WindowInfo;
using wrenlings::FullscreenRule::covers;

namespace {

const ScreenRect display{0, 0, 1512, 982};
constexpr std::int32_t front = 42;

struct CoverCase {
    const char* name;
    std::vector<WindowInfo> windows;
    bool expected;
};

class Cover : public ::testing::TestWithParam<CoverCase> {};

TEST_P(Cover, DecidesFullScreen) {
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
    EXPECT_FALSE(covers(onFirst, front, second));
    EXPECT_TRUE(covers(onSecond, front, second));
}

} // namespace
