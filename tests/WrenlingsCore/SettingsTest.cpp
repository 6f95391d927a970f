/*
 * Checks that decoding Settings from JSON is lenient about values out of range and strict about
 * wrong types. Each test parses text through the local decode helper and compares the result with
 * a Settings whose fields are set by hand. Other tests write Settings out with toJson and
 * json::write, read it back, and pin the table of raw names, caps and spacing for each budget.
 */
#include "WrenlingsCore/Settings.h"

#include <gtest/gtest.h>

#include <limits>

using namespace wrenlings;

namespace {

// A JSON syntax error is returned as it is, so a failure seen in a test may come from either
// json::parse or Settings::fromJson.
json::Result<Settings> decode(std::string_view text) {
    auto value = json::parse(text);
    if (!value)
        return std::unexpected(value.error());
    return Settings::fromJson(*value);
}

// 1439 minutes over 60 is about 23.9833 hours, the last whole minute of the day; hours out of
// range in the cases below end up at this value, the same as TimingSettings::latestHour checked in
// Budgets.
constexpr double latest = 1439.0 / 60.0;

TEST(Settings, EmptyObjectGivesDefaults) {
    // value() throws if decoding fails, so an empty object that cannot be read fails here rather
    // than at a comparison.
    const auto settings = decode("{}").value();
    EXPECT_EQ(settings, Settings{});
    EXPECT_EQ(settings.timing.bedtime, 23.0);
    EXPECT_TRUE(settings.timing.mealTimes.empty());
    EXPECT_EQ(settings.budget, VisitBudget::normal);
    EXPECT_FALSE(settings.birthday.has_value());
    EXPECT_TRUE(settings.startAtLogin);
    EXPECT_FALSE(settings.onboarded);
}

TEST(Settings, Decoding) {
    struct Case {
        const char* json;
        Settings expected;
    };
    // Each expected Settings starts from the defaults and changes one field, so a case expecting
    // Settings{} shows that the input was ignored rather than refused.
    Settings calm;
    calm.budget = VisitBudget::calm;
    Settings lateBirthday;
    lateBirthday.birthday = MonthDay{2, 29};
    Settings aprilFirst;
    aprilFirst.birthday = MonthDay{4, 1};
    Settings aprilThirtieth;
    aprilThirtieth.birthday = MonthDay{4, 30};
    Settings early;
    early.timing.bedtime = 0;
    Settings late;
    late.timing.bedtime = latest;
    Settings meals;
    // Each meal time is clamped on its own into 0 to latest: 30 becomes latest and -1 becomes 0,
    // while 12.5 and 10 pass unchanged.
    meals.timing.mealTimes = {{"lunch", 12.5}, {"dinner", latest}, {"brunch", 10}, {"breakfast", 0}};
    Settings flags;
    flags.startAtLogin = false;
    flags.onboarded = true;

    // The birthday day is clamped into its month: 31 in month 2 gives 29, 0 gives 1, and 31 in
    // month 4 gives 30. A missing day, month 13, a fractional month or a non-object drops the
    // birthday instead of failing. A null budget or timing keeps the defaults, and unknown keys
    // are ignored.
    const Case cases[] = {
        {R"({"budget": "calm"})", calm},
        {R"({"budget": null})", Settings{}},
        {R"({"birthday": {"month": 2, "day": 31}})", lateBirthday},
        {R"({"birthday": {"month": 4, "day": 0}})", aprilFirst},
        {R"({"birthday": {"month": 4, "day": 30}})", aprilThirtieth},
        {R"({"birthday": {"month": 4, "day": 31}})", aprilThirtieth},
        {R"({"birthday": {"month": 13, "day": 1}})", Settings{}},
        {R"({"birthday": {"month": 4}})", Settings{}},
        {R"({"birthday": "April"})", Settings{}},
        {R"({"birthday": {"month": 4.5, "day": 1}})", Settings{}},
        {R"({"timing": {"bedtime": -3}})", early},
        {R"({"timing": {"bedtime": 24.5}})", late},
        {R"({"timing": {"bedtime": null}})", Settings{}},
        {R"({"timing": null})", Settings{}},
        {R"({"timing": {"mealTimes": {"lunch": 12.5, "dinner": 30, "brunch": 10, "breakfast": -1}}})", meals},
        {R"({"startAtLogin": false, "onboarded": true, "unknown": [1, 2]})", flags},
    };
    for (const auto& c : cases) {
        const auto result = decode(c.json);
        // ASSERT stops the loop at the first case that fails and prints the decoder's message.
        ASSERT_TRUE(result.has_value()) << c.json << ": " << result.error();
        EXPECT_EQ(*result, c.expected) << c.json;
    }
}

// Unlike the values out of range above, a value of the wrong JSON type fails the whole decode. So
// does a budget name that is not exactly one of the lower-case raw names, and a top level that is
// not an object.
TEST(Settings, WrongTypesMakeTheFileUnreadable) {
    for (const char* bad : {R"({"budget": "lavish"})", R"({"budget": "Calm"})", R"({"budget": 1})",
                            R"({"startAtLogin": "yes"})", R"({"onboarded": 1})", R"({"timing": []})",
                            R"({"timing": {"bedtime": "23"}})", R"({"timing": {"bedtime": true}})",
                            R"({"timing": {"mealTimes": {"lunch": "noon"}}})",
                            R"({"timing": {"mealTimes": []}})", "[]", "\"settings\""})
        EXPECT_FALSE(decode(bad).has_value()) << bad;
}

TEST(Settings, NonFiniteHoursFallBack) {
    const double inf = std::numeric_limits<double>::infinity();
    // The infinite values are built directly as json::Value because JSON text cannot write them.
    const json::Value timing = {{"bedtime", inf}, {"mealTimes", {{"snack", -inf}, {"lunch", 12}}}};
    const auto decoded = TimingSettings::fromJson(timing).value();
    // A non-finite bedtime falls back to the default 23 rather than being clamped, and a
    // non-finite meal time drops that entry.
    EXPECT_EQ(decoded.bedtime, 23.0);
    EXPECT_EQ(decoded.mealTimes, (std::map<std::string, double>{{"lunch", 12}}));
}

TEST(Settings, MonthMessage) {
    const auto result = MonthDay::fromJson(json::parse(R"({"month": 13, "day": 1})").value());
    ASSERT_FALSE(result.has_value());
    // Only the end of the message is checked, so any prefix the decoder adds is free to change.
    EXPECT_TRUE(result.error().ends_with("month 13 is not 1-12")) << result.error();
}

TEST(Settings, WrittenAndReadBackIsEqual) {
    Settings settings;
    settings.timing = TimingSettings{22.5, {{"lunch", 12.25}}};
    settings.budget = VisitBudget::chatty;
    settings.startAtLogin = false;
    settings.onboarded = true;
    auto written = settings.toJson();
    // With no birthday, the key is left out rather than written as null.
    EXPECT_FALSE(written.contains("birthday"));
    EXPECT_EQ(decode(json::write(written).value()).value(), settings);

    settings.birthday = MonthDay{12, 24};
    written = settings.toJson();
    EXPECT_EQ(written["birthday"], json::parse(R"({"month": 12, "day": 24})").value());
    EXPECT_EQ(written["budget"], "chatty");
    EXPECT_EQ(decode(json::write(written).value()).value(), settings);

    // Even the defaults write an empty mealTimes object.
    EXPECT_EQ(Settings{}.toJson()["timing"]["mealTimes"], json::Value::object());
}

TEST(Settings, Budgets) {
    struct Case {
        VisitBudget budget;
        const char* raw;
        std::int64_t cap;
        double spacing;
    } const cases[] = {{VisitBudget::calm, "calm", 4, 7200},
                       {VisitBudget::normal, "normal", 8, 3600},
                       {VisitBudget::chatty, "chatty", 12, 2400}};
    // Indexing allVisitBudgets with the case index checks its order as calm, normal, chatty. It
    // also checks each budget's raw name, cap and repeat spacing; the spacings are 7200, 3600 and
    // 2400.
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        EXPECT_EQ(allVisitBudgets[i], c.budget);
        EXPECT_EQ(rawValue(c.budget), c.raw);
        EXPECT_EQ(visitBudgetFromRawValue(c.raw), c.budget);
        EXPECT_EQ(cap(c.budget), c.cap);
        EXPECT_EQ(repeatSpacing(c.budget), c.spacing);
    }
    // Raw names are matched with case counting.
    EXPECT_EQ(visitBudgetFromRawValue("Normal"), std::nullopt);
    EXPECT_EQ(TimingSettings::latestHour, 23.983333333333334);
}

} // namespace
