/*
 * Reads and writes the index's "generated" date. parseInternetDate checks the fixed layout field
 * by field, validates the calendar date and the clock, and converts any numeric offset to UTC.
 * formatInternetDate always writes UTC with "Z".
 */
#include "tools/catalog-tool/InternetDate.h"

#include <fmt/format.h>

namespace wrenlings::catalogtool {

namespace {

// The number written by `count` ASCII digits at `at`, or -1.
int digits(std::string_view text, std::size_t at, std::size_t count) {
    // Fails with -1 when the text is too short or any character is not a digit. Valid results are
    // never negative, so -1 cannot clash with one.
    if (text.size() < at + count)
        return -1;
    int value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return -1;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

bool charAt(std::string_view text, std::size_t at, char c) {
    return at < text.size() && text[at] == c;
}

} // namespace

std::optional<Seconds> parseInternetDate(std::string_view text) {
    using namespace std::chrono;
    // The fields sit at fixed offsets in YYYY-MM-DDThh:mm:ss, so any extra or missing character
    // shifts them and makes the parse fail.
    const int y = digits(text, 0, 4), mo = digits(text, 5, 2), d = digits(text, 8, 2);
    const int h = digits(text, 11, 2), mi = digits(text, 14, 2), s = digits(text, 17, 2);
    if (y < 0 || mo < 0 || d < 0 || h < 0 || mi < 0 || s < 0 || !charAt(text, 4, '-') ||
        !charAt(text, 7, '-') || !charAt(text, 10, 'T') || !charAt(text, 13, ':') || !charAt(text, 16, ':'))
        return std::nullopt;
    const year_month_day date{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
    // date.ok() rejects days such as the 30th of February. Seconds above 59 are refused as well,
    // so a leap second cannot be read.
    if (!date.ok() || h > 23 || mi > 59 || s > 59)
        return std::nullopt;

    int offsetMinutes = 0;
    // The seconds check above guarantees the text has at least 19 characters, so substr cannot
    // throw here.
    const std::string_view zone = text.substr(19);
    if (zone != "Z") {
        const int oh = digits(zone, 1, 2), om = digits(zone, 4, 2);
        if (zone.size() != 6 || (zone[0] != '+' && zone[0] != '-') || zone[3] != ':' || oh < 0 || om < 0 ||
            oh > 23 || om > 59)
            return std::nullopt;
        // The offset is subtracted from the local time: 10:30:00+01:00 gives 60 minutes and
        // becomes 09:30:00 UTC.
        offsetMinutes = (zone[0] == '-' ? -1 : 1) * (oh * 60 + om);
    }
    return Seconds{sys_days{date}} + hours{h} + minutes{mi} + seconds{s} - minutes{offsetMinutes};
}

std::string formatInternetDate(Seconds time) {
    using namespace std::chrono;
    // floor keeps the time of day non-negative for times before the epoch as well.
    const auto day = floor<days>(time);
    const year_month_day date{day};
    const hh_mm_ss clock{time - day};
    return fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}Z", static_cast<int>(date.year()),
                       static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                       clock.hours().count(), clock.minutes().count(), clock.seconds().count());
}

} // namespace wrenlings::catalogtool
