/*
 * Tests EdgeDetectors, which compares each Snapshot with the one before it and reports a charger
 * being plugged in and a return from idle as SchedulerEvent values. The first snapshot only primes
 * the detector. The tests feed pairs and check what the second snapshot yields: a return needs at
 * least 900 s idle before and at most 120 s idle now.
 */
#include "WrenlingsCore/EdgeDetectors.h"

#include <gtest/gtest.h>

using namespace wrenlings;

namespace {

// Only plug state and idle seconds matter to the detector in these tests.
Snapshot reading(bool plugged, double idle) {
    Snapshot s;
    s.pluggedIn = plugged;
    s.idleSeconds = idle;
    return s;
}

} // namespace

TEST(EdgeDetectors, FirstSnapshotOnlyPrimes) {
    EdgeDetectors edges;
    // The return is reported in minutes of the previous idle time: 36000 s / 60 = 600.
    EXPECT_TRUE(edges.events(reading(true, 36000)).empty());
    // It was remembered: the next call compares with it.
    EXPECT_EQ(edges.events(reading(true, 0)), std::vector{SchedulerEvent::returnedFromIdle(600)});
}

// Unplugging yields nothing, and both events come out in a fixed order, charger first. The idle
// bounds are inclusive: 900 s before and 120 s now count, while 899.9 s or 120.1 s do not. 1670 s
// is reported as 1670 / 60 minutes.
TEST(EdgeDetectors, PairsOfSnapshots) {
    const struct {
        const char* name;
        Snapshot previous;
        Snapshot current;
        std::vector<SchedulerEvent> events;
    } cases[] = {
        {"plugged in", reading(false, 0), reading(true, 0), {SchedulerEvent::chargerConnected()}},
        {"unplugged", reading(true, 0), reading(false, 0), {}},
        {"plugged both times", reading(true, 0), reading(true, 0), {}},
        {"back at the bounds",
         reading(true, 900),
         reading(true, 120),
         {SchedulerEvent::returnedFromIdle(15.0)}},
        {"not away long enough", reading(true, 899.9), reading(true, 0), {}},
        {"not back yet", reading(true, 900), reading(true, 120.1), {}},
        {"half an hour", reading(true, 1800), reading(true, 0), {SchedulerEvent::returnedFromIdle(30.0)}},
        {"both in order",
         reading(false, 1670),
         reading(true, 5),
         {SchedulerEvent::chargerConnected(), SchedulerEvent::returnedFromIdle(1670 / 60.0)}},
    };
    for (const auto& c : cases) {
        EdgeDetectors edges;
        edges.events(c.previous);
        EXPECT_EQ(edges.events(c.current), c.events) << c.name;
    }
}

// 3600 → 300 s drops idle, but 300 s is still above 120 s, so nothing is reported. Then 300 → 0 s
// has a previous idle of only 300 s, below 900 s, so the hour away is never reported.
TEST(EdgeDetectors, ReturnSeenLateIsNeverReported) {
    EdgeDetectors edges;
    edges.events(reading(true, 3600));
    EXPECT_TRUE(edges.events(reading(true, 300)).empty());
    EXPECT_TRUE(edges.events(reading(true, 0)).empty());
}

// Identical snapshots hold no edge, so feeding the same one twice yields nothing.
TEST(EdgeDetectors, SameSnapshotTwice) {
    EdgeDetectors edges;
    const Snapshot s = reading(true, 1000);
    edges.events(s);
    EXPECT_TRUE(edges.events(s).empty());
}
