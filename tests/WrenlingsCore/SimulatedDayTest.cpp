/*
 * Runs a scripted day through SimulatedDay and checks how often it reads the script and which
 * visits come out. The fixture pairs a Scheduler, built from a small catalog and a one-pack crew,
 * with a DayScript whose idle and lid callbacks count their calls. This lets tests see which
 * inputs are read at each instant. The AcceptanceDay tests pin the fixed day: its zone, its idle,
 * mic, lid and battery curves, its crew and settings, and the edge events the detectors raise from
 * the snapshots a run makes.
 */
#include "WrenlingsCore/SimulatedDay.h"
#include "WrenlingsCore/Calendar.h"
#include "WrenlingsCore/EdgeDetectors.h"

#include <gtest/gtest.h>

using namespace wrenlings;

namespace {

Catalog dayCatalog() {
    Catalog c;
    c.universal["hello"] = MomentDef{"Hello", "about", Rule{}};
    c.universal["welcome_back"] = MomentDef{"Welcome back", "about", Rule{}};
    Rule water;
    water.everyActiveMinutes = 45;
    // Water repeats every 45 active minutes; hello and welcome_back have empty rules.
    c.themes["water"] = ThemeDef{"Water", "about", {{"water", MomentDef{"Water", "about", water}}}};
    return c;
}

Pack dayPack() {
    Pack p;
    p.id = "wave";
    p.theme = "water";
    // Each moment gets four lines so that a change of seed has lines to choose between, which
    // RepeatableAndSeedOnlyChangesLines needs.
    for (const char* m : {"hello", "welcome_back", "water"}) {
        for (int i = 0; i < 4; ++i) {
            p.lines[m].push_back(Line{std::string(m) + " " + std::to_string(i), Expression::happy});
        }
    }
    return p;
}

struct SimulatedDayFixture : ::testing::Test {
    Scheduler scheduler{dayCatalog(), {{"wave", dayPack()}}};
    Crew crew;
    Settings settings;
    Calendar calendar = Calendar::utc();
    int lidCalls = 0;
    int idleCalls = 0;

    SimulatedDayFixture() {
        // Settings defaults onboarded to false, so every test of the fixture switches it on.
        crew.set("wave", "water");
        settings.onboarded = true;
    }

    DayScript script(Date start, Date end) {
        DayScript s;
        s.start = start;
        s.end = end;
        // These counters let tests tell how many instants were sampled and at which ones the lid
        // check stopped the rest of the reads.
        s.idleSeconds = [this](Date) {
            ++idleCalls;
            return 5.0;
        };
        s.micInUse = [](Date) { return false; };
        s.battery = [](Date) { return BatteryReading{std::nullopt, true}; };
        s.lidClosed = [this](Date) {
            ++lidCalls;
            return false;
        };
        return s;
    }
};

const Date start = Date::fromUnix(1792486800); // Tuesday 20 October 2026, 09:00 UTC

} // namespace

TEST_F(SimulatedDayFixture, InstantsTicked) {
    const struct {
        double endOffset;
        int instants;
    } cases[] = {{-1, 0}, {0, 1}, {45, 2}, {60, 3}, {3600, 121}};
    for (const auto& c : cases) {
        lidCalls = 0;
        SimulatedDay::run(scheduler, crew, settings, script(start, start.adding(c.endOffset)), calendar, 1);
        EXPECT_EQ(lidCalls, c.instants) << c.endOffset;
    }
}

TEST_F(SimulatedDayFixture, ClosedLidAsksNothingElse) {
    DayScript s = script(start, start.adding(300));
    // At 30-second ticks, 300 seconds hold 11 instants. The lid is closed at 0, 30, 60, 90 and
    // 120, so idle is read only at the 6 open instants from 150 on.
    s.lidClosed = [](Date t) { return t.secondsSince(start) < 150; };
    SimulatedDay::run(scheduler, crew, settings, s, calendar, 1);
    EXPECT_EQ(idleCalls, 6);
}

TEST_F(SimulatedDayFixture, GapsCompareWithTheLastOpenInstant) {
    // Away until the lid closes, back when it opens: the return is reported across the gap.
    DayScript s = script(start, start.adding(7200));
    // Idle grows from 1000 seconds until the lid closes at 1800 and reads 5 once the lid opens at
    // 3600.
    s.idleSeconds = [](Date t) {
        return t.secondsSince(start) < 1800 ? 1000.0 + t.secondsSince(start) : 5.0;
    };
    s.lidClosed = [](Date t) { return t.secondsSince(start) >= 1800 && t.secondsSince(start) < 3600; };
    // The reading at 3600 is compared with the last open one at 1770, not with anything inside the
    // gap. The drop from long idle to 5 seconds therefore counts as a return, and the first visit
    // is hello.
    const auto visits = SimulatedDay::run(scheduler, crew, settings, s, calendar, 1);
    ASSERT_FALSE(visits.empty());
    EXPECT_EQ(visits[0].visit.momentID, "hello");
    EXPECT_EQ(visits[0].time, start.adding(3600));
}

TEST_F(SimulatedDayFixture, RepeatableAndSeedOnlyChangesLines) {
    const DayScript s = script(start, start.adding(8 * 3600));
    const auto a = SimulatedDay::run(scheduler, crew, settings, s, calendar, 11);
    const auto b = SimulatedDay::run(scheduler, crew, settings, s, calendar, 11);
    const auto c = SimulatedDay::run(scheduler, crew, settings, s, calendar, 12);
    // The same seed gives identical visits. A different seed keeps every time and moment and
    // changes only which line is chosen, and over eight hours at least one line must differ.
    EXPECT_EQ(a, b);
    ASSERT_EQ(a.size(), c.size());
    bool linesDiffer = false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        EXPECT_EQ(a[i].time, c[i].time);
        EXPECT_EQ(a[i].visit.momentID, c[i].visit.momentID);
        linesDiffer = linesDiffer || a[i].visit.line != c[i].visit.line;
    }
    EXPECT_TRUE(linesDiffer);
}

TEST(AcceptanceDay, DateAndBounds) {
    EXPECT_EQ(AcceptanceDay::calendar().zoneName(), "Asia/Kolkata");
    EXPECT_EQ(AcceptanceDay::at(8, 30, 0), Date{814158000});
    EXPECT_EQ(AcceptanceDay::at(23, 59, 0), Date{814213740});
    EXPECT_EQ(AcceptanceDay::calendar().components(AcceptanceDay::at(12, 0, 0)).weekday, 3);
    const Date from = AcceptanceDay::at(11, 0, 0);
    const Date to = AcceptanceDay::at(11, 45, 0);
    EXPECT_TRUE(AcceptanceDay::within(from, from, to));
    // The range is half-open: from is inside it and to is outside.
    EXPECT_FALSE(AcceptanceDay::within(to, from, to));
}

TEST(AcceptanceDay, Script) {
    const DayScript s = AcceptanceDay::script();
    using AcceptanceDay::at;
    // The idle reading at 8:54:30 is the 1670 seconds that EdgeEventsOfTheDay reports as the
    // return at 8:55; the same holds for the 2570 before 13:50.
    EXPECT_EQ(s.idleSeconds(at(8, 54, 30)), 1670);
    EXPECT_EQ(s.idleSeconds(at(8, 55, 0)), 5);
    EXPECT_EQ(s.idleSeconds(at(13, 10, 0)), 200);
    EXPECT_EQ(s.idleSeconds(at(13, 49, 30)), 2570);
    EXPECT_TRUE(s.micInUse(at(11, 0, 0)));
    EXPECT_FALSE(s.micInUse(at(11, 45, 0)));
    EXPECT_TRUE(s.lidClosed(at(18, 0, 0)));
    EXPECT_FALSE(s.lidClosed(at(21, 30, 0)));

    // The battery falls to exactly 20 at 15:48 and keeps falling past the moment it is plugged in
    // at 16:08; by 21:30 it reads full.
    const auto before = s.battery(at(16, 7, 30));
    EXPECT_NEAR(*before.level, 16.438, 0.01);
    EXPECT_FALSE(before.plugged);
    const auto plugged = s.battery(at(16, 8, 0));
    EXPECT_NEAR(*plugged.level, 16.347, 0.01);
    EXPECT_TRUE(plugged.plugged);
    EXPECT_EQ(s.battery(at(21, 30, 0)), (BatteryReading{100.0, true}));
    EXPECT_EQ(*s.battery(at(8, 30, 0)).level, 100.0);
    EXPECT_NEAR(*s.battery(at(15, 48, 0)).level, 20.0, 1e-9);
}

TEST(AcceptanceDay, CrewAndSettings) {
    const Crew crew = AcceptanceDay::bundledCrew();
    EXPECT_EQ(crew.order, (std::vector<std::string>{"meals", "posture", "sleep", "care"}));
    EXPECT_EQ(crew.members.at("posture"), "sir-pounce");
    EXPECT_EQ(crew.host, "mirchi");
    // The argument is lunch's meal time in hours; bedtime and budget stay at their defaults.
    const Settings s = AcceptanceDay::settings(13.5);
    EXPECT_EQ(s.timing.bedtime, 23.0);
    EXPECT_EQ(s.timing.mealTimes, (std::map<std::string, double>{{"lunch", 13.5}}));
    EXPECT_EQ(s.budget, VisitBudget::normal);
    EXPECT_TRUE(s.onboarded);
}

TEST(AcceptanceDay, EdgeEventsOfTheDay) {
    // The same snapshots the run makes, through the same detectors.
    const DayScript s = AcceptanceDay::script();
    EdgeDetectors edges;
    std::vector<std::pair<Date, SchedulerEvent>> seen;
    int ticks = 0;
    int instants = 0;
    // This mirrors the run's loop. A closed lid skips the instant before any other input is read,
    // so the detectors see only open instants.
    for (Date t = s.start; t <= s.end; t = t.adding(SimulatedDay::tickInterval)) {
        ++instants;
        if (s.lidClosed(t)) {
            continue;
        }
        ++ticks;
        Snapshot snap = Snapshot::at(t, AcceptanceDay::calendar());
        snap.idleSeconds = s.idleSeconds(t);
        const auto b = s.battery(t);
        snap.battery = b.level;
        snap.pluggedIn = b.plugged;
        for (const auto& e : edges.events(snap)) {
            seen.emplace_back(t, e);
        }
    }
    // At 30-second ticks, 1859 instants span 8:30 to 23:59 inclusive; the 420 closed instants (3.5
    // hours) are skipped, leaving 1439 ticks.
    EXPECT_EQ(instants, 1859);
    EXPECT_EQ(ticks, 1439);
    using AcceptanceDay::at;
    ASSERT_EQ(seen.size(), 3u);
    // A return from idle carries the idle time in minutes, taken from the last open reading before
    // the drop.
    EXPECT_EQ(seen[0], std::pair(at(8, 55, 0), SchedulerEvent::returnedFromIdle(1670 / 60.0)));
    EXPECT_EQ(seen[1], std::pair(at(13, 50, 0), SchedulerEvent::returnedFromIdle(2570 / 60.0)));
    EXPECT_EQ(seen[2], std::pair(at(16, 8, 0), SchedulerEvent::chargerConnected()));
}
