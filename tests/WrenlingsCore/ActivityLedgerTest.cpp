/*
 * Drives ActivityLedger through timed sequences of records and checks its counters, its day-key
 * arithmetic and its JSON form. Each case starts from a default ledger and calls record with
 * instants offset from a fixed noon and the idle seconds given. It then compares every field, so
 * any counter that drifts fails the case. The tables pin the edges: gaps up to 90 s count, idle up
 * to 120 s counts, idle of 300 s or more opens a break, and a gap of 300 s starts a new stretch.
 */
#include "WrenlingsCore/ActivityLedger.h"

#include "WrenlingsCore/Calendar.h"

#include <gtest/gtest.h>

#include <vector>

using namespace wrenlings;

namespace {

// 2024-03-05 12:00:00 UTC.
const Date noon = Date::fromUnix(1'709'640'000);

// One record call: when it happens relative to noon, and the idle seconds reported with it.
struct Step {
    double offset; // seconds after `noon`
    double idle;
};

// Every field compared after the last step; dayKey is the UTC day as YYYY-MM-DD.
struct Expected {
    double total, today, continuous;
    std::int64_t stretch;
    bool onBreak;
    const char* dayKey;
};

struct Case {
    const char* name;
    std::vector<Step> steps;
    Expected expected;
};

// Worked case "break then back": 0 to 30 adds 0.5 min. At 60, 400 s idle opens a break and adds
// nothing. At 90, 10 s idle closes it, adds 0.5 and raises stretchID, so total is 1 but continuous
// only 0.5. A backward clock or a gap over 90 s adds nothing.
TEST(ActivityLedger, RecordSequences) {
    const Case cases[] = {
        {"first record", {{0, 0}}, {0, 0, 0, 0, false, "2024-03-05"}},
        {"30 s apart", {{0, 0}, {30, 0}, {60, 0}}, {1, 1, 1, 0, false, "2024-03-05"}},
        {"gap of exactly 90 s", {{0, 0}, {90, 0}}, {1.5, 1.5, 1.5, 0, false, "2024-03-05"}},
        {"gap of 90.5 s", {{0, 0}, {90.5, 0}}, {0, 0, 0, 0, false, "2024-03-05"}},
        {"idle exactly 120 s", {{0, 0}, {30, 120}}, {0.5, 0.5, 0.5, 0, false, "2024-03-05"}},
        {"idle 121 s", {{0, 0}, {30, 0}, {60, 121}}, {0.5, 0.5, 0.5, 0, false, "2024-03-05"}},
        {"idle exactly 300 s", {{0, 0}, {30, 0}, {60, 300}}, {0.5, 0.5, 0, 0, true, "2024-03-05"}},
        {"slept 300 s", {{0, 0}, {30, 0}, {330, 0}}, {0.5, 0.5, 0, 1, false, "2024-03-05"}},
        {"break then back", {{0, 0}, {30, 0}, {60, 400}, {90, 10}}, {1, 1, 0.5, 1, false, "2024-03-05"}},
        {"clock back 10 s", {{0, 0}, {30, 0}, {20, 0}}, {0.5, 0.5, 0.5, 0, false, "2024-03-05"}},
        {"between 121 and 299 keeps the break open", {{0, 400}, {30, 200}}, {0, 0, 0, 0, true, "2024-03-05"}},
    };
    const auto calendar = Calendar::utc();
    for (const auto& c : cases) {
        ActivityLedger ledger;
        for (const auto& step : c.steps)
            ledger.record(noon.adding(step.offset), step.idle, calendar);
        EXPECT_DOUBLE_EQ(ledger.activeMinutesTotal, c.expected.total) << c.name;
        EXPECT_DOUBLE_EQ(ledger.activeMinutesToday, c.expected.today) << c.name;
        EXPECT_DOUBLE_EQ(ledger.continuousMinutes, c.expected.continuous) << c.name;
        EXPECT_EQ(ledger.stretchID, c.expected.stretch) << c.name;
        EXPECT_EQ(ledger.onBreak, c.expected.onBreak) << c.name;
        EXPECT_EQ(ledger.dayKey, c.expected.dayKey) << c.name;
        // lastCallAt follows the last call even when the clock went back.
        EXPECT_EQ(ledger.lastCallAt, noon.adding(c.steps.back().offset)) << c.name;
    }
}

// The 45 s gap from 23:59:30 crosses midnight. It goes into total and continuous (0.75 min), but
// today restarts at 0 under the new key. Only the next 30 s gap (0.5 min) lands in today.
TEST(ActivityLedger, NewDayCountsTheFirstMinutesOnlyInTotals) {
    const auto calendar = Calendar::utc();
    const Date beforeMidnight = Date::fromUnix(1'709'683'170); // 2024-03-05 23:59:30
    ActivityLedger ledger;
    ledger.record(beforeMidnight, 0, calendar);
    ledger.record(beforeMidnight.adding(45), 0, calendar);
    EXPECT_EQ(ledger.dayKey, "2024-03-06");
    EXPECT_DOUBLE_EQ(ledger.activeMinutesToday, 0);
    EXPECT_DOUBLE_EQ(ledger.activeMinutesTotal, 0.75);
    EXPECT_DOUBLE_EQ(ledger.continuousMinutes, 0.75);
    ledger.record(beforeMidnight.adding(75), 0, calendar);
    EXPECT_DOUBLE_EQ(ledger.activeMinutesToday, 0.5);
}

// Setting the clock back one or two days keeps the newer key and today's 0.5 min. Three days back
// replaces the key with the earlier day and clears today.
TEST(ActivityLedger, ClockSetBackByDays) {
    const auto calendar = Calendar::utc();
    struct Case {
        int daysBack;
        const char* dayKey;
        double today;
    } const cases[] = {{1, "2024-03-05", 0.5}, {2, "2024-03-05", 0.5}, {3, "2024-03-02", 0}};
    for (const auto& c : cases) {
        ActivityLedger ledger;
        ledger.record(noon, 0, calendar);
        ledger.record(noon.adding(30), 0, calendar);
        ledger.record(noon.adding(-86'400.0 * c.daysBack), 0, calendar);
        EXPECT_EQ(ledger.dayKey, c.dayKey) << c.daysBack;
        EXPECT_DOUBLE_EQ(ledger.activeMinutesToday, c.today) << c.daysBack;
    }
}

// A key that cannot be read as a date is neither replaced nor used to reset today's minutes.
TEST(ActivityLedger, UnreadableStoredDayKeyIsKept) {
    ActivityLedger ledger;
    ledger.dayKey = "garbage";
    ledger.activeMinutesToday = 7;
    ledger.record(noon, 0, Calendar::utc());
    EXPECT_EQ(ledger.dayKey, "garbage"); // "garbage" sorts after every digit key
    EXPECT_EQ(ledger.activeMinutesToday, 7);
}

// days counts calendar days from the first key to the second, negative when it runs backwards. The
// table expects out-of-range months and days to roll over (2024-01-32 equals 2024-02-01) and year
// 0 to be leap (366 days). Too few numbers, a trailing fourth number, empty keys and numbers too
// large to hold give nullopt.
TEST(ActivityLedger, DaysBetweenKeys) {
    struct Case {
        const char* from;
        const char* to;
        std::optional<std::int64_t> expected;
    } const cases[] = {
        {"2024-02-28", "2024-03-01", 2},
        {"2024-03-01", "2024-02-28", -2},
        {"2024-3-5", "2024-03-06", 1},
        {"2023-02-28", "2023-03-01", 1},
        {"2024-01-32", "2024-02-01", 0},
        {"2024-13-01", "2025-01-01", 0},
        {"2024-00-01", "2023-12-01", 0},
        {"2024-01-00", "2023-12-31", 0},
        {"2024-x-03-05", "2024-03-05", 0},
        {"--2024--03--05", "2024-03-05", 0},
        {"+2024-03-05", "2024-03-05", 0},
        {"1970-01-01", "2000-01-01", 10957},
        {"0000-01-01", "0001-01-01", 366},
        {"2024-03", "2024-03-06", std::nullopt},
        {"", "2024-03-06", std::nullopt},
        {"2024-03-05", "", std::nullopt},
        {"2024-03-05-1", "2024-03-05", std::nullopt},
        {"99999999999999-01-01", "2024-01-01", std::nullopt},
        {"9223372036854775807-01-01", "2024-01-01", std::nullopt},
        {"2024-9223372036854775807-01", "2024-01-01", std::nullopt},
        {"2024-01-9223372036854775807", "2024-01-01", std::nullopt},
        {"2024-01-99999999999999999999", "2024-01-01", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ActivityLedger::days(c.from, c.to), c.expected) << c.from << " -> " << c.to;
}

// lastCallAt is left out of the JSON while unset and round-trips once set. Null fields fall back
// to defaults, while a wrong type in any field, or a top-level array, rejects the whole object.
TEST(ActivityLedger, JsonRoundTripAndTolerance) {
    ActivityLedger ledger;
    ledger.activeMinutesTotal = 12.25;
    ledger.activeMinutesToday = 3.5;
    ledger.continuousMinutes = 0.1;
    ledger.stretchID = 4;
    ledger.dayKey = "2024-03-05";
    ledger.onBreak = true;
    auto json = ledger.toJson();
    EXPECT_FALSE(json.contains("lastCallAt"));
    EXPECT_EQ(ActivityLedger::fromJson(json::parse(json::write(json).value()).value()).value(), ledger);
    ledger.lastCallAt = Date{123.456};
    EXPECT_EQ(ActivityLedger::fromJson(ledger.toJson()).value(), ledger);

    EXPECT_EQ(ActivityLedger::fromJson(json::parse(R"({"stretchID": null, "dayKey": null})").value()).value(),
              ActivityLedger{});
    for (const char* bad : {R"({"stretchID": 1.5})", R"({"activeMinutesTotal": "1"})",
                            R"({"lastCallAt": "x"})", R"({"onBreak": 0})", "[]"})
        EXPECT_FALSE(ActivityLedger::fromJson(json::parse(bad).value()).has_value()) << bad;
}

} // namespace
