/*
 * Tests a region list that answers whether a point falls in any of its frames, and a watcher that
 * decides whether the panel takes the mouse. The watcher maps the screen pointer into panel
 * coordinates, checks the point against the shared regions and sets stage hovering. It reads the
 * pointer, panel frame and stages through hooks that the fixture fills in, and reports each change
 * of its answer through onTakesMouse. It also reruns on its own whenever the shared regions
 * change. Frames marked as holding controls keep the mouse taken wherever the pointer is, and a
 * missing panel frame takes nothing.
 */
#include "WrenlingsUI/models/stage/PointerWatch.h"

#include "WrenlingsUI/models/stage/StageModel.h"
#include "support/ManualClock.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

namespace wrenlings {
namespace {

// One table row holds the frames to set, the probe point and whether contains must answer true;
// name becomes the test's suffix.
struct ContainsCase {
    const char* name;
    std::vector<Rect> rects;
    Point point;
    bool inside;
};

class ClickRegionsContainsTest : public testing::TestWithParam<ContainsCase> {};

// Frames are half-open: a point on the minimum x or y edge is inside, and one on x + width or y +
// height is outside.
TEST_P(ClickRegionsContainsTest, MinimumEdgesInMaximumEdgesOut) {
    ClickRegions regions;
    regions.set(GetParam().rects);
    EXPECT_EQ(regions.contains(GetParam().point), GetParam().inside);
}

// Spans x from 100 up to 240 and y from 10 up to 160. The watcher tests reuse it: panel point
// {114, 12} falls inside it and {114, 0} does not.
const Rect region{100, 10, 140, 150};

// In EmptyRect a width of 0 leaves no x inside. In NegativeSize, 50 minus 20 gives 30, and the
// test expects {40, 40}, between 30 and 50, to count as inside.
INSTANTIATE_TEST_SUITE_P(
    Edges, ClickRegionsContainsTest,
    testing::Values(ContainsCase{"NoRegions", {}, {120, 20}, false},
                    ContainsCase{"Middle", {region}, {170, 80}, true},
                    ContainsCase{"LeftEdge", {region}, {100, 80}, true},
                    ContainsCase{"TopEdge", {region}, {170, 10}, true},
                    ContainsCase{"TopLeftCorner", {region}, {100, 10}, true},
                    ContainsCase{"RightEdge", {region}, {240, 80}, false},
                    ContainsCase{"BottomEdge", {region}, {170, 160}, false},
                    ContainsCase{"AboveTheTop", {region}, {114, 0}, false},
                    ContainsCase{"EmptyRect", {Rect{10, 10, 0, 20}}, {10, 15}, false},
                    ContainsCase{"SecondOfTwo", {region, Rect{0, 200, 50, 50}}, {10, 210}, true},
                    ContainsCase{"NegativeSize", {Rect{50, 50, -20, -20}}, {40, 40}, true}),
    [](const auto& info) { return info.param.name; });

// onChange fires only when the stored list or the controls flag differs. Lists are compared in
// order, so {a, b} followed by {b, a} counts; the count reaches 3 because {a, b} was itself new.
TEST(ClickRegions, OnlyARealChangeIsStoredAndReported) {
    ClickRegions regions;
    int changes = 0;
    regions.onChange = [&] { ++changes; };
    const Rect a{0, 0, 10, 10};
    const Rect b{20, 0, 10, 10};

    regions.set({});
    EXPECT_EQ(changes, 0) << "empty to empty";
    regions.set({a});
    EXPECT_EQ(changes, 1) << "a region switched on";
    regions.set({a});
    EXPECT_EQ(changes, 1) << "the same frames";
    regions.set({a, b});
    regions.set({b, a});
    EXPECT_EQ(changes, 3) << "the same frames in another order count as a change";
    regions.set({b, Rect{0, 0, 10, 11}});
    EXPECT_EQ(changes, 4);
    EXPECT_EQ(regions.rects(), (std::vector<Rect>{b, Rect{0, 0, 10, 11}}));
    regions.set({b, Rect{0, 0, 10, 11}}, true);
    EXPECT_EQ(changes, 5) << "the same frames now holding controls";
    EXPECT_TRUE(regions.holdsControls());
    regions.set({b, Rect{0, 0, 10, 11}}, true);
    EXPECT_EQ(changes, 5);
}

// Each hook reads a fixture member, so a test steers the watch by assigning pointer or panel and
// then calling update. The stage list carries a null entry beside the real stage.
class PointerWatchTest : public testing::Test {
  protected:
    PointerWatchTest() {
        watch->pointer = [this] { return pointer; };
        watch->panelFrame = [this] { return panel; };
        watch->stages = [this] { return std::vector<StageModel*>{&stage, nullptr}; };
        watch->onTakesMouse = [this](bool takes) { told.push_back(takes); };
    }

    // The watch is built from this shared list, and the tests change regions through the same
    // pointer.
    std::shared_ptr<ClickRegions> regions = std::make_shared<ClickRegions>();
    std::unique_ptr<PointerWatch> watch = std::make_unique<PointerWatch>(regions);
    StageModel stage{std::make_shared<ManualClock>()};
    Point pointer{};
    // Screen rectangle at x 586 and y 612, 340 wide and 370 high; its top edge on screen is 612 +
    // 370 = 982.
    std::optional<Rect> panel = Rect{586, 612, 340, 370};
    std::vector<bool> told;
};

// Panel x is screen x minus 586. Panel y is measured down from the top at 982, so screen y 970
// gives 982 - 970 = 12, and the bottom-left corner {586, 612} maps to {0, 370}.
TEST_F(PointerWatchTest, ConvertsScreenPointsIntoThePanelSpace) {
    EXPECT_EQ(PointerWatch::toPanelSpace({700, 970}, *panel), (Point{114, 12}));
    EXPECT_EQ(PointerWatch::toPanelSpace({700, 982}, *panel), (Point{114, 0}));
    EXPECT_EQ(PointerWatch::toPanelSpace({586, 612}, *panel), (Point{0, 370}));
}

// update writes both the answer and the stage's hovering, but onTakesMouse hears only a changed
// answer.
TEST_F(PointerWatchTest, TakesTheMouseOverARegionAndTellsOnlyChanges) {
    regions->set({region});
    pointer = {700, 970};
    watch->update();
    EXPECT_TRUE(watch->takesMouse());
    EXPECT_TRUE(stage.hovering());
    watch->update();
    EXPECT_EQ(told, (std::vector<bool>{true})) << "an unchanged answer is not told again";

    pointer = {700, 982};
    watch->update();
    EXPECT_FALSE(watch->takesMouse()) << "y' = 0 lies above the region's top edge at 10";
    EXPECT_FALSE(stage.hovering());
    EXPECT_EQ(told, (std::vector<bool>{true, false}));
}

// There is no update call here: setting the regions alone makes the watch recompute from the
// current pointer.
TEST_F(PointerWatchTest, RegionChangesRunTheWatch) {
    pointer = {700, 970};
    regions->set({region});
    EXPECT_TRUE(watch->takesMouse());
    regions->set({});
    EXPECT_FALSE(watch->takesMouse());
    EXPECT_EQ(told, (std::vector<bool>{true, false}));
}

// Clearing the optional frame stands for a hidden panel; both the answer and hovering drop.
TEST_F(PointerWatchTest, HiddenPanelTakesNothing) {
    regions->set({region});
    pointer = {700, 970};
    watch->update();
    ASSERT_TRUE(watch->takesMouse());
    panel.reset();
    watch->update();
    EXPECT_FALSE(watch->takesMouse());
    EXPECT_FALSE(stage.hovering());
}

// A tap: the pointer left the panel (motion asked the watch), then warped back onto a button and clicked
// with no motion in between, so nothing asked the watch again. Shown buttons take that click.
TEST_F(PointerWatchTest, ShownControlsTakeTheMouseWhereverThePointerWent) {
    // Setting frames with controls reruns the watch at once, so both the take and hovering come
    // true without an update call.
    pointer = {700, 970};
    regions->set({region}, true);
    ASSERT_TRUE(watch->takesMouse());
    ASSERT_TRUE(stage.hovering());

    pointer = {100, 100};
    watch->update();
    EXPECT_TRUE(watch->takesMouse()) << "the pointer left, the buttons still take a tap";
    EXPECT_FALSE(stage.hovering()) << "hovering follows the pointer alone";
    EXPECT_EQ(told, (std::vector<bool>{true}));

    regions->set({region}, false);
    EXPECT_FALSE(watch->takesMouse()) << "frames without controls go back to following the pointer";
    regions->set({region}, true);
    EXPECT_TRUE(watch->takesMouse()) << "controls shown with the pointer away";
    regions->set({}, true);
    EXPECT_FALSE(watch->takesMouse()) << "no frames, nothing to take";
    regions->set({region}, true);
    panel.reset();
    watch->update();
    EXPECT_FALSE(watch->takesMouse()) << "a hidden panel takes nothing";
    // Each flip between taking and not taking is told once, six in all across the set calls and
    // the final update.
    EXPECT_EQ(told, (std::vector<bool>{true, false, true, false, true, false}));
}

// The first point maps to the panel's top-left {0, 0}. With no frames, no point is taken and
// nothing is told.
TEST_F(PointerWatchTest, NoRegionsNeverTakeTheMouse) {
    for (const Point p : {Point{586, 982}, Point{700, 970}, Point{900, 700}}) {
        pointer = p;
        watch->update();
    }
    EXPECT_TRUE(told.empty());
    EXPECT_FALSE(stage.hovering());
}

// The single stage change comes from the regions set; the two updates find hovering already true
// and write nothing.
TEST_F(PointerWatchTest, UnchangedHoveringIsNotWritten) {
    int changes = 0;
    const auto subscription = stage.subscribe([&](const StageChange&) { ++changes; });
    pointer = {700, 970};
    regions->set({region});
    watch->update();
    watch->update();
    EXPECT_EQ(changes, 1);
}

// Once the watch is destroyed, a change to the shared regions must not reach its hooks.
TEST_F(PointerWatchTest, ReleasedWatchIgnoresRegionChanges) {
    watch.reset();
    regions->set({region});
    EXPECT_TRUE(told.empty());
}

// Without assigned hooks the watch sees no panel frame, so even a frame covering 0 to 1000 is not
// taken.
TEST(PointerWatchDefaults, DefaultHooksSeeNoPanel) {
    auto regions = std::make_shared<ClickRegions>();
    PointerWatch watch(regions);
    regions->set({Rect{0, 0, 1000, 1000}});
    watch.update();
    EXPECT_FALSE(watch.takesMouse());
}

} // namespace
} // namespace wrenlings
