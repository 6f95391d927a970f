#pragma once

// The index's "generated" date: an internet date-time with whole seconds (2026-03-01T09:30:00Z, or with a
// numeric offset such as +01:00 when read).

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace wrenlings::catalogtool {

using Seconds = std::chrono::sys_seconds;

// Full date, "T", hours, minutes and whole seconds, then "Z" or "+hh:mm" / "-hh:mm"; nothing else.
std::optional<Seconds> parseInternetDate(std::string_view text);

// Always in UTC with "Z".
std::string formatInternetDate(Seconds time);

} // namespace wrenlings::catalogtool
