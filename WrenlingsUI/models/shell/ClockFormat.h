#pragma once

#include "WrenlingsCore/Calendar.h"
#include "WrenlingsCore/Date.h"

#include <string>

namespace wrenlings {

// The 12-hour clock texts of menus, peeks and setup: "9:05 AM", "12:30 PM". The format follows neither
// the locale nor a 24-hour preference.
namespace ClockFormat {
// Hours wrapped into [0, 24) by the floating-point remainder; a value that is not finite counts as 0.
double wrap(double hours);
// Fractional hours rounded to the nearest minute (halves away from zero) after wrapping; a time that
// rounds up to 24:00 shows as 12:00 AM. A value that is not finite counts as 0.
std::string label(double hour);
// The date's hour and minute in the calendar: hour 1 to 12 without a leading zero (0 and 12 show as 12),
// two-digit minutes, then "AM" before noon and "PM" from noon on. Never fails.
std::string label(Date date, const Calendar& calendar);
} // namespace ClockFormat

// The application's display name.
namespace Product {
inline constexpr const char* name = "Wrenlings";
} // namespace Product

} // namespace wrenlings
