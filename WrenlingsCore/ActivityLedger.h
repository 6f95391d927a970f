#pragma once

#include "WrenlingsCore/Date.h"
#include "WrenlingsCore/Json.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace wrenlings {

class Calendar;

// Active-time accounting, fed once per tick; also the home of the day arithmetic.
struct ActivityLedger {
    static constexpr double activeIdleLimit = 120.0;
    static constexpr double breakIdleSeconds = 300.0;
    static constexpr double maxCountedGap = 90.0;
    static constexpr std::int64_t maxBackwardDays = 2;

    double activeMinutesTotal = 0;
    double activeMinutesToday = 0;
    double continuousMinutes = 0;
    std::int64_t stretchID = 0;
    std::string dayKey;
    std::optional<Date> lastCallAt;
    bool onBreak = false;

    friend bool operator==(const ActivityLedger&, const ActivityLedger&) = default;

    void record(Date at, double idleSeconds, const Calendar& calendar);

    // "%04d-%02d-%02d" of the date's local day in the calendar.
    static std::string dayKeyOf(Date date, const Calendar& calendar);
    // Whole days between two day keys, counted in UTC; absent when a key cannot be read or is out of range.
    static std::optional<std::int64_t> days(std::string_view from, std::string_view to);

    static json::Result<ActivityLedger> fromJson(const json::Value& value, std::string path = "activity");
    json::Value toJson() const;
};

} // namespace wrenlings
