/*
 * Checks how NotchGeometry picks a screen and places a notch rectangle and a panel on it, and how
 * NotchLayout sizes panels and its hover area. A built-in screen with a top safe-area inset counts
 * as having a hardware notch, and the first such screen in list order wins. Its notch is the gap
 * between its two auxiliary menu-bar areas, or else a centred 185-wide rectangle. Otherwise the
 * main screen, or failing that the first screen, gets a drawn island. Rect y grows upward, so a
 * screen's top edge is its maxY and the notch hangs down from it.
 */
#include "WrenlingsUI/models/stage/NotchGeometry.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace wrenlings {

// Defined in wrenlings next to Rect and NotchLayout, so GoogleTest finds them by
// argument-dependent lookup and failures print coordinates.
void PrintTo(const Rect& r, std::ostream* os) {
    *os << "(" << r.x << ", " << r.y << ", " << r.width << ", " << r.height << ")";
}

void PrintTo(const NotchLayout& l, std::ostream* os) {
    *os << "{screen " << l.screenID << ", notch ";
    PrintTo(l.notch, os);
    *os << ", panel ";
    PrintTo(l.panel, os);
    *os << (l.hasHardwareNotch ? ", hardware}" : ", drawn}");
}

namespace {

// The reference screen: a 1512 x 982 built-in display with a camera housing between two menu-bar strips.
ScreenInfo notchedScreen(std::uint32_t id = 1) {
    // Fields in order: id, frame, top safe-area inset, left and right auxiliary areas, built-in,
    // main. The gap between the areas runs from x 662 to 850.
    return ScreenInfo{id,   Rect{0, 0, 1512, 982}, 32, Rect{0, 950, 662, 32}, Rect{850, 950, 662, 32}, true,
                      false};
}

ScreenInfo plainScreen(std::uint32_t id, Rect frame, bool isMain) {
    return ScreenInfo{id, frame, 0, std::nullopt, std::nullopt, false, isMain};
}

struct LayoutCase {
    std::string name;
    std::vector<ScreenInfo> screens;
    NotchLayout expected;
};

class LayoutTest : public testing::TestWithParam<LayoutCase> {};

TEST_P(LayoutTest, PlacesTheNotchAndThePanel) {
    const auto& c = GetParam();
    const auto layout = NotchGeometry::layout(c.screens);
    ASSERT_TRUE(layout.has_value());
    EXPECT_EQ(*layout, c.expected);
}

std::vector<LayoutCase> layoutCases() {
    std::vector<LayoutCase> cases;
    // The notch spans the gap (x 662, width 188) and drops 32 from the top at 982 to y 950. The
    // 340 x 370 panel centres on x 756, giving 586, and hangs from the top down to 612.
    cases.push_back({"NotchFromAuxiliaryAreas",
                     {notchedScreen()},
                     {1, Rect{662, 950, 188, 32}, Rect{586, 612, 340, 370}, true}});
    {
        auto s = notchedScreen();
        s.auxLeft.reset();
        s.auxRight.reset();
        // Without both auxiliary areas, the 185-wide notch centres on 756: 756 - 92.5 = 663.5.
        cases.push_back({"NotchWithoutAuxiliaryAreasIsCentred",
                         {s},
                         {1, Rect{663.5, 950, 185, 32}, Rect{586, 612, 340, 370}, true}});
    }
    {
        auto s = notchedScreen();
        s.auxRight.reset();
        cases.push_back({"OneAuxiliaryAreaIsNotEnough",
                         {s},
                         {1, Rect{663.5, 950, 185, 32}, Rect{586, 612, 340, 370}, true}});
    }
    {
        auto s = notchedScreen();
        s.auxLeft = Rect{0, 950, 756, 32};
        s.auxRight = Rect{756, 950, 756, 32};
        // Areas that meet at 756 leave no gap, so the centred fallback is used.
        cases.push_back({"AuxiliaryAreasAsWideAsTheScreenFallBack",
                         {s},
                         {1, Rect{663.5, 950, 185, 32}, Rect{586, 612, 340, 370}, true}});
    }
    {
        auto s = notchedScreen();
        s.safeAreaTop = 38;
        // A 38 inset makes the notch 38 tall, starting at 982 - 38 = 944.
        cases.push_back({"NotchHeightIsTheSafeAreaInset",
                         {s},
                         {1, Rect{662, 944, 188, 38}, Rect{586, 612, 340, 370}, true}});
    }
    {
        auto builtIn = notchedScreen(7);
        builtIn.frame = Rect{1920, 0, 1512, 982};
        builtIn.auxLeft = Rect{1920, 950, 662, 32};
        builtIn.auxRight = Rect{2770, 950, 662, 32};
        // The notched built-in screen wins even though screen 3 is main; its gap starts at 1920 +
        // 662 = 2582.
        cases.push_back({"NotchedBuiltInWinsOverThePrimaryScreen",
                         {plainScreen(3, Rect{0, 0, 1920, 1080}, true), builtIn},
                         {7, Rect{2582, 950, 188, 32}, Rect{2506, 612, 340, 370}, true}});
    }
    {
        auto builtIn = notchedScreen(7);
        builtIn.safeAreaTop = 0;
        // With no inset the built-in screen counts as plain, so the main screen wins. Its centre,
        // 1512 + 960 = 2472, puts the island at 2379.5, and its top at 1080 puts the notch at y
        // 1048.
        cases.push_back({"BuiltInWithoutInsetGetsNoNotch",
                         {builtIn, plainScreen(3, Rect{1512, 0, 1920, 1080}, true)},
                         {3, Rect{2379.5, 1048, 185, 32}, Rect{2302, 710, 340, 370}, false}});
    }
    {
        auto external = notchedScreen(9);
        external.isBuiltIn = false;
        // An inset on a non-built-in screen is ignored. Screen 2 is main, with centre 960 and
        // island at 867.5.
        cases.push_back({"InsetOnAnExternalScreenIsNoNotch",
                         {plainScreen(2, Rect{0, 0, 1920, 1080}, true), external},
                         {2, Rect{867.5, 1048, 185, 32}, Rect{790, 710, 340, 370}, false}});
    }
    {
        auto second = notchedScreen(5);
        second.frame = Rect{1512, 0, 1512, 982};
        second.auxLeft.reset();
        // Both screens are notched built-ins; screen 4 comes first and wins.
        cases.push_back({"FirstNotchedBuiltInInListOrderWins",
                         {notchedScreen(4), second},
                         {4, Rect{662, 950, 188, 32}, Rect{586, 612, 340, 370}, true}});
    }
    // Neither screen is main, so screen 11 is used: centre 500 and top 800 put the panel at 330,
    // 430.
    cases.push_back(
        {"NoMainScreenUsesTheFirst",
         {plainScreen(11, Rect{0, 0, 1000, 800}, false), plainScreen(12, Rect{1000, 0, 800, 600}, false)},
         {11, Rect{407.5, 768, 185, 32}, Rect{330, 430, 340, 370}, false}});
    // Screen 12 is main though listed second. Centre 400 and top 600 give island 307.5 and panel
    // 230, 230.
    cases.push_back(
        {"MainScreenIsNotTheFirstInTheList",
         {plainScreen(11, Rect{-1000, 0, 1000, 800}, false), plainScreen(12, Rect{0, 0, 800, 600}, true)},
         {12, Rect{307.5, 568, 185, 32}, Rect{230, 230, 340, 370}, false}});
    // A plain main screen of the notched size gets the same centred island but no hardware flag.
    cases.push_back({"LinuxPrimaryScreen",
                     {plainScreen(1, Rect{0, 0, 1512, 982}, true)},
                     {1, Rect{663.5, 950, 185, 32}, Rect{586, 612, 340, 370}, false}});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Placement, LayoutTest, testing::ValuesIn(layoutCases()),
                         [](const auto& info) { return info.param.name; });

TEST(NotchGeometry, EmptyScreenListHasNoLayout) {
    // An empty list has no screen to place on, so there is no layout.
    EXPECT_FALSE(NotchGeometry::layout(std::vector<ScreenInfo>{}).has_value());
}

TEST(NotchGeometry, DrawnIslandSize) {
    EXPECT_EQ(NotchGeometry::drawnIsland, (Size{185, 32}));
}

TEST(NotchLayout, PanelOfSizeHangsFromTheNotchTop) {
    const NotchLayout layout{1, Rect{662, 950, 188, 32}, {}, true};
    // Panels centre on the notch centre 756 and hang from its top at 982, so 360 x 760 lands at
    // 576, 222.
    EXPECT_EQ(layout.panelOfSize(Size{360, 760}), (Rect{576, 222, 360, 760}));
    EXPECT_EQ(layout.panelOfSize(Size{340, 370}), (Rect{586, 612, 340, 370}));
}

TEST(NotchLayout, HoverRectGrowsSidewaysAndDownKeepingTheTop) {
    const NotchLayout layout{1, Rect{662, 950, 188, 32}, {}, true};
    const Rect hover = layout.hoverRect();
    // The notch grows 8 on each side and 4 downward: 662 - 8 = 654, 188 + 16 = 204, 950 - 4 = 946,
    // 32 + 4 = 36.
    EXPECT_EQ(hover, (Rect{654, 946, 204, 36}));
    EXPECT_EQ(hover.maxY(), layout.notch.maxY());
}

} // namespace
} // namespace wrenlings
