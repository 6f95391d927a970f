/*
 * Checks FireLog, which keeps for each name only its latest fire: the time, an active total, a
 * stretch ID, a discharge cycle, and the day and week keys worked out in the calendar passed to
 * markFired. firedThisPeriod, activeSinceLastFire, firedInStretch and lastFired all answer from
 * that one stored fire. Each test builds its log by calling markFired or FireLog::fromJson, and
 * then asks questions of it. The JSON form of the log holds the same fields under "fires", keyed
 * by name.
 */
#include "WrenlingsCore/FireLog.h"

#include "WrenlingsCore/Calendar.h"

#include <date/date.h>
#include <gtest/gtest.h>

using namespace wrenlings;

namespace {

// Turns UTC calendar fields into a Date by taking the whole seconds of that day since the epoch
// and adding the hour and minute. For example, utc(1970, 1, 2, 1) gives 86400 + 3600 = 90000.
Date utc(int y, unsigned m, unsigned d, int h = 0, int mi = 0) {
    const auto day = date::sys_days{date::year{y} / date::month{m} / date::day{d}};
    return Date::fromUnix(
        static_cast<double>(day.time_since_epoch() / std::chrono::seconds{1} + h * 3600 + mi * 60));
}

// A name that was never marked counts in no period and lies in no stretch, and activeSinceLastFire
// hands back the whole active amount it is given.
TEST(FireLog, NeverFired) {
    const FireLog log;
    const auto calendar = Calendar::utc();
    for (const char* period : {"day", "week", "discharge"})
        EXPECT_FALSE(log.firedThisPeriod("water", period, utc(2024, 3, 5), 0, calendar)) << period;
    EXPECT_EQ(log.activeSinceLastFire("water", 42.5), 42.5);
    EXPECT_FALSE(log.firedInStretch("water", 0));
    EXPECT_EQ(log.lastFired("water"), std::nullopt);
}

// In markFired the arguments after the date are the active total, the stretch ID and the discharge
// cycle. The cases fire at cycle 3. "day" and "week" compare calendar keys, and weeks start on
// Monday. A fire dated up to two days after the question still counts, but three days does not.
// "discharge" counts any fire in the same cycle, however old, and any other period name counts
// nothing.
TEST(FireLog, Periods) {
    struct Case {
        const char* name;
        Date firedAt;
        Date askedAt;
        const char* period;
        std::int64_t cycleNow;
        bool expected;
    } const cases[] = {
        // 2024-03-06 is a Wednesday, 2024-03-10 a Sunday, 2024-03-11 a Monday.
        {"same day", utc(2024, 3, 6, 9), utc(2024, 3, 6, 20), "day", 0, true},
        {"23:59 then 00:01", utc(2024, 3, 6, 23, 59), utc(2024, 3, 7, 0, 1), "day", 0, false},
        {"23:59 then 00:01, week", utc(2024, 3, 6, 23, 59), utc(2024, 3, 7, 0, 1), "week", 0, true},
        {"Sunday then Monday", utc(2024, 3, 10, 23, 59), utc(2024, 3, 11, 0, 1), "week", 0, false},
        {"Monday then Sunday", utc(2024, 3, 4, 0, 1), utc(2024, 3, 10, 23, 59), "week", 0, true},
        {"fire one day ahead", utc(2024, 3, 7, 9), utc(2024, 3, 6, 9), "day", 0, true},
        {"fire two days ahead", utc(2024, 3, 8, 9), utc(2024, 3, 6, 9), "day", 0, true},
        {"fire three days ahead", utc(2024, 3, 9, 9), utc(2024, 3, 6, 9), "day", 0, false},
        {"next week's fire two days ahead", utc(2024, 3, 11, 9), utc(2024, 3, 9, 9), "week", 0, true},
        {"next week's fire three days ahead", utc(2024, 3, 11, 9), utc(2024, 3, 8, 9), "week", 0, false},
        {"last week's fire", utc(2024, 3, 1, 9), utc(2024, 3, 6, 9), "week", 0, false},
        {"same cycle, long ago", utc(2020, 1, 1), utc(2024, 3, 6), "discharge", 3, true},
        {"cycle grew", utc(2024, 3, 6, 9), utc(2024, 3, 6, 9), "discharge", 4, false},
        {"unknown period", utc(2024, 3, 6, 9), utc(2024, 3, 6, 9), "month", 3, false},
        {"empty period", utc(2024, 3, 6, 9), utc(2024, 3, 6, 9), "", 3, false},
    };
    const auto calendar = Calendar::utc();
    for (const auto& c : cases) {
        // A fresh log for each case, so a fire from one case cannot answer the next.
        FireLog log;
        log.markFired("water", c.firedAt, 10, 2, 3, calendar);
        EXPECT_EQ(log.firedThisPeriod("water", c.period, c.askedAt, c.cycleNow, calendar), c.expected)
            << c.name;
    }
}

// A second fire under the same name replaces the first, and other names are left alone.
// activeSinceLastFire subtracts the stored total and stops at zero: 45 − 30 = 15, while 25 − 30
// gives 0.
TEST(FireLog, MarkingKeepsTheLatestFireOfEachMoment) {
    const auto calendar = Calendar::utc();
    FireLog log;
    log.markFired("battery_low", utc(2024, 3, 6, 9), 10, 1, 0, calendar);
    log.markFired("battery_critical", utc(2024, 3, 6, 10), 20, 1, 0, calendar);
    log.markFired("battery_critical", utc(2024, 3, 6, 11), 30, 2, 0, calendar);
    EXPECT_EQ(log.lastFired("battery_low"), utc(2024, 3, 6, 9));
    EXPECT_EQ(log.lastFired("battery_critical"), utc(2024, 3, 6, 11));
    EXPECT_TRUE(log.firedInStretch("battery_critical", 2));
    EXPECT_FALSE(log.firedInStretch("battery_critical", 1));
    EXPECT_EQ(log.activeSinceLastFire("battery_critical", 45), 15);
    EXPECT_EQ(log.activeSinceLastFire("battery_critical", 25), 0);
}

// The keys are fixed when the fire is marked. 20:00 UTC on Sunday 2024-12-29 is 05:00 on Monday
// the 30th in Tokyo, and that day opens ISO week 1 of 2025. In UTC the same moment is still in
// week 52.
TEST(FireLog, FireStoresKeysInTheCalendarZone) {
    const auto tokyo = Calendar::gregorian("Asia/Tokyo").value();
    FireLog log;
    log.markFired("water", utc(2024, 12, 29, 20), 0, 0, 0, tokyo);
    const auto fire = FireLog::Fire::fromJson(log.toJson()["fires"]["water"]).value();
    EXPECT_EQ(fire.dayKey, "2024-12-30");
    EXPECT_EQ(fire.weekKey, "2025-W01");
    EXPECT_EQ(FireLog::weekKey(utc(2024, 12, 29, 20), Calendar::utc()), "2024-W52");
}

// An empty fire object decodes to defaults that match nothing: the time is Date::distantPast(),
// the stretch and cycle are −1, and the keys are empty. So stretch 0 and cycle 0 do not count, and
// the full active amount is returned. Writing it out again gives every field explicitly.
TEST(FireLog, DefaultsOfAnEmptyFireNeverCount) {
    const auto log = FireLog::fromJson(json::parse(R"({"fires": {"water": {}}})").value()).value();
    const auto calendar = Calendar::utc();
    for (const char* period : {"day", "week", "discharge"})
        EXPECT_FALSE(log.firedThisPeriod("water", period, utc(2024, 3, 6), 0, calendar)) << period;
    EXPECT_FALSE(log.firedInStretch("water", 0));
    EXPECT_EQ(log.lastFired("water"), Date::distantPast());
    EXPECT_EQ(log.activeSinceLastFire("water", 12), 12);
    EXPECT_EQ(FireLog::fromJson(json::parse(R"({"fires": {"water": {}}})").value())
                  .value()
                  .toJson()["fires"]["water"],
              json::parse(R"({"at": -63114076800.0, "activeTotal": 0.0, "stretchID": -1, "dischargeCycle": -1,
                              "dayKey": "", "weekKey": ""})")
                  .value());
}

TEST(FireLog, Decoding) {
    // A missing or null "fires" decodes to an empty log.
    EXPECT_EQ(FireLog::fromJson(json::parse("{}").value()).value(), FireLog{});
    EXPECT_EQ(FireLog::fromJson(json::parse(R"({"fires": null})").value()).value(), FireLog{});
    // A value of the wrong type anywhere, a non-integral stretchID included, rejects the whole
    // log.
    for (const char* bad :
         {R"({"fires": []})", R"({"fires": {"water": 1}})", R"({"fires": {"water": {"at": "x"}}})",
          R"({"fires": {"water": {"dayKey": 5}}})", R"({"fires": {"water": {"stretchID": 0.5}}})"})
        EXPECT_FALSE(FireLog::fromJson(json::parse(bad).value()).has_value()) << bad;

    // The round trip through written text must keep the fractional time and the fractional active
    // total exactly.
    FireLog log;
    log.markFired("water", Date{1234.5}, 3.25, 7, 2, Calendar::utc());
    log.markFired("hello", Date{99}, 0, 0, 0, Calendar::utc());
    const auto text = json::write(log.toJson()).value();
    EXPECT_EQ(FireLog::fromJson(json::parse(text).value()).value(), log);
}

} // namespace
