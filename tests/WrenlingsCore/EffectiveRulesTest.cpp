/*
 * Tests effectiveRule, which adapts a catalog Rule to the user's TimingSettings. Meal moments get
 * hours around the user's meal time, and very_late gets a window after bedtime. windowHours and
 * wrapHour turn a rule's window keys into clock hours on a 24-hour day.
 */
#include "WrenlingsCore/EffectiveRules.h"
#include "WrenlingsCore/RuleEvaluation.h"

#include <gtest/gtest.h>

using namespace wrenlings;

namespace {

// Only bedtime and meal times are set; bedtime defaults to 23.0, i.e. 11 pm.
TimingSettings timing(std::map<std::string, double> meals, double bedtime = 23.0) {
    TimingSettings t;
    t.bedtime = bedtime;
    t.mealTimes = std::move(meals);
    return t;
}

// The rule sets hours, once and a bedtime window, so a test can check that only the adapted field
// differs.
Rule catalogRule() {
    Rule r;
    r.hours = std::vector<double>{7, 10};
    r.once = "day";
    r.beforeBedtimeMinutes = std::vector<double>{60, 0};
    return r;
}

} // namespace

// A meal moment's hours run from one hour before to one hour after its meal time, wrapped into the
// day: lunch 12.5 gives 11.5–13.5, breakfast 0.5 gives 23.5–1.5. snack with no snack time, lunch
// with no meal times and water, even with a water time, keep the catalog's hours.
TEST(EffectiveRule, MealWindowsFollowTheMealTimes) {
    const struct {
        const char* moment;
        std::map<std::string, double> meals;
        std::optional<std::vector<double>> hours;
    } cases[] = {
        {"lunch", {{"lunch", 12.5}}, std::vector<double>{11.5, 13.5}},
        {"breakfast", {{"breakfast", 0.5}}, std::vector<double>{23.5, 1.5}},
        {"dinner", {{"dinner", 23.5}}, std::vector<double>{22.5, 0.5}},
        {"snack", {{"lunch", 12.5}}, std::vector<double>{7, 10}},
        {"lunch", {}, std::vector<double>{7, 10}},
        {"water", {{"water", 12.0}}, std::vector<double>{7, 10}},
    };
    for (const auto& c : cases) {
        const Rule e = effectiveRule(c.moment, catalogRule(), timing(c.meals));
        EXPECT_EQ(e.hours, c.hours) << c.moment;
        // Nothing else changes.
        Rule rest = e;
        rest.hours = catalogRule().hours;
        EXPECT_EQ(rest, catalogRule()) << c.moment;
    }
}

TEST(EffectiveRule, LunchMissTextShowsTheUsersWindow) {
    const Rule e = effectiveRule("lunch", Rule{}, timing({{"lunch", 12.5}}));
    Snapshot s;
    s.hour = 15;
    // At 15:00, outside 11.5–13.5, the verdict quotes the adapted window as "11:30am-1:30pm".
    EXPECT_EQ(evaluate(e, s, 23), Verdict::notNow("only 11:30am-1:30pm"));
}

TEST(EffectiveRule, VeryLateFollowsTheBedtime) {
    const Rule e = effectiveRule("very_late", catalogRule(), timing({}, 21.0));
    // very_late only gains afterBedtimeMinutes {120, 719}; the catalog's hours and before-bedtime
    // window are kept.
    EXPECT_EQ(e.afterBedtimeMinutes, (std::vector<double>{120, 719}));
    EXPECT_EQ(e.hours, catalogRule().hours);
    EXPECT_EQ(e.beforeBedtimeMinutes, catalogRule().beforeBedtimeMinutes);

    // With bedtime 23, 120 to 719 minutes after bedtime maps to 1.0 through 23 + 719/60 ≈ 34.98,
    // wrapped to 10.98. So 10.98 holds and 11.0 does not.
    const Rule plain = effectiveRule("very_late", Rule{}, timing({}));
    for (const auto& [hour, holds] : std::vector<std::pair<double, bool>>{
             {0.99, false}, {1.0, true}, {10.98, true}, {11.0, false}, {23.5, false}}) {
        Snapshot s;
        s.hour = hour;
        EXPECT_EQ(evaluate(plain, s, 23.0).contextHolds(), holds) << hour;
    }
}

TEST(WindowHours, FromEachWindowKey) {
    Rule before;
    before.beforeBedtimeMinutes = std::vector<double>{60, 0};
    Rule after;
    after.afterBedtimeMinutes = std::vector<double>{120, 719};
    Rule odd;
    odd.hours = std::vector<double>{25, 26};
    Rule oneValue;
    oneValue.hours = std::vector<double>{9};

    // Sixty to zero minutes before a 0.5 bedtime wraps back to 23.5–0.5. Odd hours such as 25–26
    // pass through unwrapped, and a rule with no window key or a single hour gives nothing.
    EXPECT_EQ(windowHours(before, 0.5), (std::pair{23.5, 0.5}));
    const auto a = windowHours(after, 23.0);
    ASSERT_TRUE(a);
    EXPECT_DOUBLE_EQ(a->first, 1.0);
    EXPECT_NEAR(a->second, 10.98333333, 1e-6);
    EXPECT_EQ(windowHours(odd, 23.0), (std::pair{25.0, 26.0}));
    EXPECT_FALSE(windowHours(Rule{}, 23.0));
    EXPECT_FALSE(windowHours(oneValue, 23.0));
}

TEST(WrapHour, RemainderKeepsTheDay) {
    // The remainder always lands in [0, 24): -48.25 + 72 = 23.75.
    EXPECT_EQ(wrapHour(-0.5), 23.5);
    EXPECT_EQ(wrapHour(24.5), 0.5);
    EXPECT_EQ(wrapHour(12), 12);
    EXPECT_EQ(wrapHour(-48.25), 23.75);
}
