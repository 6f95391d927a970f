/*
 * Checks HoverDwell, which tracks a stay inside a region. moved records when a stay begins and
 * clears it on leaving. shouldPeek returns true once per stay, only while inside and only after
 * the 0.3-second dwell has passed. Times are offsets from a fixed reference date, so each case
 * reads as seconds since entry.
 */
#include "WrenlingsUI/models/stage/HoverDwell.h"

#include <gtest/gtest.h>

namespace wrenlings {
namespace {

// Fixed starting date; at() offsets from it, so only the differences matter.
const Date t0{700'000'000};

Date at(double seconds) {
    return t0.adding(seconds);
}

TEST(HoverDwell, StartsOutside) {
    HoverDwell dwell;
    EXPECT_FALSE(dwell.enteredAt.has_value());
    EXPECT_FALSE(dwell.peeked);
    EXPECT_EQ(HoverDwell::dwell, 0.3);
}

// moved returns true only on the move that starts a stay. Later moves inside return false and
// leave enteredAt at the first time.
TEST(HoverDwell, FirstMoveInsideAsksForARecheckAndLaterOnesDoNot) {
    HoverDwell dwell;
    EXPECT_TRUE(dwell.moved(true, at(0)));
    EXPECT_FALSE(dwell.moved(true, at(0.1)));
    EXPECT_EQ(dwell.enteredAt, at(0)) << "the stay keeps its first time";
}

TEST(HoverDwell, MoveOutsideEndsTheStay) {
    HoverDwell dwell;
    dwell.moved(true, at(0));
    ASSERT_TRUE(dwell.shouldPeek(true, at(0.3)));
    EXPECT_FALSE(dwell.moved(false, at(0.4)));
    // Leaving clears both the entry time and the peeked flag, so the state equals a default-built
    // HoverDwell.
    EXPECT_EQ(dwell, HoverDwell{});
}

struct PeekCase {
    const char* name;
    bool inside;
    double after;
    bool peeks;
};

class HoverDwellPeekTest : public testing::TestWithParam<PeekCase> {};

// Every case enters at 0 and then asks once at c.after. When it peeks, peeked is set too.
TEST_P(HoverDwellPeekTest, PeeksOnlyInsideOnceTheDwellHasPassed) {
    const auto& c = GetParam();
    HoverDwell dwell;
    dwell.moved(true, at(0));
    EXPECT_EQ(dwell.shouldPeek(c.inside, at(c.after)), c.peeks);
    EXPECT_EQ(dwell.peeked, c.peeks);
    EXPECT_EQ(dwell.enteredAt, at(0)) << "shouldPeek never ends the stay";
}

// 0.299 still peeks but 0.2985 does not, so a dwell a hair short of 0.3 is tolerated. A time
// before entry never peeks.
INSTANTIATE_TEST_SUITE_P(Dwell, HoverDwellPeekTest,
                         testing::Values(PeekCase{"TooEarly", true, 0.2, false},
                                         PeekCase{"JustShort", true, 0.2985, false},
                                         PeekCase{"AtTheToleratedDwell", true, 0.299, true},
                                         PeekCase{"AtTheDwell", true, 0.3, true},
                                         PeekCase{"Later", true, 5, true},
                                         PeekCase{"OutsideAfterTheDwell", false, 0.5, false},
                                         PeekCase{"ClockWentBack", true, -1, false}),
                         [](const auto& info) { return info.param.name; });

TEST(HoverDwell, OnePeekPerStayAndANewStayPeeksAgain) {
    HoverDwell dwell;
    dwell.moved(true, at(0));
    EXPECT_TRUE(dwell.shouldPeek(true, at(0.3)));
    EXPECT_FALSE(dwell.shouldPeek(true, at(2)));

    dwell.moved(false, at(3));
    EXPECT_TRUE(dwell.moved(true, at(4)));
    // The second stay counts from its own entry at 4: 0.2 seconds is too early, 0.299 is enough,
    // and the earlier peek does not block it.
    EXPECT_FALSE(dwell.shouldPeek(true, at(4.2)));
    EXPECT_TRUE(dwell.shouldPeek(true, at(4.299)));
}

TEST(HoverDwell, NoPeekWithoutAStay) {
    HoverDwell dwell;
    // Without an entry time no dwell can be measured, so there is no peek however late.
    EXPECT_FALSE(dwell.shouldPeek(true, at(10)));
    EXPECT_FALSE(dwell.peeked);
}

} // namespace
} // namespace wrenlings
