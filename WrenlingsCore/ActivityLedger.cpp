/*
 * Keeps a running tally of active minutes from periodic idle-time samples, and turns
 * year-month-day keys into day numbers so that two keys can be compared. Each record call measures
 * the gap since the previous call, chooses between break, activity or neither, and restarts the
 * daily total when the day key moves forward or jumps far back.
 */
#include "WrenlingsCore/ActivityLedger.h"

#include "WrenlingsCore/Calendar.h"
#include "WrenlingsCore/DecimalInteger.h"

#include <limits>
#include <vector>

namespace wrenlings {

namespace {

constexpr std::int64_t maxYear = 1'000'000;

// Days since 1970-01-01 of a proleptic gregorian date (month 1-12, day 1).
std::int64_t daysFromCivil(std::int64_t y, std::int64_t m) {
    // Years are counted from March so that the leap day falls last. For example, 1970-01 becomes y
    // 1969, era 4, yoe 369, doy 306 and doe 135080, and 4*146097+135080-719468 = 0.
    y -= m <= 2 ? 1 : 0;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    const std::int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

// Out-of-range months and days carry over, as a calendar would; absurd years give no date.
std::optional<std::int64_t> dayNumber(std::string_view key) {
    std::vector<std::int64_t> numbers;
    std::size_t start = 0;
    // The key is split on dashes and only pieces that read as integers are kept, so a leading dash
    // gives an empty piece rather than a sign; exactly three numbers must remain.
    while (start <= key.size()) {
        const std::size_t dash = key.find('-', start);
        const std::string_view piece =
            key.substr(start, dash == std::string_view::npos ? std::string_view::npos : dash - start);
        if (!piece.empty())
            if (const auto number = parseDecimalInteger(piece))
                numbers.push_back(*number);
        if (dash == std::string_view::npos)
            break;
        start = dash + 1;
    }
    if (numbers.size() != 3)
        return std::nullopt;
    // The values are widened to 128 bits so that month-1 and year+carry cannot overflow. The carry
    // is floored: month 0 gives month0 -1, then month 11 with carry -1, which is December of the
    // year before.
    const __int128 month0 = static_cast<__int128>(numbers[1]) - 1;
    __int128 carry = month0 / 12;
    __int128 month = month0 % 12;
    if (month < 0) {
        month += 12;
        carry -= 1;
    }
    const __int128 year = static_cast<__int128>(numbers[0]) + carry;
    if (year > maxYear || year < -maxYear)
        return std::nullopt;
    const std::int64_t first =
        daysFromCivil(static_cast<std::int64_t>(year), static_cast<std::int64_t>(month) + 1);
    // Days carry over the same way: day 0 is the previous month's last day, and day 32 of January
    // is February 1.
    const __int128 result = static_cast<__int128>(first) + numbers[2] - 1;
    if (result > std::numeric_limits<std::int64_t>::max() ||
        result < std::numeric_limits<std::int64_t>::min())
        return std::nullopt;
    return static_cast<std::int64_t>(result);
}

} // namespace

void ActivityLedger::record(Date at, double idleSeconds, const Calendar& calendar) {
    std::optional<double> gap;
    // lastCallAt advances before any decision, so each gap runs from the previous call whatever
    // that call decided.
    if (lastCallAt)
        gap = at.secondsSince(*lastCallAt);
    lastCallAt = at;

    // Either a long idle time or a long silence between calls ends the continuous run.
    if (idleSeconds >= breakIdleSeconds || (gap && *gap >= breakIdleSeconds)) {
        continuousMinutes = 0;
        onBreak = true;
    }
    // Idle time between 120 and 300 seconds neither counts as activity nor starts a break. Coming
    // back from a break opens a new stretch.
    if (idleSeconds <= activeIdleLimit) {
        if (onBreak) {
            ++stretchID;
            onBreak = false;
        }
        // Only gaps of up to 90 seconds count, so a missed tick adds nothing. A 60-second gap adds
        // 1 minute to all three totals.
        if (gap && *gap > 0 && *gap <= maxCountedGap) {
            const double minutes = *gap / 60.0;
            activeMinutesTotal += minutes;
            activeMinutesToday += minutes;
            continuousMinutes += minutes;
        }
    }

    const std::string key = calendar.dayKey(at);
    // Keys compare as strings, which follows date order for four-digit years, and an empty dayKey
    // gives way to any non-empty key. This reset comes after the counting above, so a tick that
    // crosses into a new day counts toward the overall total but not toward the new day.
    if (dayKey < key) {
        dayKey = key;
        activeMinutesToday = 0;
    } else if (const auto back = days(key, dayKey); back && *back > maxBackwardDays) {
        dayKey = key;
        activeMinutesToday = 0;
    }
}

std::string ActivityLedger::dayKeyOf(Date date, const Calendar& calendar) {
    return calendar.dayKey(date);
}

std::optional<std::int64_t> ActivityLedger::days(std::string_view from, std::string_view to) {
    const auto a = dayNumber(from);
    const auto b = dayNumber(to);
    if (!a || !b)
        return std::nullopt;
    std::int64_t result = 0;
    if (__builtin_sub_overflow(*b, *a, &result))
        return std::nullopt;
    return result;
}

// Every field is optional, and a missing field takes the member's default.
json::Result<ActivityLedger> ActivityLedger::fromJson(const json::Value& value, std::string path) {
    json::Object object;
    WRENLINGS_TRY(object, json::Object::of(value, std::move(path)));
    ActivityLedger ledger;
    std::optional<double> number;
    WRENLINGS_TRY(number, object.optNumber("activeMinutesTotal"));
    ledger.activeMinutesTotal = number.value_or(0);
    WRENLINGS_TRY(number, object.optNumber("activeMinutesToday"));
    ledger.activeMinutesToday = number.value_or(0);
    WRENLINGS_TRY(number, object.optNumber("continuousMinutes"));
    ledger.continuousMinutes = number.value_or(0);
    std::optional<std::int64_t> stretch;
    WRENLINGS_TRY(stretch, object.optInt("stretchID"));
    ledger.stretchID = stretch.value_or(0);
    std::optional<std::string> key;
    WRENLINGS_TRY(key, object.optString("dayKey"));
    ledger.dayKey = key.value_or("");
    WRENLINGS_TRY(ledger.lastCallAt, object.optDate("lastCallAt"));
    std::optional<bool> onBreak;
    WRENLINGS_TRY(onBreak, object.optBool("onBreak"));
    ledger.onBreak = onBreak.value_or(false);
    return ledger;
}

json::Value ActivityLedger::toJson() const {
    json::Value out = {{"activeMinutesTotal", activeMinutesTotal},
                       {"activeMinutesToday", activeMinutesToday},
                       {"continuousMinutes", continuousMinutes},
                       {"stretchID", stretchID},
                       {"dayKey", dayKey},
                       {"onBreak", onBreak}};
    if (lastCallAt)
        out["lastCallAt"] = lastCallAt->sinceReference;
    return out;
}

} // namespace wrenlings
