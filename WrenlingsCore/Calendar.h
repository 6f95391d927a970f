#pragma once

#include "WrenlingsCore/Date.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace wrenlings {

class LocalZone;
class TimeZone;

// Local date and time of an instant. A component the calendar cannot give (a non-finite or far-out date)
// is 0.
struct DateComponents {
    std::int64_t year = 0;
    std::int64_t month = 0;
    std::int64_t day = 0;
    std::int64_t hour = 0;
    std::int64_t minute = 0;
    std::int64_t second = 0;
    std::int64_t weekday = 0; // 1 = Sunday ... 7 = Saturday

    friend bool operator==(const DateComponents&, const DateComponents&) = default;
};

// A gregorian calendar in one time zone of the system's zone database, or in whatever zone the system
// names at the moment (shared by every copy of the calendar). A cheap value.
class Calendar {
  public:
    // The process's zone, as the C library takes it: $TZ when it is set (a zone's name, a path to a zone
    // file, or a rule such as "UTC+12"; UTC when empty or none of these), else the system's local zone as
    // it is now and after each `refreshZone`.
    static Calendar current();
    // A calendar in the zone `zone` holds at the moment of each question.
    static Calendar following(std::shared_ptr<LocalZone> zone);
    // Absent when the zone database has no such zone.
    static std::optional<Calendar> gregorian(std::string_view zoneName);
    static Calendar utc();
    // A calendar in the given zone; UTC for null.
    static Calendar in(std::shared_ptr<const TimeZone> zone);

    std::string zoneName() const;

    // For a calendar that follows the system's zone, looks at it again: cheap when nothing changed, and
    // every calendar following the same zone sees the change. True when the zone changed.
    bool refreshZone() const;

    DateComponents components(Date date) const;

    // Local midnight of the date's day; the first existing instant of that day when midnight is skipped.
    Date startOfDay(Date date) const;

    // The same wall-clock time `days` local days later. A skipped wall time moves forward by the gap, a
    // repeated one takes its first occurrence.
    Date addingDays(Date date, std::int64_t days) const;

    // The instant of hour:minute:second on the local day of `day`. In a skipped hour the next time that
    // exists (the transition); a time that occurs twice takes the first. Absent for values outside
    // 0-23, 0-59, 0-59 or a date the calendar cannot place.
    std::optional<Date> settingTime(Date day, int hour, int minute, int second) const;

    // The first instant strictly after `after` whose wall time is hour:minute:second, with the same rules
    // for skipped and repeated times.
    std::optional<Date> nextDate(Date after, int hour, int minute, int second) const;

    // "%04d-%02d-%02d" of the local date.
    std::string dayKey(Date date) const;
    // "%04d-W%02d" of the ISO week-numbering year and week of the local date.
    std::string weekKey(Date date) const;

    friend bool operator==(const Calendar& a, const Calendar& b) { return a.zone() == b.zone(); }

  private:
    explicit Calendar(std::shared_ptr<const TimeZone> zone) : zone_(std::move(zone)) {}
    std::shared_ptr<const TimeZone> zone() const;

    std::shared_ptr<const TimeZone> zone_;
    std::shared_ptr<LocalZone> follows_;
};

} // namespace wrenlings
