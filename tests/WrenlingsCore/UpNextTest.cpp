/*
 * Checks upNext, which picks one moment to announce across every theme in the crew. It chooses a
 * moment open now, with its closing time, or else one opening later today, with its start, or else
 * a repeating moment, with its interval. The fixture builds the catalog and crew together through
 * theme(), which labels each moment "label " plus its id so that expected values can be built from
 * ids alone. Each call is evaluated against a UTC calendar and a SchedulerState the test can edit.
 */
#include "WrenlingsCore/UpNext.h"
#include "WrenlingsCore/Calendar.h"

#include <gtest/gtest.h>

using namespace wrenlings;

namespace {

// Tuesday 20 October 2026, 00:00 UTC.
constexpr double dayStartUnix = 1792454400;

// Hours may be fractional and the offset moves whole days, so at(12.5) is half past noon of the
// base day and at(10, 4) is four days later.
Date at(double hour, int dayOffset = 0) {
    return Date::fromUnix(dayStartUnix + dayOffset * 86400.0 + hour * 3600.0);
}

Rule hours(double start, double end) {
    Rule r;
    r.hours = std::vector<double>{start, end};
    return r;
}

Rule every(double minutes) {
    Rule r;
    r.everyActiveMinutes = minutes;
    return r;
}

struct UpNextFixture : ::testing::Test {
    Calendar calendar = Calendar::utc();
    Catalog catalog;
    Crew crew;
    Settings settings;
    SchedulerState state;

    void theme(const std::string& id, const std::string& pack, std::map<std::string, Rule> moments) {
        ThemeDef def{id, "about", {}};
        for (auto& [momentID, rule] : moments) {
            def.moments[momentID] = MomentDef{"label " + momentID, "about", rule};
        }
        catalog.themes[id] = def;
        crew.set(pack, id);
    }

    UpNext next(Date now) const { return upNext(catalog, crew, settings, state, now, calendar); }
};

// These build expected values whose labels match the ones theme() gives.
UpNext openNow(const std::string& moment, const std::string& pack, Date until) {
    return {UpNext::OpenNow{"label " + moment, pack, until}};
}
UpNext later(const std::string& moment, const std::string& pack, Date when) {
    return {UpNext::Later{"label " + moment, pack, when}};
}
UpNext repeating(const std::string& moment, const std::string& pack, std::int64_t minutes) {
    return {UpNext::Repeating{"label " + moment, pack, minutes}};
}
const UpNext nothing{};

} // namespace

TEST_F(UpNextFixture, EmptyCrewOrUnknownThemes) {
    EXPECT_EQ(next(at(10)), nothing);
    crew.set("chef", "meals");
    // A crew member whose theme is missing from the catalog gives nothing rather than an error.
    EXPECT_EQ(next(at(10)), nothing);
    EXPECT_FALSE(nothing.packID());
}

TEST_F(UpNextFixture, LunchAroundTheUsersMealTime) {
    theme("meals", "chef", {{"lunch", hours(11, 14)}});
    settings.timing.mealTimes = {{"lunch", 12.5}};
    // The meal time narrows the window to an hour either side of it: 12.5 gives 11.5 to 13.5
    // inside the rule's 11 to 14. At 10 it opens later at 11.5, and at 14 it has closed.
    EXPECT_EQ(next(at(10)), later("lunch", "chef", at(11.5)));
    EXPECT_EQ(next(at(12)), openNow("lunch", "chef", at(13.5)));
    EXPECT_EQ(next(at(12)).packID(), "chef");
    EXPECT_EQ(next(at(14)), nothing);

    // Once lunch has fired, it is not announced again within the same window.
    state.fires.markFired("lunch", at(12 + 10 / 60.0), 0, 0, 0, calendar);
    EXPECT_EQ(next(at(12.5)), nothing);
}

TEST_F(UpNextFixture, PreferenceAndTieBreaks) {
    theme("a", "p1", {{"opens_soon", hours(10 + 5 / 60.0, 12)}, {"open", hours(9, 13.5)}});
    // A moment open now wins over one that opens later.
    EXPECT_EQ(next(at(10)), openNow("open", "p1", at(13.5)));

    theme("b", "p2", {{"closes_first", hours(9, 13)}, {"walk", every(30)}});
    // Among open moments, the one closing first wins: 13 beats 13.5.
    EXPECT_EQ(next(at(10)), openNow("closes_first", "p2", at(13)));

    theme("c", "p3", {{"another", hours(8, 13)}});
    // Equal closing times go to the smaller moment id: "another" sorts before "closes_first".
    EXPECT_EQ(next(at(10)), openNow("another", "p3", at(13))); // same minute: smaller id

    EXPECT_EQ(next(at(9.99, 0)).is<UpNext::OpenNow>(), true);
    // Only the repeating moment is left in the evening.
    EXPECT_EQ(next(at(20)), repeating("walk", "p2", 30));
}

TEST_F(UpNextFixture, RepeatingChoice) {
    theme("posture", "p1", {{"sit_up", every(45)}, {"stretch", every(30)}});
    theme("water", "p2", {{"drink", every(30)}});
    // Between repeating moments the shorter interval wins. The tie between stretch and drink at 30
    // minutes goes to stretch, so the moment id is not what breaks it here.
    EXPECT_EQ(next(at(10)), repeating("stretch", "p1", 30));

    // The interval is reported in whole minutes, so 29.5 shows as 30 and the choice stays the
    // same.
    catalog.themes["posture"].moments["stretch"].rule = every(29.5);
    EXPECT_EQ(next(at(10)), repeating("stretch", "p1", 30));
}

TEST_F(UpNextFixture, RepeatingKinds) {
    Rule continuous;
    continuous.continuousActiveMinutes = 50;
    Rule distracting;
    distracting.distractingAppMinutes = 10;
    Rule officeHours = every(20);
    officeHours.hours = std::vector<double>{9, 17};
    theme("posture", "p1", {{"break", continuous}, {"doomscroll", distracting}, {"office", officeHours}});
    // At 20 the office rule is outside its 9 to 17 hours and break is chosen; at 10 the 20-minute
    // office rule wins over the 50-minute break.
    EXPECT_EQ(next(at(20)), repeating("break", "p1", 50));
    EXPECT_EQ(next(at(10)), repeating("office", "p1", 20));
}

TEST_F(UpNextFixture, WeekdayMomentsAreNotAnnouncedAtWeekends) {
    Rule standup = hours(16, 17);
    standup.days = "weekdays";
    theme("work", "p1", {{"standup", standup}});
    EXPECT_EQ(next(at(10)), later("standup", "p1", at(16)));
    // With days set to weekdays, the moment is left out on Saturday and Sunday rather than moved
    // to the next weekday.
    EXPECT_EQ(next(at(10, 4)), nothing); // Saturday
    EXPECT_EQ(next(at(10, 5)), nothing); // Sunday
}

TEST_F(UpNextFixture, UnpredictableMomentsAreNeverAnnounced) {
    Rule battery = hours(0, 24);
    battery.battery = Rule::Battery{20, false};
    Rule uptime = hours(0, 24);
    uptime.uptimeDays = 3;
    Rule disk = hours(0, 24);
    disk.diskFreePercentBelow = 10;
    Rule meeting = hours(0, 24);
    meeting.calendarStartsInMinutes = std::vector<double>{0, 10};
    Rule dated = hours(0, 24);
    dated.date = "2026-10-20";
    Rule within = hours(0, 24);
    within.withinMinutesOf = std::map<std::string, double>{};
    Rule triggered = hours(0, 24);
    triggered.trigger = "poke";
    theme("tech", "p1",
          {{"a", battery},
           {"b", uptime},
           {"c", disk},
           {"d", meeting},
           {"e", dated},
           {"f", within},
           {"g", triggered}});
    // Any one of these conditions keeps a moment out, even with a window spanning the whole day.
    EXPECT_EQ(next(at(10)), nothing);
}

TEST_F(UpNextFixture, ActivityConditionsAreNotTested) {
    Rule afterWork = hours(9, 17);
    afterWork.afterActiveMinutes = 120;
    afterWork.idleMinutes = 5;
    theme("care", "p1", {{"check_in", afterWork}});
    // Activity and idle conditions are not checked, so the moment shows as open until its window's
    // end.
    EXPECT_EQ(next(at(10)), openNow("check_in", "p1", at(17)));
}

TEST_F(UpNextFixture, OnceADayAcrossMidnight) {
    Rule late = hours(22, 2);
    late.once = "day";
    theme("sleep", "snooze", {{"wind_down", late}});

    // The window runs from 22 to 2. A fire at 23.5 the evening before falls inside that window, so
    // at 1 nothing is shown. A fire at 21 falls before the window opened, so at 1 the moment is
    // still open until 2. In both cases it comes back later at 22.
    state.fires.markFired("wind_down", at(23.5, -1), 0, 0, 0, calendar);
    EXPECT_EQ(next(at(1)), nothing);
    EXPECT_EQ(next(at(15)), later("wind_down", "snooze", at(22)));

    state = SchedulerState{};
    state.fires.markFired("wind_down", at(21, -1), 0, 0, 0, calendar);
    EXPECT_EQ(next(at(1)), openNow("wind_down", "snooze", at(2)));
    EXPECT_EQ(next(at(15)), later("wind_down", "snooze", at(22)));
}

TEST_F(UpNextFixture, ClosingTimeRoundsToTheMinute) {
    theme("eyes", "p1", {{"look_away", hours(9, 10.99)}});
    // A closing hour of 10.99 is 10:59.4, which is shown as 10:59, rounded down to the minute.
    EXPECT_EQ(next(at(9.5)), openNow("look_away", "p1", at(10 + 59 / 60.0)));
}

TEST_F(UpNextFixture, AfterBedtimeStartInsideTheHourWindow) {
    Rule veryLate = hours(0, 5);
    veryLate.afterBedtimeMinutes = std::vector<double>{120, 719};
    theme("sleep", "snooze", {{"night_owl", veryLate}});
    // With the default bedtime of 23, the after-bedtime range starts 120 minutes later at 1, which
    // cuts the 0 to 5 window. At 0.5 the moment therefore opens later at 1, and at 20 nothing is
    // announced.
    EXPECT_EQ(next(at(0.5)), later("night_owl", "snooze", at(1)));
    EXPECT_EQ(next(at(20)), nothing);
}
