#include "WrenlingsUI/models/shell/ClockFormat.h"

#include <gtest/gtest.h>

#include <limits>

namespace wrenlings {
namespace {

TEST(ClockFormat, TwelveHourLabels) {
    const Calendar utc = Calendar::utc();
    const Date midnight = Date::fromUnix(1'700'006'400); // 2023-11-15 00:00 UTC
    struct Case {
        double seconds;
        const char* expected;
    };
    for (const Case& c : {Case{0, "12:00 AM"}, Case{5 * 60, "12:05 AM"}, Case{9 * 3600 + 5 * 60, "9:05 AM"},
                          Case{11 * 3600 + 59 * 60 + 59, "11:59 AM"}, Case{12 * 3600, "12:00 PM"},
                          Case{12 * 3600 + 30 * 60, "12:30 PM"}, Case{18 * 3600, "6:00 PM"},
                          Case{23 * 3600 + 59 * 60, "11:59 PM"}}) {
        EXPECT_EQ(ClockFormat::label(midnight.adding(c.seconds), utc), c.expected) << c.seconds;
    }
}

TEST(ClockFormat, FollowsTheCalendarsZone) {
    const auto berlin = Calendar::gregorian("Europe/Berlin");
    ASSERT_TRUE(berlin);
    EXPECT_EQ(ClockFormat::label(Date::fromUnix(1'700'006'400), *berlin), "1:00 AM");
}

TEST(ClockFormat, DateTheCalendarCannotPlaceStillGivesText) {
    EXPECT_EQ(ClockFormat::label(Date{std::numeric_limits<double>::quiet_NaN()}, Calendar::utc()),
              "12:00 AM");
}

TEST(ClockFormat, FractionalHours) {
    struct Case {
        double hour;
        const char* expected;
    };
    for (const Case& c : {Case{0, "12:00 AM"}, Case{12, "12:00 PM"}, Case{13.75, "1:45 PM"},
                          Case{23.999, "12:00 AM"}, Case{-0.5, "11:30 PM"}, Case{24, "12:00 AM"},
                          Case{7.5, "7:30 AM"}, Case{11.999, "12:00 PM"}, Case{48.25, "12:15 AM"}}) {
        EXPECT_EQ(ClockFormat::label(c.hour), c.expected) << c.hour;
    }
}

TEST(ClockFormat, WrapKeepsHoursInADay) {
    EXPECT_DOUBLE_EQ(ClockFormat::wrap(24), 0);
    EXPECT_DOUBLE_EQ(ClockFormat::wrap(-0.5), 23.5);
    EXPECT_DOUBLE_EQ(ClockFormat::wrap(23.5 + 0.5), 0);
    EXPECT_DOUBLE_EQ(ClockFormat::wrap(-24.5), 23.5);
    EXPECT_DOUBLE_EQ(ClockFormat::wrap(12.75), 12.75);
}

TEST(ClockFormat, HoursThatAreNotFiniteCountAsMidnight) {
    for (double h : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                     -std::numeric_limits<double>::infinity()}) {
        EXPECT_EQ(ClockFormat::wrap(h), 0);
        EXPECT_EQ(ClockFormat::label(h), "12:00 AM");
    }
}

} // namespace
} // namespace wrenlings
