#pragma once

#include "WrenlingsCore/Calendar.h"
#include "WrenlingsCore/Crew.h"
#include "WrenlingsCore/Date.h"
#include "WrenlingsCore/SchedulerState.h"
#include "WrenlingsUI/models/shell/MenuAction.h"

namespace wrenlings {

// Turns a command into changes of the crew and the scheduler state and the effect the application carries
// out. Writes no file and reads no clock.
namespace MenuActions {

// The hour at which a pause until morning ends.
inline constexpr int morningHour = 5;

// Changes `crew` and `state` in place as the action asks. A command that cannot apply (a host who is no
// member, a theme that already has a member, removing the last theme, poking an empty crew) changes
// nothing and answers `none`. Never returns `openBrowseWithNothingSelected`.
MenuEffect apply(const MenuAction& action, Crew& crew, SchedulerState& state, Date now,
                 const Calendar& calendar);

// The first 05:00:00 strictly after `after`: the same day before five, the next day from five on. A skipped
// 05:00 gives the next time that exists, a repeated one its first occurrence; twelve hours later when the
// calendar cannot place it.
Date morning(Date after, const Calendar& calendar);

} // namespace MenuActions

} // namespace wrenlings
