/*
 * Tests a moment's rule against a snapshot and the bedtime, and builds the short texts that
 * explain the result. evaluate checks the context conditions in a fixed order and returns notNow
 * with a reason at the first one that fails. When they all hold, it lists the conditions a
 * snapshot cannot check and returns fitsWhen with them, or fits when there are none. The helpers
 * turn doubles into whole numbers without undefined behaviour, print numbers without the locale,
 * and fold clock arithmetic into one day.
 */
#include "WrenlingsCore/RuleEvaluation.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>

namespace wrenlings {

namespace {

// Truncation of a double to int64 without undefined behaviour for huge or non-finite values.
std::int64_t truncatedToInt(double value) {
    if (std::isnan(value)) {
        return 0;
    }
    // -limit is exactly the int64 minimum, which still converts, so only values below it are
    // clamped; every value at or above limit is clamped to the maximum.
    constexpr double limit = 9223372036854775807.0; // 2^63, the first double outside int64
    if (value >= limit) {
        return std::numeric_limits<std::int64_t>::max();
    }
    if (value < -limit) {
        return std::numeric_limits<std::int64_t>::min();
    }
    return static_cast<std::int64_t>(value);
}

// Rounds half away from zero, with the same guards as truncatedToInt.
std::int64_t roundedToInt(double value) {
    if (!std::isfinite(value)) {
        return truncatedToInt(value);
    }
    return truncatedToInt(std::round(value));
}

// "%.1f" without the locale: a German LC_NUMERIC must not turn 0.4 into 0,4.
std::string oneDecimal(double value) {
    // This is room for the fixed text of the largest finite double, about 310 digits plus a sign
    // and one decimal.
    std::array<char, 400> buffer{};
    const auto result =
        std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed, 1);
    if (result.ec != std::errc{}) {
        return "0.0";
    }
    return std::string(buffer.data(), result.ptr);
}

std::string twoDigits(std::int64_t value) {
    std::string text = std::to_string(value);
    return text.size() < 2 ? "0" + text : text;
}

// Divides rounding toward negative infinity: for floorDiv(-7, 60), truncation gives 0, the
// remainder is non-zero and the signs differ, so the result is -1; floorMod(-7, 60) is then -7 +
// 60 = 53.
std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) {
        --q;
    }
    return q;
}

std::int64_t floorMod(std::int64_t a, std::int64_t b) {
    return a - floorDiv(a, b) * b;
}

} // namespace

std::string wholeNumberText(double value) {
    return std::to_string(truncatedToInt(value));
}

double foldedBedtimeMinutes(double minutes) {
    if (!std::isfinite(minutes)) {
        return minutes;
    }
    // Hours of the day need one step at most; fmod only keeps absurd values from looping for long.
    if (std::fabs(minutes) > 1.0e6) {
        minutes = std::fmod(minutes, 1440.0);
    }
    // Example: a bedtime of 23 at hour 1 gives (23 - 1) * 60 = 1320 minutes, and one step leaves
    // -120, two hours past the nearest bedtime rather than 22 hours before the next.
    while (minutes < -720.0) {
        minutes += 1440.0;
    }
    while (minutes >= 720.0) {
        minutes -= 1440.0;
    }
    return minutes;
}

bool inWindow(double hour, const std::vector<double>& window) {
    if (window.size() != 2) {
        return true;
    }
    const double start = window[0];
    const double end = window[1];
    // Example [22, 6]: end < start, so hours 23 and 5 pass and hour 12 fails. When start equals
    // end, the first branch never passes.
    if (end >= start) {
        return start <= hour && hour < end;
    }
    return hour >= start || hour < end;
}

std::string hourLabel(double hour) {
    // Far beyond any hour of the day; the bound keeps the minute arithmetic below from overflowing.
    const std::int64_t t =
        std::clamp<std::int64_t>(roundedToInt(hour * 60.0), -(std::int64_t{1} << 60), std::int64_t{1} << 60);
    // Example: 7.0833 hours round to t = 425, which is 7 hours and 5 minutes, giving 7:05am. An
    // hour of -1 gives t = -60 and hours = -1, which floorMod maps to 23, giving 11pm.
    const std::int64_t hours = floorDiv(t, 60);
    const std::int64_t minutes = t - 60 * hours;
    const std::int64_t h24 = floorMod(hours, 24);
    std::int64_t h12 = h24 % 12;
    if (h12 == 0) {
        h12 = 12;
    }
    const char* suffix = h24 < 12 ? "am" : "pm";
    if (minutes == 0) {
        return std::to_string(h12) + suffix;
    }
    return std::to_string(h12) + ":" + twoDigits(minutes) + suffix;
}

Verdict evaluate(const Rule& rule, const Snapshot& snapshot, double bedtime) {
    const double h = snapshot.hour;

    // The first failure wins, so the reason names the earliest failing condition in this order.
    if (isWindow(rule.hours) && !inWindow(h, *rule.hours)) {
        return Verdict::notNow("only " + hourLabel((*rule.hours)[0]) + "-" + hourLabel((*rule.hours)[1]));
    }
    if (rule.days) {
        const bool weekend = snapshot.weekday == 1 || snapshot.weekday == 7;
        if (*rule.days == "weekdays" && weekend) {
            return Verdict::notNow("weekdays only");
        }
        if (*rule.days == "weekends" && !weekend) {
            return Verdict::notNow("weekends only");
        }
    }
    if (rule.battery) {
        if (!snapshot.battery) {
            return Verdict::notNow("no battery");
        }
        // The battery must be strictly below the rule's level, and the plugged-in state must equal
        // the rule's charging flag. A snapshot with no battery fails every battery rule.
        if (*snapshot.battery >= rule.battery->below) {
            return Verdict::notNow("battery is " + wholeNumberText(*snapshot.battery) + "%");
        }
        if (snapshot.pluggedIn != rule.battery->charging) {
            return Verdict::notNow(snapshot.pluggedIn ? "plugged in" : "not plugged in");
        }
    }
    if (rule.uptimeDays && snapshot.uptimeDays < *rule.uptimeDays) {
        return Verdict::notNow("restarted " + oneDecimal(snapshot.uptimeDays) + " days ago");
    }
    if (rule.diskFreePercentBelow && snapshot.diskFreePercent >= *rule.diskFreePercentBelow) {
        return Verdict::notNow(wholeNumberText(snapshot.diskFreePercent) + "% disk free");
    }
    if (isWindow(rule.beforeBedtimeMinutes)) {
        // m is the number of minutes until the nearest bedtime. The pair lists the larger bound
        // first, so [60, 0] lets through the last hour before bedtime.
        const double m = foldedBedtimeMinutes((bedtime - h) * 60.0);
        const double a = (*rule.beforeBedtimeMinutes)[0];
        const double b = (*rule.beforeBedtimeMinutes)[1];
        if (!(b <= m && m <= a)) {
            return Verdict::notNow("only the hour before bedtime");
        }
    }
    if (isWindow(rule.afterBedtimeMinutes)) {
        // Here m counts the minutes since the nearest bedtime, and the pair is [low, high], the
        // reverse of the before-bedtime pair.
        const double m = foldedBedtimeMinutes((h - bedtime) * 60.0);
        const double a = (*rule.afterBedtimeMinutes)[0];
        const double b = (*rule.afterBedtimeMinutes)[1];
        if (!(a <= m && m <= b)) {
            return Verdict::notNow("only after bedtime");
        }
    }
    if (rule.active.value_or(false) && snapshot.idleSeconds > awayIdleLimit) {
        return Verdict::notNow("you're away");
    }

    // From here on nothing is tested, only described. These are conditions the snapshot cannot
    // show, and each one present becomes part of the fitsWhen text, joined by commas.
    std::vector<std::string> conditions;
    if (rule.trigger) {
        std::string text = *rule.trigger;
        for (char& c : text) {
            if (c == '_') {
                c = ' ';
            }
        }
        conditions.push_back(std::move(text));
    }
    if (rule.distractingAppMinutes) {
        conditions.emplace_back("time in a distracting app");
    }
    if (rule.calendarStartsInMinutes) {
        conditions.emplace_back("a calendar event");
    }
    if (rule.everyActiveMinutes) {
        conditions.push_back("every " + wholeNumberText(*rule.everyActiveMinutes) + " active min");
    }
    if (rule.continuousActiveMinutes) {
        conditions.push_back(wholeNumberText(*rule.continuousActiveMinutes) + " min without a break");
    }
    if (rule.afterActiveMinutes) {
        conditions.push_back(wholeNumberText(*rule.afterActiveMinutes) + " active min first");
    }
    if (rule.once) {
        conditions.push_back("once a " + *rule.once);
    }
    if (conditions.empty()) {
        return Verdict::fits();
    }
    std::string joined;
    for (std::size_t i = 0; i < conditions.size(); ++i) {
        if (i > 0) {
            joined += ", ";
        }
        joined += conditions[i];
    }
    return Verdict::fitsWhen(std::move(joined));
}

} // namespace wrenlings
