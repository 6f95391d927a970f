#pragma once

#include "WrenlingsCore/Date.h"

#include <optional>

namespace wrenlings {

// Decides when a pointer resting over the notch has stayed long enough for a peek, once per stay.
struct HoverDwell {
    static constexpr double dwell = 0.3;
    // The dwell less a millisecond, so that a re-check fired exactly `dwell` later never misses by
    // rounding.
    static constexpr double threshold = 0.299;

    std::optional<Date> enteredAt;
    bool peeked = false;

    // True when the pointer has just arrived: the caller should check again `dwell` later.
    bool moved(bool inside, Date at);
    // True exactly once per stay, once the pointer has rested long enough.
    bool shouldPeek(bool inside, Date at);

    friend bool operator==(const HoverDwell&, const HoverDwell&) = default;
};

} // namespace wrenlings
