#pragma once

// Internet date-times with whole seconds, as the catalog index's "generated" date is written
// (2026-03-01T09:30:00Z, or with a numeric offset such as +01:00 when read).

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace wrenlings {

// Full date, "T", hours, minutes and whole seconds, then "Z" or "+hh:mm" / "-hh:mm"; nothing else.
std::optional<std::chrono::sys_seconds> parseInternetDate(std::string_view text);

// Always in UTC with "Z".
std::string formatInternetDate(std::chrono::sys_seconds time);

} // namespace wrenlings
