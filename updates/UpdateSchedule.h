#pragma once

#include "WrenlingsCore/Date.h"

#include <functional>

namespace wrenlings {

namespace UpdateSchedule {

// The period of automatic checks: one day.
inline constexpr double interval = 86'400.0;

// Runs an action once, on the main thread, not before a date.
using Schedule = std::function<void(Date due, std::function<void()> action)>;
// Runs a closure once on the main thread after that many seconds (a main-loop timer).
using After = std::function<void(double seconds, std::function<void()> body)>;

// Main-loop timers stop counting while the machine sleeps; the due date is a wall-clock date. So the wait
// goes in slices of at most `slice` seconds and compares the wall clock after each: after a suspend the
// action runs within one slice of waking (or at once, when wake starts the controller again). A date that
// has passed runs the action on the next turn of the loop.
Schedule wallClock(After after, std::function<Date()> now, double slice = 900.0);

} // namespace UpdateSchedule

} // namespace wrenlings
