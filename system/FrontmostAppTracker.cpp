/*
 * Tracks the frontmost application and the date its uninterrupted stretch began; `activated`,
 * `reset` and `observeIdle` move that start, and `minutes` reads the elapsed time for distracting
 * ids only.
 */
#include "system/FrontmostAppTracker.h"

#include <algorithm>
#include <cmath>

namespace wrenlings {

bool FrontmostAppTracker::isDistracting(std::string_view bundleID) {
    return std::ranges::find(distractingBundleIDs, bundleID) != distractingBundleIDs.end();
}

void FrontmostAppTracker::activated(std::optional<std::string> bundleID, Date at) {
    // When the same application is activated again, its stretch keeps its start; after a reset the
    // start is empty, so the same id begins a new stretch.
    if (bundleID == current && since) {
        return;
    }
    current = std::move(bundleID);
    since = at;
}

void FrontmostAppTracker::reset() {
    since.reset();
}

void FrontmostAppTracker::observeIdle(double seconds, Date at) {
    // More than two minutes idle breaks the stretch; the first later reading of 120 seconds or
    // less starts a new one at `at`.
    if (seconds > 120) {
        since.reset();
    } else if (!since) {
        since = at;
    }
}

double FrontmostAppTracker::minutes(Date at) const {
    if (!current || !since || !isDistracting(*current)) {
        return 0;
    }
    // Also answers 0, never NaN, for a date that is not a number.
    const double minutes = at.secondsSince(*since) / 60.0;
    return minutes > 0 ? minutes : 0.0;
}

} // namespace wrenlings
