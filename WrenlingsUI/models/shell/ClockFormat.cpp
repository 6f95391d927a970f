/*
 * Turns fractional hours, or a date read through a calendar, into 12-hour clock text; every path
 * wraps into [0, 24) first and then rounds to whole minutes.
 */
#include "WrenlingsUI/models/shell/ClockFormat.h"

#include <fmt/format.h>

#include <cmath>
#include <cstdint>

namespace wrenlings::ClockFormat {

double wrap(double hours) {
    if (!std::isfinite(hours)) {
        return 0;
    }
    const double r = std::fmod(hours, 24.0);
    return r < 0 ? r + 24.0 : r;
}

std::string label(double hour) {
    std::int64_t minutes = std::llround(wrap(hour) * 60.0);
    // Rounding can reach a full day: 23.9999 hours gives llround(1439.994) = 1440 minutes, which
    // wraps to 0 and shows "12:00 AM".
    minutes %= 1440;
    const std::int64_t h = minutes / 60;
    const std::int64_t m = minutes - 60 * h;
    const std::int64_t shown = h % 12 == 0 ? 12 : h % 12;
    return fmt::format("{}:{:02d} {}", shown, m, minutes < 720 ? "AM" : "PM");
}

std::string label(Date date, const Calendar& calendar) {
    const DateComponents c = calendar.components(date);
    return label(static_cast<double>(c.hour) + static_cast<double>(c.minute) / 60.0);
}

} // namespace wrenlings::ClockFormat
