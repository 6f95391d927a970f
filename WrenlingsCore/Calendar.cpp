/*
 * Answers calendar questions about a Date in one time zone: the instant is split into whole
 * seconds and a fraction, moved by the zone's offset to a local wall time, stepped with the date
 * library's day arithmetic, and mapped back through resolve, which settles skipped and repeated
 * wall times. A Calendar either holds a fixed zone or asks a followed LocalZone on every call, so
 * its copies see the same refresh. A null zone is read as UTC throughout.
 */
#include "WrenlingsCore/Calendar.h"

#include "WrenlingsCore/LocalZone.h"
#include "WrenlingsCore/TimeZone.h"

#include <date/date.h>
#include <date/iso_week.h>
#include <fmt/format.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <exception>

namespace wrenlings {

namespace {

using std::chrono::seconds;

// Beyond about ±7,900 years from 1970 the zone database and the civil arithmetic are not trusted.
constexpr double maxUnixSeconds = 2.5e11;

// Whole seconds for the zone lookups plus the sub-second rest, so a result worked out in whole
// seconds can get its fraction back; for -1.25 s, whole is -2 and fraction 0.75.
struct Instant {
    date::sys_seconds whole;
    double fraction; // [0, 1)
};

// Absent for NaN, infinities and magnitudes past maxUnixSeconds; flooring rather than truncating
// keeps the fraction non-negative before 1970.
std::optional<Instant> instantOf(Date value) {
    const double unix = value.unixSeconds();
    if (!std::isfinite(unix) || std::fabs(unix) > maxUnixSeconds)
        return std::nullopt;
    const double whole = std::floor(unix);
    return Instant{date::sys_seconds{seconds{static_cast<std::int64_t>(whole)}}, unix - whole};
}

Date dateOf(date::sys_seconds whole, double fraction = 0) {
    return Date::fromUnix(static_cast<double>(whole.time_since_epoch().count()) + fraction);
}

// A null zone, or a lookup that throws, gives offset 0, so the instant is read as UTC.
seconds offsetAt(const TimeZone* zone, date::sys_seconds when) {
    if (zone == nullptr)
        return seconds{0};
    try {
        return zone->info(when).offset;
    } catch (const std::exception&) {
        return seconds{0};
    }
}

// UTC seconds plus the offset in force at that instant; the fraction is dropped.
std::optional<date::local_seconds> localOf(const TimeZone* zone, Date value) {
    const auto instant = instantOf(value);
    if (!instant)
        return std::nullopt;
    return date::local_seconds{instant->whole.time_since_epoch() + offsetAt(zone, instant->whole)};
}

enum class SkippedTime { transition, shiftByGap };

// A wall time to an instant: a repeated time takes its first occurrence; a skipped one the transition
// (the next time that exists) or the wall time shifted forward by the gap.
std::optional<date::sys_seconds> resolve(const TimeZone* zone, date::local_seconds local,
                                         SkippedTime skipped) {
    if (zone == nullptr)
        return date::sys_seconds{local.time_since_epoch()};
    try {
        const date::local_info info = zone->info(local);
        switch (info.result) {
        case date::local_info::unique:
        case date::local_info::ambiguous:
            return date::sys_seconds{local.time_since_epoch() - info.first.offset};
        case date::local_info::nonexistent:
            if (skipped == SkippedTime::transition)
                return info.second.begin;
            // Subtracting the offset from before the gap lands past the transition: in a gap from
            // +1h to +2h, 02:30 gives 01:30 UTC, which reads 03:30 local.
            return date::sys_seconds{local.time_since_epoch() - info.first.offset};
        }
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

} // namespace

Calendar Calendar::current() {
    // Any set TZ, even an empty one, gives a fixed zone from LocalZone::ofTZ; only an unset TZ
    // follows the system zone.
    if (const char* tz = std::getenv("TZ"); tz != nullptr)
        return Calendar(LocalZone::ofTZ(tz));
    return following(LocalZone::system());
}

Calendar Calendar::following(std::shared_ptr<LocalZone> zone) {
    if (!zone)
        return utc();
    Calendar calendar(nullptr);
    calendar.follows_ = std::move(zone);
    return calendar;
}

std::shared_ptr<const TimeZone> Calendar::zone() const {
    return follows_ ? follows_->zone() : zone_;
}

bool Calendar::refreshZone() const {
    return follows_ && follows_->refresh();
}

std::optional<Calendar> Calendar::gregorian(std::string_view zoneName) {
    if (auto zone = TimeZone::named(zoneName))
        return Calendar(std::move(zone));
    return std::nullopt;
}

Calendar Calendar::utc() {
    return Calendar(TimeZone::utc());
}

Calendar Calendar::in(std::shared_ptr<const TimeZone> zone) {
    return zone ? Calendar(std::move(zone)) : utc();
}

std::string Calendar::zoneName() const {
    const auto zone = this->zone();
    return zone != nullptr ? zone->name() : "UTC";
}

DateComponents Calendar::components(Date value) const {
    const auto zone = this->zone();
    const auto local = localOf(zone.get(), value);
    if (!local)
        return {};
    // Flooring to days keeps times before 1970 right: a local time of -1 s is day 1969-12-31 at
    // 23:59:59.
    const auto day = date::floor<date::days>(*local);
    const date::year_month_day ymd{day};
    const date::hh_mm_ss<seconds> time{*local - day};
    DateComponents result;
    result.year = static_cast<int>(ymd.year());
    result.month = static_cast<unsigned>(ymd.month());
    result.day = static_cast<unsigned>(ymd.day());
    result.hour = time.hours().count();
    result.minute = time.minutes().count();
    result.second = time.seconds().count();
    // c_encoding counts Sunday as 0, so Sunday becomes 1 and Saturday 7.
    result.weekday = date::weekday{day}.c_encoding() + 1;
    return result;
}

Date Calendar::startOfDay(Date value) const {
    if (auto start = settingTime(value, 0, 0, 0))
        return *start;
    return value;
}

Date Calendar::addingDays(Date value, std::int64_t days) const {
    const auto zone = this->zone();
    const auto instant = instantOf(value);
    const auto local = localOf(zone.get(), value);
    // The ±3,000,000-day bound (about 8,200 years) and a date that cannot be placed both return
    // the input unchanged, as does a failed resolve.
    if (!instant || !local || days > 3'000'000 || days < -3'000'000)
        return value;
    const auto shifted = resolve(zone.get(), *local + date::days{days}, SkippedTime::shiftByGap);
    if (!shifted)
        return value;
    // The input's sub-second fraction goes back on the shifted whole seconds.
    return dateOf(*shifted, instant->fraction);
}

std::optional<Date> Calendar::settingTime(Date day, int hour, int minute, int second) const {
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59)
        return std::nullopt;
    const auto zone = this->zone();
    const auto local = localOf(zone.get(), day);
    if (!local)
        return std::nullopt;
    // Local midnight of the day plus the asked time; the result carries no fraction of a second.
    const auto wall = date::floor<date::days>(*local) + std::chrono::hours{hour} +
                      std::chrono::minutes{minute} + seconds{second};
    const auto resolved = resolve(zone.get(), wall, SkippedTime::transition);
    if (!resolved)
        return std::nullopt;
    return dateOf(*resolved);
}

std::optional<Date> Calendar::nextDate(Date after, int hour, int minute, int second) const {
    // Tries the same local day and the next three: with after at 10:00 and 09:00 asked, day 0
    // gives today's 09:00, not later, and day 1 gives tomorrow's. A day that cannot be set ends
    // the search as absent.
    for (int dayOffset = 0; dayOffset < 4; ++dayOffset) {
        const auto candidate = settingTime(addingDays(after, dayOffset), hour, minute, second);
        if (!candidate)
            return std::nullopt;
        if (*candidate > after)
            return candidate;
    }
    return std::nullopt;
}

std::string Calendar::dayKey(Date value) const {
    const auto c = components(value);
    return fmt::format("{:04}-{:02}-{:02}", c.year, c.month, c.day);
}

std::string Calendar::weekKey(Date value) const {
    const auto zone = this->zone();
    const auto local = localOf(zone.get(), value);
    if (!local)
        return "0000-W00";
    // The ISO year can differ from the calendar year: 2021-01-01 falls in 2020-W53.
    const iso_week::year_weeknum_weekday week{date::floor<date::days>(*local)};
    return fmt::format("{:04}-W{:02}", static_cast<int>(week.year()), static_cast<unsigned>(week.weeknum()));
}

} // namespace wrenlings
