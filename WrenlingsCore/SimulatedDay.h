#pragma once

#include "WrenlingsCore/Crew.h"
#include "WrenlingsCore/Date.h"
#include "WrenlingsCore/Scheduler.h"
#include "WrenlingsCore/Settings.h"
#include "WrenlingsCore/Visit.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace wrenlings {

class Calendar;

struct BatteryReading {
    std::optional<double> level; // absent without a battery
    bool plugged = false;
    friend bool operator==(const BatteryReading&, const BatteryReading&) = default;
};

// What the machine reports over a span of time. The functions hold no state of their own.
struct DayScript {
    Date start;
    Date end; // the last instant that may still be ticked
    std::function<double(Date)> idleSeconds;
    std::function<bool(Date)> micInUse;
    std::function<BatteryReading(Date)> battery;
    std::function<bool(Date)> lidClosed; // the machine sleeps: no tick
};

struct TimedVisit {
    Date time;
    Visit visit;
    friend bool operator==(const TimedVisit&, const TimedVisit&) = default;
};

// Ticks the real scheduler over a script every 30 s with a seeded generator; the same inputs and seed
// always give the same visits.
namespace SimulatedDay {

inline constexpr double tickInterval = 30.0;

std::vector<TimedVisit> run(const Scheduler& scheduler, const Crew& crew, const Settings& settings,
                            const DayScript& script, const Calendar& calendar, std::uint64_t seed);

} // namespace SimulatedDay

// The fixed day of the headless self-test: Tuesday 20 October 2026 in Asia/Kolkata.
namespace AcceptanceDay {

const Calendar& calendar();
Date at(int hour, int minute, int second);
bool within(Date date, Date from, Date to); // from <= date < to
Crew bundledCrew();
Settings settings(double lunch);
BatteryReading battery(Date date);
DayScript script();

} // namespace AcceptanceDay

} // namespace wrenlings
