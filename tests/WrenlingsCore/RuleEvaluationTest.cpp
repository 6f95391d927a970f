/*
 * Unit tests for the rule-evaluation helpers: hourLabel's clock texts, inWindow's hour windows,
 * the Verdict that evaluate returns for each kind of Rule field against a Snapshot, the folding of
 * bedtime distances, wholeNumberText, the neutral values Snapshot::at fills in, and QuietSignals
 * JSON coding. Most tests are tables of inputs and exact expected outputs, so any change to
 * rounding, truncation, wording or text order in the evaluated code fails here first. Every
 * evaluate call passes a bedtime hour as its third argument, 23 unless a case needs another.
 */
#include "WrenlingsCore/RuleEvaluation.h"
#include "WrenlingsCore/Calendar.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>
#include <optional>

using namespace wrenlings;

namespace {

// Only hour and weekday are set; every other field keeps Snapshot's default, which the "no
// battery" case relies on. The weekday cases treat 1 and 7 as the weekend and 2 and 3 as weekdays.
Snapshot at(double hour, int weekday = 3) {
    Snapshot s;
    s.hour = hour;
    s.weekday = weekday;
    return s;
}

Rule hoursRule(std::vector<double> hours) {
    Rule r;
    r.hours = std::move(hours);
    return r;
}

} // namespace

TEST(HourLabel, PrintsClockTexts) {
    const struct {
        double hour;
        const char* label;
    } cases[] = {{0, "12am"},
                 {12, "12pm"},
                 {13.5, "1:30pm"},
                 {9.999, "10am"},
                 {23.999, "12am"},
                 {24, "12am"},
                 {7 + 5 / 60.0, "7:05am"},
                 {17.5, "5:30pm"},
                 {11.5, "11:30am"},
                 {0.25, "12:15am"},
                 {22, "10pm"}};
    for (const auto& c : cases) {
        EXPECT_EQ(hourLabel(c.hour), c.label) << c.hour;
    }
}

// A negative hour wraps back into the previous day, so -0.5 gives "11:30pm". For NaN, the
// infinities and ±1e300 the test requires only a non-empty text, not a particular one.
TEST(HourLabel, OddValuesGiveSomeTextWithoutCrashing) {
    EXPECT_EQ(hourLabel(-0.5), "11:30pm");
    EXPECT_FALSE(hourLabel(std::numeric_limits<double>::quiet_NaN()).empty());
    EXPECT_FALSE(hourLabel(std::numeric_limits<double>::infinity()).empty());
    EXPECT_FALSE(hourLabel(1e300).empty());
    EXPECT_FALSE(hourLabel(-1e300).empty());
    EXPECT_FALSE(hourLabel(-std::numeric_limits<double>::infinity()).empty());
}

// A two-value window includes its start and excludes its end. When the start exceeds the end, the
// window runs past midnight, so 22-2 holds 23.5 and 1.9 but not 2.0. Equal ends make an empty
// window, and a list of any other length, the empty one included, sets no limit.
TEST(InWindow, HalfOpenAndOvernightWindows) {
    const struct {
        double hour;
        std::vector<double> window;
        bool in;
    } cases[] = {
        {23.5, {22, 2}, true}, {1.9, {22, 2}, true},   {2.0, {22, 2}, false}, {12.0, {22, 2}, false},
        {22.0, {22, 2}, true}, {9.0, {9, 9}, false},   {9.0, {9, 17}, true},  {17.0, {9, 17}, false},
        {3.0, {9}, true},      {3.0, {1, 2, 4}, true}, {3.0, {}, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(inWindow(c.hour, c.window), c.in) << c.hour;
    }
}

TEST(Evaluate, VerdictTexts) {
    Rule battery;
    // With the second Battery field false, the device must be running on battery: level 15 while
    // plugged in is refused with "plugged in", and a level above 20 is refused with its
    // percentage.
    battery.battery = Rule::Battery{20, false};
    Rule weekdays;
    weekdays.days = "weekdays";
    Rule weekends;
    weekends.days = "weekends";
    Rule otherDays;
    otherDays.days = "mondays";
    Rule uptime;
    uptime.uptimeDays = 3;
    Rule disk;
    disk.diskFreePercentBelow = 10;
    Rule active;
    active.active = true;

    Snapshot noBattery = at(10);
    Snapshot battery42 = at(10);
    battery42.battery = 42.9;
    Snapshot battery15Plugged = at(10);
    battery15Plugged.battery = 15;
    battery15Plugged.pluggedIn = true;
    Snapshot battery15Unplugged = battery15Plugged;
    battery15Unplugged.pluggedIn = false;
    Snapshot recent = at(10);
    recent.uptimeDays = 0.44;
    Snapshot full = at(10);
    full.diskFreePercent = 37.8;
    Snapshot idle120 = at(10);
    // The active rule still fits at exactly 120 idle seconds but not at 120.5, so "away" starts
    // strictly above 120.
    idle120.idleSeconds = 120;
    Snapshot idle1205 = at(10);
    idle1205.idleSeconds = 120.5;

    const struct {
        const char* name;
        Rule rule;
        Snapshot snapshot;
        Verdict verdict;
    } cases[] = {
        {"overnight window at noon", hoursRule({22, 2}), at(12), Verdict::notNow("only 10pm-2am")},
        {"window with minutes", hoursRule({9, 17.5}), at(18), Verdict::notNow("only 9am-5:30pm")},
        {"empty window", hoursRule({9, 9}), at(9), Verdict::notNow("only 9am-9am")},
        {"one value", hoursRule({9}), at(3), Verdict::fits()},
        {"three values", hoursRule({9, 10, 11}), at(3), Verdict::fits()},
        {"weekends on Sunday", weekends, at(10, 1), Verdict::fits()},
        {"weekends on Saturday", weekends, at(10, 7), Verdict::fits()},
        {"weekends on Monday", weekends, at(10, 2), Verdict::notNow("weekends only")},
        {"weekdays on Saturday", weekdays, at(10, 7), Verdict::notNow("weekdays only")},
        {"weekdays on Tuesday", weekdays, at(10, 3), Verdict::fits()},
        {"unknown days", otherDays, at(10, 1), Verdict::fits()},
        {"no battery", battery, noBattery, Verdict::notNow("no battery")},
        {"battery truncated", battery, battery42, Verdict::notNow("battery is 42%")},
        {"plugged in", battery, battery15Plugged, Verdict::notNow("plugged in")},
        {"battery fits", battery, battery15Unplugged, Verdict::fits()},
        {"uptime", uptime, recent, Verdict::notNow("restarted 0.4 days ago")},
        {"disk", disk, full, Verdict::notNow("37% disk free")},
        {"active at 120 s", active, idle120, Verdict::fits()},
        {"away at 120.5 s", active, idle1205, Verdict::notNow("you're away")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(evaluate(c.rule, c.snapshot, 23.0), c.verdict) << c.name;
    }
}

// With the second field true the rule wants the charger connected, so an unplugged device is
// refused with "not plugged in".
TEST(Evaluate, BatteryChargingRuleWhenNotPluggedIn) {
    Rule rule;
    rule.battery = Rule::Battery{90, true};
    Snapshot s = at(10);
    s.battery = 50;
    s.pluggedIn = false;
    EXPECT_EQ(evaluate(rule, s, 23), Verdict::notNow("not plugged in"));
}

// Both ranges include their ends. With bedtime 23, hour 1.0 is 120 minutes after and holds, while
// 0.5 (90 minutes) does not. Hour 11.0 is 720 minutes after; that folds to -720 and fails, while
// 10.9 (714) holds. With bedtime 0.5, hour 23.75 is 45 minutes before and holds, and 23.0 is 90
// before and fails. With bedtime 23, hour 21.99 is 60.6 minutes before and fails.
TEST(Evaluate, BedtimeDistancesFold) {
    Rule after;
    after.afterBedtimeMinutes = std::vector<double>{120, 719};
    Rule before;
    before.beforeBedtimeMinutes = std::vector<double>{60, 0};
    const struct {
        const Rule* rule;
        double bedtime;
        double hour;
        bool holds;
    } cases[] = {
        {&after, 23.0, 0.5, false},    {&after, 23.0, 1.0, true},   {&after, 23.0, 11.0, false},
        {&after, 23.0, 10.9, true},    {&before, 0.5, 23.75, true}, {&before, 0.5, 0.5, true},
        {&before, 0.5, 23.0, false},   {&before, 23.0, 22.0, true}, {&before, 23.0, 23.0, true},
        {&before, 23.0, 21.99, false},
    };
    for (const auto& c : cases) {
        const Verdict v = evaluate(*c.rule, at(c.hour), c.bedtime);
        // Only contextHolds is compared here, so the refusal text is checked separately, and only
        // for the failing cases.
        EXPECT_EQ(v.contextHolds(), c.holds) << c.bedtime << " " << c.hour;
        if (!c.holds) {
            EXPECT_EQ(v.text, c.rule == &after ? "only after bedtime" : "only the hour before bedtime");
        }
    }
}

// Distances fold into [-720, 720). Adding a full day of 1440 minutes turns -1350 into 90 and -1395
// into 45. 720 itself maps to -720, and 719.5 is already in range.
TEST(Evaluate, FoldKeepsTheLowerEnd) {
    EXPECT_EQ(foldedBedtimeMinutes(-720), -720);
    EXPECT_EQ(foldedBedtimeMinutes(720), -720);
    EXPECT_EQ(foldedBedtimeMinutes(-1350), 90);
    EXPECT_EQ(foldedBedtimeMinutes(-1395), 45);
    EXPECT_EQ(foldedBedtimeMinutes(719.5), 719.5);
}

// Conditions that a snapshot cannot settle make the verdict fitsWhen, with one text part per
// condition. The "all" case shows the parts joined with ", " in a fixed order, trigger first and
// once last, whatever order the fields were set in. Trigger names have underscores turned into
// spaces, and 45.9 minutes print as 45. idleMinutes, date and withinMinutesOf add no text.
TEST(Evaluate, ConditionTextsInOrder) {
    Rule onceDay;
    onceDay.once = "day";
    Rule trigger;
    trigger.trigger = "a_b";
    Rule every;
    every.everyActiveMinutes = 45.9;
    every.once = "day";
    Rule all;
    all.once = "week";
    all.afterActiveMinutes = 30;
    all.continuousActiveMinutes = 50;
    all.everyActiveMinutes = 20;
    all.calendarStartsInMinutes = std::vector<double>{0, 10};
    all.distractingAppMinutes = 15;
    all.trigger = "charger_connected";
    Rule ignored;
    ignored.idleMinutes = 10;
    ignored.date = "2026-01-01";
    ignored.withinMinutesOf = std::map<std::string, double>{{"x", 1}};

    EXPECT_EQ(evaluate(Rule{}, at(3), 23), Verdict::fits());
    EXPECT_EQ(evaluate(onceDay, at(3), 23), Verdict::fitsWhen("once a day"));
    EXPECT_EQ(evaluate(trigger, at(3), 23), Verdict::fitsWhen("a b"));
    EXPECT_EQ(evaluate(every, at(3), 23), Verdict::fitsWhen("every 45 active min, once a day"));
    EXPECT_EQ(
        evaluate(all, at(3), 23),
        Verdict::fitsWhen("charger connected, time in a distracting app, a calendar event, every 20 active "
                          "min, 50 min without a break, 30 active min first, once a week"));
    EXPECT_EQ(evaluate(ignored, at(3), 23), Verdict::fits());
}

// Snapshot::at leaves no battery, plugged in, zero uptime, 100% disk free and zero idle time. So
// active fits, a battery rule has nothing to read and any positive uptime requirement fails. Disk
// free of 100 is not below 100, which shows that comparison is strict.
TEST(Evaluate, NeutralSnapshot) {
    const Calendar utc = Calendar::utc();
    const Snapshot s = Snapshot::at(Date{0}, utc);
    Rule active;
    active.active = true;
    Rule battery;
    battery.battery = Rule::Battery{100, true};
    Rule uptime;
    uptime.uptimeDays = 0.01;
    Rule disk;
    disk.diskFreePercentBelow = 100;
    EXPECT_EQ(evaluate(active, s, 23), Verdict::fits());
    EXPECT_EQ(evaluate(battery, s, 23), Verdict::notNow("no battery"));
    EXPECT_EQ(evaluate(uptime, s, 23), Verdict::notNow("restarted 0.0 days ago"));
    EXPECT_EQ(evaluate(disk, s, 23), Verdict::notNow("100% disk free"));
}

TEST(Evaluate, TextsIgnoreTheLocale) {
    // A desktop session may run with a decimal comma.
    const char* previous = std::setlocale(LC_NUMERIC, nullptr);
    // The pointer that setlocale returns may be overwritten by the next setlocale call, so its
    // text is copied before the switch; a null result falls back to "C".
    const std::string saved = previous ? previous : "C";
    // A failed setlocale leaves the locale as it was, so skipping here needs no restore.
    if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") == nullptr) {
        GTEST_SKIP() << "no German locale installed";
    }
    Rule uptime;
    uptime.uptimeDays = 3;
    Snapshot s = at(10);
    s.uptimeDays = 0.44;
    EXPECT_EQ(evaluate(uptime, s, 23).text, "restarted 0.4 days ago");
    // EXPECT_EQ does not abort on failure, so this restore runs whether or not the text matched.
    std::setlocale(LC_NUMERIC, saved.c_str());
}

// A value far beyond the int64 range prints as the int64 maximum. NaN prints as "0", and negatives
// truncate toward zero, so -42.9 gives "-42".
TEST(Evaluate, HugeNumbersPrintWithoutUndefinedBehaviour) {
    Rule disk;
    disk.diskFreePercentBelow = 1e300;
    Snapshot s = at(10);
    s.diskFreePercent = 1e301;
    EXPECT_EQ(evaluate(disk, s, 23).text, "9223372036854775807% disk free");
    EXPECT_EQ(wholeNumberText(std::numeric_limits<double>::quiet_NaN()), "0");
    EXPECT_EQ(wholeNumberText(-42.9), "-42");
}

// Snapshot::at takes now and the weekday from the calendar, and the hour as a fraction: 14 h 30
// min 36 s is 14.51. Everything it cannot measure gets a fixed neutral value.
TEST(SnapshotAt, TimeFieldsAndNeutralValues) {
    const Calendar utc = Calendar::utc();
    // Saturday 17 October 2026, 14:30:36 UTC.
    const Date date = Date::fromUnix(1792247436);
    const Snapshot s = Snapshot::at(date, utc);
    EXPECT_EQ(s.now, date);
    EXPECT_DOUBLE_EQ(s.hour, 14 + 30 / 60.0 + 36 / 3600.0);
    EXPECT_NEAR(s.hour, 14.51, 1e-12);
    EXPECT_EQ(s.weekday, 7);
    EXPECT_FALSE(s.battery);
    EXPECT_TRUE(s.pluggedIn);
    EXPECT_EQ(s.uptimeDays, 0);
    EXPECT_EQ(s.diskFreePercent, 100);
    EXPECT_EQ(s.idleSeconds, 0);
    EXPECT_EQ(s.quiet, QuietSignals{});
    EXPECT_FALSE(s.nextMeeting);
    EXPECT_EQ(s.distractingMinutes, 0);
}

// ASSERT stops the test before a missing calendar is dereferenced. The hour checked is the local
// one, 8.5, not the UTC hour.
TEST(SnapshotAt, HourFollowsTheCalendarsZone) {
    const auto kolkata = Calendar::gregorian("Asia/Kolkata");
    ASSERT_TRUE(kolkata);
    // 03:00 UTC is 08:30 in Kolkata.
    const Snapshot s = Snapshot::at(Date{814158000}, *kolkata);
    EXPECT_DOUBLE_EQ(s.hour, 8.5);
    EXPECT_EQ(s.weekday, 3);
}

// Decoding needs all three keys with boolean values. A missing key, a null, a number or a
// non-object root gives no value, while extra keys are ignored. Writing produces exactly those
// three keys, and fromJson reads the written value back unchanged.
TEST(QuietSignalsJson, AllThreeKeysRequiredAndWritten) {
    const struct {
        const char* document;
        std::optional<QuietSignals> signals;
    } cases[] = {
        {R"({"micInUse":true,"cameraInUse":false,"fullscreen":true})", QuietSignals{true, false, true}},
        {R"({"micInUse":false,"cameraInUse":true,"fullscreen":false,"other":1})",
         QuietSignals{false, true, false}},
        {R"({"micInUse":true,"cameraInUse":false})", std::nullopt},
        {R"({"micInUse":null,"cameraInUse":false,"fullscreen":false})", std::nullopt},
        {R"({"micInUse":1,"cameraInUse":false,"fullscreen":false})", std::nullopt},
        {R"([true,false,true])", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto decoded = json::decode<QuietSignals>(c.document);
        // ASSERT rather than EXPECT, so a missing value is never dereferenced below.
        ASSERT_EQ(decoded.has_value(), c.signals.has_value()) << c.document;
        if (c.signals) {
            EXPECT_EQ(*decoded, *c.signals) << c.document;
        }
    }

    const QuietSignals signals{false, true, false};
    const json::Value written = signals.toJson();
    EXPECT_EQ(written.size(), 3u);
    EXPECT_EQ(written, *json::parse(R"({"micInUse":false,"cameraInUse":true,"fullscreen":false})"));
    EXPECT_EQ(QuietSignals::fromJson(written), signals);
}
