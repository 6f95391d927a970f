/*
 * Tests FrontmostAppTracker, which measures how long a distracting app has been in front.
 * activated starts or keeps a stretch, and observeIdle ends it once idle time passes two minutes.
 * reset zeroes the reading, and minutes reads the stretch length at a given time. Times come from
 * the at helper, so each expectation is plain arithmetic on minutes.
 */
#include "system/FrontmostAppTracker.h"

#include <gtest/gtest.h>

#include <limits>

using wrenlings::Date;
using wrenlings::FrontmostAppTracker;

namespace {

// 10:00:00 on some day, as seconds; only differences matter.
Date at(int hour, int minute, double second = 0) {
    // Plain seconds from an arbitrary zero; at(10, 12, 30) is 36000 + 720 + 30 = 36750.
    return Date{hour * 3600.0 + minute * 60.0 + second};
}

TEST(FrontmostAppTracker, CountsTheStretchOfADistractingApp) {
    FrontmostAppTracker tracker;
    tracker.activated("com.hnc.Discord", at(10, 0));
    // Five seconds idle is well under the limit, so the stretch from 10:00 runs on to 12.5
    // minutes.
    tracker.observeIdle(5, at(10, 12, 30));
    EXPECT_DOUBLE_EQ(tracker.minutes(at(10, 12, 30)), 12.5);
}

TEST(FrontmostAppTracker, ReactivationOfTheSameAppKeepsItsStretch) {
    FrontmostAppTracker tracker;
    tracker.activated("com.hnc.Discord", at(10, 0));
    // The second activation at 10:05 does not restart the stretch, so it still runs from 10:00.
    tracker.activated("com.hnc.Discord", at(10, 5));
    EXPECT_DOUBLE_EQ(tracker.minutes(at(10, 12, 30)), 12.5);
}

TEST(FrontmostAppTracker, SwitchingRestartsTheCount) {
    FrontmostAppTracker tracker;
    tracker.activated("com.hnc.Discord", at(10, 0));
    // Switching between two ids, both distracting, restarts the count at 10:10, which gives 2.5
    // minutes at 10:12:30.
    tracker.activated("discord", at(10, 10));
    EXPECT_DOUBLE_EQ(tracker.minutes(at(10, 12, 30)), 2.5);
    // A non-distracting app reads zero however long it stays in front.
    tracker.activated("org.gnome.TextEditor", at(10, 13));
    EXPECT_EQ(tracker.minutes(at(10, 20)), 0.0);
}

TEST(FrontmostAppTracker, AwayEndsTheStretchAndTheNextReadingStartsANewOne) {
    FrontmostAppTracker tracker;
    tracker.activated("steam", at(10, 0));
    // 121 s idle is over the two-minute limit, so the stretch ends at once.
    tracker.observeIdle(121, at(10, 5));
    EXPECT_EQ(tracker.minutes(at(10, 5)), 0.0);
    // The first reading under the limit starts a new stretch at 10:06, so three minutes later it
    // reads 3.
    tracker.observeIdle(3, at(10, 6));
    EXPECT_EQ(tracker.minutes(at(10, 6)), 0.0);
    EXPECT_DOUBLE_EQ(tracker.minutes(at(10, 9)), 3.0);
}

TEST(FrontmostAppTracker, ExactlyTwoMinutesIdleKeepsTheStretch) {
    FrontmostAppTracker tracker;
    tracker.activated("steam", at(10, 0));
    // Only idle time over 120 s ends a stretch; exactly 120 keeps the one from 10:00, reading 4
    // minutes.
    tracker.observeIdle(120, at(10, 4));
    EXPECT_DOUBLE_EQ(tracker.minutes(at(10, 4)), 4.0);
}

TEST(FrontmostAppTracker, ResetLastsUntilTheNextActivationOrReading) {
    FrontmostAppTracker tracker;
    tracker.activated("steam", at(10, 0));
    // reset leaves current as the app in front but zeroes the reading.
    tracker.reset();
    EXPECT_EQ(tracker.current, std::optional<std::string>{"steam"});
    EXPECT_EQ(tracker.minutes(at(10, 3)), 0.0);
    // The same app coming back after sleep starts a fresh stretch rather than being ignored.
    tracker.activated("steam", at(10, 4));
    EXPECT_DOUBLE_EQ(tracker.minutes(at(10, 5)), 1.0);

    tracker.reset();
    // An idle reading after reset restarts the stretch at 10:06, so 10:08 reads 2.
    tracker.observeIdle(0, at(10, 6));
    EXPECT_DOUBLE_EQ(tracker.minutes(at(10, 8)), 2.0);
}

TEST(FrontmostAppTracker, NoApplicationReadsZero) {
    FrontmostAppTracker tracker;
    tracker.activated("steam", at(10, 0));
    // nullopt means no app is in front, which ends the stretch; a default-constructed tracker also
    // reads zero.
    tracker.activated(std::nullopt, at(10, 1));
    EXPECT_EQ(tracker.minutes(at(10, 9)), 0.0);
    EXPECT_EQ(FrontmostAppTracker{}.minutes(at(10, 9)), 0.0);
}

TEST(FrontmostAppTracker, ClockSetBackOrUndefinedReadsZero) {
    FrontmostAppTracker tracker;
    tracker.activated("steam", at(10, 0));
    // A time before the stretch began, or NaN, reads zero rather than a negative or NaN count.
    EXPECT_EQ(tracker.minutes(at(9, 0)), 0.0);
    EXPECT_EQ(tracker.minutes(Date{std::numeric_limits<double>::quiet_NaN()}), 0.0);
}

TEST(FrontmostAppTracker, MatchingIsExactAndCaseSensitive) {
    struct Case {
        const char* id;
        bool distracting;
    };
    for (const auto& c :
         {Case{"com.hnc.Discord", true}, Case{"com.hnc.discord", false}, Case{"Discord", false},
          Case{"discord", true}, Case{"steam", true}, Case{"Steam", true}, Case{"STEAM", false},
          Case{"com.valvesoftware.Steam", true}, Case{"com.valvesoftware.steam", true},
          Case{"TelegramDesktop", true}, Case{"telegram-desktop", true}, Case{"", false},
          Case{"steam ", false}, Case{"org.telegram.desktop", true}}) {
        // Each id also goes through a tracker, so the list check and the minutes reading must
        // agree.
        EXPECT_EQ(FrontmostAppTracker::isDistracting(c.id), c.distracting) << c.id;
        FrontmostAppTracker tracker;
        tracker.activated(c.id, at(10, 0));
        EXPECT_EQ(tracker.minutes(at(10, 1)) > 0, c.distracting) << c.id;
    }
}

} // namespace
