/*
 * Remembers when the current run of readings that differ from `value` began, and flips `value`
 * once that run has lasted its hold.
 */
#include "system/EdgeDebounce.h"

namespace wrenlings {

std::optional<bool> EdgeDebounce::observe(bool raw, double at) {
    // A matching reading clears both timers, so a short blip restarts its hold from zero.
    if (raw == value) {
        onSince.reset();
        offSince.reset();
        return std::nullopt;
    }
    if (raw) {
        offSince.reset();
        if (!onSince) {
            onSince = at;
        }
        // With onHold 2, true readings at 10 and 11.5 return nothing; a true reading at 12 returns
        // true.
        if (at - *onSince >= onHold) {
            onSince.reset();
            value = true;
            return true;
        }
        return std::nullopt;
    }
    onSince.reset();
    if (!offSince) {
        offSince = at;
    }
    if (at - *offSince >= offHold) {
        offSince.reset();
        value = false;
        return false;
    }
    return std::nullopt;
}

} // namespace wrenlings
