#pragma once

#include "WrenlingsCore/Date.h"
#include "WrenlingsCore/Snapshot.h"

#include <optional>
#include <span>
#include <string>
#include <vector>

namespace wrenlings {

// One event occurrence as the calendar store reports it.
struct CalendarEvent {
    struct Attendee {
        bool isCurrentUser = false;
        bool declined = false;
    };

    std::optional<std::string> eventIdentifier;
    std::string calendarItemIdentifier;
    Date start;
    bool allDay = false;
    bool cancelled = false;
    bool hasRecurrence = false;
    bool detached = false;
    std::optional<Date> occurrenceDate;
    std::vector<Attendee> attendees;
};

namespace CalendarProbe {

inline constexpr double lookaheadMinutes = 15;

// The identifier alone for a one-off event; for an occurrence of a repeating event the identifier, "/"
// and the occurrence's UTC time ("2025-03-04T09:30:00Z"), so each occurrence is warned about once.
std::string occurrenceKey(const std::string& eventIdentifier, Date occurrenceDate, bool recurring);

// The earliest event starting within [now, now + lookahead] that is not all-day, cancelled or declined
// by the user; among equal starts the first in `events` wins.
std::optional<Meeting> nextMeeting(std::span<const CalendarEvent> events, Date now);

} // namespace CalendarProbe

} // namespace wrenlings
