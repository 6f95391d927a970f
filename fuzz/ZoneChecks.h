#pragma once
// What every zone must answer, whatever it was read from: for any instant the calendar can place, a span
// that holds it; for the wall time it shows, a reading that agrees; and a calendar in the zone that places
// days around it without failing.
#include "WrenlingsCore/Calendar.h"
#include "WrenlingsCore/TimeZone.h"

#include <date/date.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace wrenlings::fuzz {

inline void checkZone(const std::shared_ptr<const TimeZone>& zone) {
    using std::chrono::seconds;
    // The calendar's reach (±2.5e11 s), and instants where zone files and rules change their ways.
    constexpr std::int64_t reach = 250'000'000'000;
    const std::int64_t starts[] = {-reach,        -2'208'988'800, -2'147'483'649, -1,       0,
                                   1'704'067'199, 2'147'483'647,  4'102'444'800,  reach - 1};
    const Calendar calendar = Calendar::in(zone);
    for (const auto start : starts) {
        date::sys_seconds t{seconds{start}};
        // A few spans on from each start: their ends are the zone's changes.
        for (int step = 0; step < 6; ++step) {
            const auto info = zone->info(t);
            if (!(info.begin <= t && t < info.end))
                std::abort();
            const date::local_seconds wall{t.time_since_epoch() + info.offset};
            const auto local = zone->info(wall);
            if (local.result != date::local_info::nonexistent) {
                const date::sys_seconds back{wall.time_since_epoch() - local.first.offset};
                if (!(local.first.begin <= back && back < local.first.end))
                    std::abort();
            }
            const Date at = Date::fromUnix(double(t.time_since_epoch().count()));
            const auto parts = calendar.components(at);
            if (parts.month < 1 || parts.month > 12 || parts.day < 1 || parts.day > 31 || parts.hour > 23)
                std::abort();
            (void)calendar.settingTime(at, 2, 30, 0);
            (void)calendar.nextDate(at, 0, 0, 0);
            (void)calendar.addingDays(at, -1);
            (void)calendar.weekKey(at);
            if (info.end.time_since_epoch().count() >= reach)
                break;
            t = info.end;
        }
    }
    (void)zone->name();
}

} // namespace wrenlings::fuzz
