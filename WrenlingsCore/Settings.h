#pragma once

#include "WrenlingsCore/Json.h"

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace wrenlings {

// How many repeating reminders a day.
enum class VisitBudget { calm, normal, chatty };

inline constexpr std::array<VisitBudget, 3> allVisitBudgets{VisitBudget::calm, VisitBudget::normal,
                                                            VisitBudget::chatty};

std::string_view rawValue(VisitBudget budget);
std::optional<VisitBudget> visitBudgetFromRawValue(std::string_view raw);
// 4, 8 or 12 repeating reminders a day.
std::int64_t cap(VisitBudget budget);
// Seconds between repeating reminders: 28,800 / cap.
double repeatSpacing(VisitBudget budget);

struct MonthDay {
    std::int64_t month = 1;
    std::int64_t day = 1;

    // February has 29 so that a 29 February birthday is accepted.
    static constexpr std::array<std::int64_t, 12> daysInMonth{31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

    friend bool operator==(const MonthDay&, const MonthDay&) = default;

    // Fails on a month outside 1-12 ("month 13 is not 1-12"); clamps the day into the month.
    static json::Result<MonthDay> fromJson(const json::Value& value, std::string path = "birthday");
    json::Value toJson() const;
};

struct TimingSettings {
    static constexpr double defaultBedtime = 23.0;
    static constexpr double latestHour = 1439.0 / 60.0; // 23:59
    static constexpr double veryLateAfterBedtimeMinutes = 120;
    static inline const std::set<std::string> mealMoments{"breakfast", "lunch", "snack", "dinner"};

    double bedtime = defaultBedtime;
    std::map<std::string, double> mealTimes;

    friend bool operator==(const TimingSettings&, const TimingSettings&) = default;

    // Tolerant: missing or null keys take defaults; hours are clamped into [0, 23:59]; a non-finite bedtime
    // is 23.0 and a non-finite meal time is dropped.
    static json::Result<TimingSettings> fromJson(const json::Value& value, std::string path = "timing");
    json::Value toJson() const;
};

struct Settings {
    TimingSettings timing;
    VisitBudget budget = VisitBudget::normal;
    std::optional<MonthDay> birthday;
    bool startAtLogin = true;
    bool onboarded = false;

    friend bool operator==(const Settings&, const Settings&) = default;

    // Tolerant; a bad birthday is dropped rather than failing the whole record.
    static json::Result<Settings> fromJson(const json::Value& value);
    json::Value toJson() const;
};

} // namespace wrenlings
