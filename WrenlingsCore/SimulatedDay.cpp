/*
 * Replays a scripted day through the real scheduler and defines the fixed acceptance day. run
 * steps from script.start to script.end every tickInterval seconds and builds a Snapshot from the
 * calendar. It overrides fields with whichever script functions are set, turns the snapshot into
 * events through one EdgeDetectors kept across ticks, and collects the visits the scheduler
 * returns. The AcceptanceDay helpers all measure from one cached local midnight, and script()
 * combines them into idle stretches, a call, a draining battery and a closed lid.
 */
#include "WrenlingsCore/SimulatedDay.h"

#include "WrenlingsCore/Calendar.h"
#include "WrenlingsCore/EdgeDetectors.h"
#include "WrenlingsCore/SchedulerState.h"
#include "WrenlingsCore/Snapshot.h"

#include <date/date.h>

#include <algorithm>
#include <chrono>

namespace wrenlings {

std::vector<TimedVisit> SimulatedDay::run(const Scheduler& scheduler, const Crew& crew,
                                          const Settings& settings, const DayScript& script,
                                          const Calendar& calendar, std::uint64_t seed) {
    // The state, detectors and generator are fresh for each run and carried across its ticks, so
    // the same script and seed give the same visits.
    SchedulerState state;
    EdgeDetectors edges;
    SeededGenerator generator(seed);
    std::vector<TimedVisit> result;

    // The end is inclusive: a script ending at 23:59 with a start on the half minute still ticks
    // at 23:59.
    for (Date t = script.start; t <= script.end; t = t.adding(tickInterval)) {
        if (script.lidClosed && script.lidClosed(t)) {
            // Neither the detectors nor the scheduler see an instant with the lid closed.
            continue;
        }
        Snapshot snapshot = Snapshot::at(t, calendar);
        // A function left unset keeps the neutral value from Snapshot::at.
        if (script.idleSeconds) {
            snapshot.idleSeconds = script.idleSeconds(t);
        }
        if (script.micInUse) {
            snapshot.quiet.micInUse = script.micInUse(t);
        }
        if (script.battery) {
            const BatteryReading reading = script.battery(t);
            snapshot.battery = reading.level;
            snapshot.pluggedIn = reading.plugged;
        }
        const auto events = edges.events(snapshot);
        if (auto visit = scheduler.tick(snapshot, events, state, crew, settings, calendar, generator)) {
            result.push_back(TimedVisit{t, std::move(*visit)});
        }
    }
    return result;
}

namespace AcceptanceDay {

const Calendar& calendar() {
    // The zone database of every supported system has this zone; UTC only keeps a broken one from crashing.
    static const Calendar kolkata = Calendar::gregorian("Asia/Kolkata").value_or(Calendar::utc());
    return kolkata;
}

Date at(int hour, int minute, int second) {
    using namespace std::chrono;
    static const Date midnight = [] {
        // Noon UTC keeps the same calendar date in any zone within twelve hours of UTC, so
        // settingTime lands on that date's local midnight.
        const auto noonUTC = date::sys_days{date::year{2026} / 10 / 20} + hours{12};
        const Date noon = Date::fromUnix(double(duration_cast<seconds>(noonUTC.time_since_epoch()).count()));
        return calendar().settingTime(noon, 0, 0, 0).value_or(noon);
    }();
    // Components beyond their range carry over, as a calendar does when it builds a date from them.
    return midnight.adding(double(hour) * 3600.0 + double(minute) * 60.0 + double(second));
}

bool within(Date date, Date from, Date to) {
    return from <= date && date < to;
}

Crew bundledCrew() {
    Crew crew;
    crew.set("mirchi", "meals");
    crew.set("sir-pounce", "posture");
    crew.set("snooze", "sleep");
    crew.set("kapi", "care");
    crew.host = "mirchi";
    return crew;
}

Settings settings(double lunch) {
    Settings settings;
    settings.timing.bedtime = 23.0;
    settings.timing.mealTimes = {{"lunch", lunch}};
    settings.budget = VisitBudget::normal;
    settings.birthday.reset();
    settings.startAtLogin = true;
    settings.onboarded = true;
    return settings;
}

BatteryReading battery(Date t) {
    const Date a = at(8, 30, 0);
    const Date b = at(15, 48, 0);
    const Date c = at(16, 8, 0);
    // 80 points over the 438 minutes from 8:30 to 15:48, about 0.18 per minute, so the level
    // reaches 20 at 15:48.
    const double rate = 80.0 / b.secondsSince(a);
    if (t < c) {
        return {100.0 - rate * t.secondsSince(a), false};
    }
    // At 16:08, 458 minutes have drained it to about 16.3. From then on it is plugged in and gains
    // one point a minute, capped at 100.
    return {std::min(100.0, 100.0 - rate * c.secondsSince(a) + t.secondsSince(c) / 60.0), true};
}

DayScript script() {
    DayScript script;
    script.start = at(8, 30, 0);
    script.end = at(23, 59, 0);
    script.idleSeconds = [](Date t) {
        const Date stretches[][2] = {{at(8, 30, 0), at(8, 55, 0)}, {at(13, 10, 0), at(13, 50, 0)}};
        for (const auto& stretch : stretches) {
            if (within(t, stretch[0], stretch[1])) {
                // Idle grows one second per second from 200, so 13:20 gives 800.
                return 200.0 + t.secondsSince(stretch[0]);
            }
        }
        return 5.0;
    };
    script.micInUse = [](Date t) { return within(t, at(11, 0, 0), at(11, 45, 0)); };
    script.battery = [](Date t) { return battery(t); };
    // Half-open, so 21:30 is ticked again.
    script.lidClosed = [](Date t) { return within(t, at(18, 0, 0), at(21, 30, 0)); };
    return script;
}

} // namespace AcceptanceDay

} // namespace wrenlings
