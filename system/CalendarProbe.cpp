/*
 * Picks the earliest qualifying event and turns it into a Meeting. The Meeting's key names the
 * event, or for a repeating event the particular occurrence, and carries the minutes until the
 * event starts.
 */
#include "system/CalendarProbe.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <date/date.h>

namespace wrenlings {

std::string CalendarProbe::occurrenceKey(const std::string& eventIdentifier, Date occurrenceDate,
                                         bool recurring) {
    if (!recurring) {
        return eventIdentifier;
    }
    // Dates beyond what the four-digit format can hold keep the identifier unique with the raw seconds.
    const double unix = occurrenceDate.unixSeconds();
    // The bounds are the Unix seconds of 0001-01-01 and 10000-01-01 UTC, the range in which the
    // year prints as four digits. A NaN or infinite value prints as "0".
    if (!std::isfinite(unix) || unix < -62'135'596'800.0 || unix >= 253'402'300'800.0) {
        char seconds[64];
        std::snprintf(seconds, sizeof seconds, "%.0f", std::isfinite(unix) ? unix : 0.0);
        return eventIdentifier + "/" + seconds;
    }
    using namespace std::chrono;
    // floor rather than truncation, so -1.5 seconds lands at 1969-12-31T23:59:58Z.
    const sys_seconds instant{seconds{static_cast<long long>(std::floor(unix))}};
    const auto day = floor<days>(instant);
    const date::year_month_day ymd{day};
    // Subtracting the day floored from the instant keeps the time of day non-negative before 1970,
    // so hours fall in 0–23 and minutes and seconds in 0–59.
    const date::hh_mm_ss<seconds> time{instant - day};
    char text[96];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02lld:%02lld:%02lldZ", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                  static_cast<long long>(time.hours().count()),
                  static_cast<long long>(time.minutes().count()),
                  static_cast<long long>(time.seconds().count()));
    return eventIdentifier + "/" + text;
}

std::optional<Meeting> CalendarProbe::nextMeeting(std::span<const CalendarEvent> events, Date now) {
    const Date windowEnd = now.adding(lookaheadMinutes * 60);
    const CalendarEvent* best = nullptr;
    for (const auto& event : events) {
        // Both ends are inclusive: an event starting exactly now, or exactly lookaheadMinutes
        // ahead, counts.
        if (event.allDay || event.cancelled || !std::isfinite(event.start.sinceReference) ||
            event.start < now || event.start > windowEnd) {
            continue;
        }
        const bool declinedByUser = std::ranges::any_of(
            event.attendees, [](const CalendarEvent::Attendee& a) { return a.isCurrentUser && a.declined; });
        if (declinedByUser) {
            continue;
        }
        if (best == nullptr || event.start < best->start) {
            best = &event;
        }
    }
    if (best == nullptr) {
        return std::nullopt;
    }
    const std::string& identifier =
        best->eventIdentifier ? *best->eventIdentifier : best->calendarItemIdentifier;
    const Date occurrence = best->occurrenceDate.value_or(best->start);
    // A detached occurrence is treated as recurring, so a moved instance of a series gets its own
    // key.
    return Meeting{occurrenceKey(identifier, occurrence, best->hasRecurrence || best->detached),
                   best->start.secondsSince(now) / 60.0};
}

} // namespace wrenlings
