/*
 * Builds a Schedule from a relative timer `after` and a clock `now`. It waits in steps of at most
 * `slice` seconds and rereads the clock after each step, so a clock jump or a sleep moves the
 * firing time along with the wall clock.
 */
#include "updates/UpdateSchedule.h"

#include <algorithm>
#include <memory>

namespace wrenlings {

namespace {

void waitUntil(const UpdateSchedule::After& after, const std::function<Date()>& now, double slice, Date due,
               std::shared_ptr<std::function<void()>> action) {
    const double remaining = due.secondsSince(now());
    if (remaining <= 0) {
        // An action that is already due still runs through `after(0)`, never inline.
        after(0, [action] { (*action)(); });
        return;
    }
    after(std::min(remaining, slice), [after, now, slice, due, action] {
        if (due.secondsSince(now()) <= 0) {
            (*action)();
        } else {
            waitUntil(after, now, slice, due, action);
        }
    });
}

} // namespace

UpdateSchedule::Schedule UpdateSchedule::wallClock(After after, std::function<Date()> now, double slice) {
    return [after = std::move(after), now = std::move(now),
            slice = std::max(slice, 1.0)](Date due, std::function<void()> action) {
        waitUntil(after, now, slice, due, std::make_shared<std::function<void()>>(std::move(action)));
    };
}

} // namespace wrenlings
