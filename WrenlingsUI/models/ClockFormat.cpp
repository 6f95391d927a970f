/*
 * Formats a date's clock time in the calendar as a 12-hour label with AM or PM.
 */
#include "WrenlingsUI/models/ClockFormat.h"

#include <fmt/format.h>

namespace wrenlings::ClockFormat {

std::string label(Date date, const Calendar& calendar) {
    const DateComponents c = calendar.components(date);
    const std::int64_t hour = ((c.hour % 24) + 24) % 24;
    const std::int64_t minute = ((c.minute % 60) + 60) % 60;
    // Hour 0 shows as 12 AM and hour 12 as 12 PM; a negative hour such as -1 wraps to 23, which
    // shows as 11 PM.
    const std::int64_t shown = hour % 12 == 0 ? 12 : hour % 12;
    return fmt::format("{}:{:02d} {}", shown, minute, hour < 12 ? "AM" : "PM");
}

} // namespace wrenlings::ClockFormat
