/*
 * Tests for SchedulerState's JSON form: text is parsed, converted with fromJson, written back with
 * toJson and json::write, and compared. They pin down that eight keys are always written and that
 * absent optional fields are neither read from nulls nor written. They also check that a single
 * wrong-typed field fails the whole decode, which nested fields have defaults, and that a fully
 * set state round-trips.
 */
#include "WrenlingsCore/SchedulerState.h"

#include "WrenlingsCore/Calendar.h"

#include <gtest/gtest.h>

using namespace wrenlings;

namespace {

// A parse failure is passed on as the same error, so callers handle one Result for both stages.
json::Result<SchedulerState> decode(std::string_view text) {
    auto value = json::parse(text);
    if (!value)
        return std::unexpected(value.error());
    return SchedulerState::fromJson(*value);
}

// Keys come back in items() order. The next test compares them against an alphabetical list, so it
// pins that order too.
std::vector<std::string> keysOf(const json::Value& object) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : object.items())
        keys.push_back(key);
    return keys;
}

TEST(SchedulerState, EmptyObjectIsTheDefaultAndWritesEightKeys) {
    const auto state = decode("{}").value();
    EXPECT_EQ(state, SchedulerState{});
    const auto written = json::parse(json::write(state.toJson()).value()).value();
    EXPECT_EQ(keysOf(written),
              (std::vector<std::string>{"activity", "dischargeCycle", "fires", "lineHistory", "repeatsToday",
                                        "seenMeetingKeys", "visitsDayKey", "visitsToday"}));
    EXPECT_EQ(written["visitsDayKey"], "");
    EXPECT_EQ(written["visitsToday"], 0);
    EXPECT_EQ(written["dischargeCycle"], 0);
    EXPECT_EQ(written["repeatsToday"], json::Value::object());
    EXPECT_EQ(written["lineHistory"], json::Value::object());
    EXPECT_EQ(written["seenMeetingKeys"], json::Value::object());
    // The fires key holds the FireLog's own object, which wraps an empty "fires" map.
    EXPECT_EQ(written["fires"], json::parse(R"({"fires": {}})").value());
}

// Null values count as absent and unknown keys such as "version" are ignored, so this decodes to
// the default state and writes none of them back.
TEST(SchedulerState, NullsAreAbsentAndStayUnwritten) {
    const auto state =
        decode(R"({"wasPluggedIn": null, "helloDayKey": null, "snooze": null, "version": 3})").value();
    EXPECT_EQ(state, SchedulerState{});
    const auto written = state.toJson();
    EXPECT_FALSE(written.contains("wasPluggedIn"));
    EXPECT_FALSE(written.contains("helloDayKey"));
    EXPECT_FALSE(written.contains("version"));
}

// Each document has one defect. The defects are a string or a fraction for an integer, a number
// for a text, text for a date, a snooze without "at", a non-boolean flag, a number too large for a
// double, or a root that is not an object.
TEST(SchedulerState, WrongTypesFailTheWholeState) {
    for (const char* bad : {
             R"({"visitsToday": "3"})",
             R"({"visitsToday": 1.5})",
             R"({"helloDayKey": 5})",
             R"({"lastVisitAt": "yesterday"})",
             R"({"wasPluggedIn": 1})",
             R"({"repeatsToday": {"water": true}})",
             R"({"lineHistory": {"drip|Hi": "x"}})",
             R"({"snooze": {"packID": "drip", "momentID": "sip"}})",
             R"({"snooze": {"packID": "drip", "momentID": "sip", "at": 1, "reoffered": "no"}})",
             R"({"pendingReturn": {"at": 5}})",
             R"({"activity": {"stretchID": "1"}})",
             R"({"fires": {"fires": {"water": {"at": "x"}}}})",
             R"({"lastShownAt": 1e400})",
             "[]",
             "null",
         })
        EXPECT_FALSE(decode(bad).has_value()) << bad;
}

// A snooze without "reoffered" defaults to false. A fire entry with no fields reads as last fired
// in the distant past, and "fires" without its inner map equals an empty FireLog.
TEST(SchedulerState, NestedDefaults) {
    const auto state = decode(R"({"snooze": {"packID": "drip", "momentID": "sip", "at": 10},
                                  "fires": {"fires": {"water": {}}}})")
                           .value();
    ASSERT_TRUE(state.snooze.has_value());
    EXPECT_EQ(*state.snooze, (SchedulerState::Snooze{"drip", "sip", Date{10}, false}));
    EXPECT_EQ(state.fires.lastFired("water"), Date::distantPast());
    EXPECT_EQ(decode(R"({"fires": {}})").value().fires, FireLog{});
}

TEST(SchedulerState, EveryFieldRoundTrips) {
    SchedulerState state;
    state.activity.activeMinutesTotal = 100.5;
    state.activity.dayKey = "2024-03-05";
    state.activity.lastCallAt = Date{800'000'000.25};
    state.fires.markFired("water", Date{800'000'000}, 50, 3, 1, Calendar::utc());
    state.lastVisitAt = Date{1.5};
    state.lastShownAt = Date{2.5};
    state.lastRepeatingAt = Date{3.5};
    state.visitsDayKey = "2024-03-05";
    state.visitsToday = 4;
    state.repeatsToday = {{"sip", 2}, {"stretch", 1}};
    state.lineHistory = {{"drip|Sip?", Date{4.5}}};
    state.snooze = SchedulerState::Snooze{"drip", "sip", Date{5.5}, true};
    state.dischargeCycle = 7;
    state.wasPluggedIn = false;
    state.pausedUntil = Date{6.5};
    state.focusUntil = Date{7.5};
    state.seenMeetingKeys = {{"meeting-1", Date{8.5}}};
    state.helloDayKey = "2024-03-05";
    state.pendingReturn = SchedulerState::PendingReturn{42.5, Date{9.5}};

    const auto text = json::write(state.toJson()).value();
    const auto written = json::parse(text).value();
    // 17 is the eight always-written keys plus the nine optional ones set above.
    EXPECT_EQ(written.size(), 17u);
    EXPECT_EQ(decode(text).value(), state);
    EXPECT_EQ(written["snooze"].size(), 4u);
    EXPECT_EQ(written["pendingReturn"].size(), 2u);
}

} // namespace
