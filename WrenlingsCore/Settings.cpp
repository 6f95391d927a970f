/*
 * Reads and writes the user's settings as JSON, taking defaults for missing keys.
 * Settings::fromJson hands the timing and birthday objects to TimingSettings::fromJson and
 * MonthDay::fromJson, and maps the budget name by its position in budgetNames. A malformed timing,
 * mealTimes or budget value fails the whole record, while a bad birthday is only dropped. toJson
 * writes each field back in the form fromJson reads, so a round trip gives equal settings.
 */
#include "WrenlingsCore/Settings.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace wrenlings {

namespace {

// Kept in enum order: rawValue indexes it by the enum's integer, and the parser returns
// allVisitBudgets at the same index.
constexpr std::array<std::string_view, 3> budgetNames{"calm", "normal", "chatty"};

// Zero and below give 0, and anything past latestHour gives latestHour, so 30.0 becomes about
// 23.983.
double clampHour(double hour) {
    if (hour <= 0)
        return 0;
    return hour > TimingSettings::latestHour ? TimingSettings::latestHour : hour;
}

} // namespace

std::string_view rawValue(VisitBudget budget) {
    const auto index = static_cast<std::size_t>(budget);
    // An enum value cast from an out-of-range integer gives an empty view instead of reading past
    // the array.
    return index < budgetNames.size() ? budgetNames[index] : std::string_view{};
}

std::optional<VisitBudget> visitBudgetFromRawValue(std::string_view raw) {
    for (std::size_t i = 0; i < budgetNames.size(); ++i)
        if (budgetNames[i] == raw)
            return allVisitBudgets[i];
    return std::nullopt;
}

std::int64_t cap(VisitBudget budget) {
    // calm, normal and chatty are 0, 1 and 2, giving 4, 8 and 12.
    return 4 * (static_cast<std::int64_t>(budget) + 1);
}

double repeatSpacing(VisitBudget budget) {
    // 28,800 s is eight hours, so normal's cap of 8 spaces repeats 3600 s apart.
    return 28'800.0 / static_cast<double>(cap(budget));
}

json::Result<MonthDay> MonthDay::fromJson(const json::Value& value, std::string path) {
    json::Object object;
    WRENLINGS_TRY(object, json::Object::of(value, std::move(path)));
    MonthDay result;
    WRENLINGS_TRY(result.month, object.reqInt("month"));
    // The month is checked before the day because it indexes daysInMonth.
    if (result.month < 1 || result.month > 12)
        return std::unexpected(fmt::format("{}: month {} is not 1-12", object.pathOf("month"), result.month));
    WRENLINGS_TRY(result.day, object.reqInt("day"));
    // Day 31 in month 4 becomes 30, day 0 becomes 1, and 30 February becomes 29.
    result.day =
        std::clamp<std::int64_t>(result.day, 1, daysInMonth[static_cast<std::size_t>(result.month - 1)]);
    return result;
}

json::Value MonthDay::toJson() const {
    return {{"month", month}, {"day", day}};
}

json::Result<TimingSettings> TimingSettings::fromJson(const json::Value& value, std::string path) {
    json::Object object;
    WRENLINGS_TRY(object, json::Object::of(value, std::move(path)));
    TimingSettings timing;
    if (const json::Value* bedtime = object.find("bedtime")) {
        double hour = 0;
        WRENLINGS_TRY(hour, json::asNumberAllowingNonFinite(*bedtime, object.pathOf("bedtime")));
        // A non-finite bedtime falls back to 23.0, while a finite one is clamped, so -2 becomes 0.
        timing.bedtime = std::isfinite(hour) ? clampHour(hour) : defaultBedtime;
    }
    if (const json::Value* meals = object.find("mealTimes")) {
        const std::string mealsPath = object.pathOf("mealTimes");
        // Unlike an out-of-range hour, a mealTimes that is not an object fails the whole
        // TimingSettings.
        if (!meals->is_object())
            return std::unexpected(
                fmt::format("{}: expected an object, found {}", mealsPath, json::typeName(*meals)));
        for (const auto& [meal, entry] : meals->items()) {
            double hour = 0;
            WRENLINGS_TRY(hour,
                          json::asNumberAllowingNonFinite(entry, fmt::format("{}.{}", mealsPath, meal)));
            // A non-finite meal time is skipped without an error; meal names are taken as they
            // come.
            if (std::isfinite(hour))
                timing.mealTimes[meal] = clampHour(hour);
        }
    }
    return timing;
}

json::Value TimingSettings::toJson() const {
    json::Value meals = json::Value::object();
    for (const auto& [meal, hour] : mealTimes)
        meals[meal] = hour;
    return {{"bedtime", bedtime}, {"mealTimes", std::move(meals)}};
}

json::Result<Settings> Settings::fromJson(const json::Value& value) {
    json::Object object;
    WRENLINGS_TRY(object, json::Object::of(value));
    Settings settings;
    if (const json::Value* timing = object.find("timing"))
        WRENLINGS_TRY(settings.timing, TimingSettings::fromJson(*timing, "timing"));
    std::optional<std::string> budget;
    WRENLINGS_TRY(budget, object.optString("budget"));
    if (budget) {
        const auto parsed = visitBudgetFromRawValue(*budget);
        // An unknown name fails the record; a missing budget keeps normal.
        if (!parsed)
            return std::unexpected(fmt::format("budget: \"{}\" is not calm, normal or chatty", *budget));
        settings.budget = *parsed;
    }
    if (const json::Value* birthday = object.find("birthday")) {
        // A bad birthday only loses the birthday.
        if (auto decoded = MonthDay::fromJson(*birthday))
            settings.birthday = *decoded;
    }
    std::optional<bool> flag;
    WRENLINGS_TRY(flag, object.optBool("startAtLogin"));
    // The same flag is reused for the second read because each optBool overwrites it; a missing
    // startAtLogin means true and a missing onboarded means false.
    settings.startAtLogin = flag.value_or(true);
    WRENLINGS_TRY(flag, object.optBool("onboarded"));
    settings.onboarded = flag.value_or(false);
    return settings;
}

json::Value Settings::toJson() const {
    // The budget is written as its name so that visitBudgetFromRawValue reads it back.
    json::Value out = {{"timing", timing.toJson()},
                       {"budget", rawValue(budget)},
                       {"startAtLogin", startAtLogin},
                       {"onboarded", onboarded}};
    // An unset birthday writes no key, so reading the output leaves it unset.
    if (birthday)
        out["birthday"] = birthday->toJson();
    return out;
}

} // namespace wrenlings
