#pragma once

#include <optional>

namespace wrenlings {

// Filters a raw on/off signal: a change counts only once it has lasted its hold time. Times are seconds
// on a monotonic clock.
struct EdgeDebounce {
    double onHold = 0;
    double offHold = 0;
    bool value = false;
    std::optional<double> onSince;
    std::optional<double> offSince;

    // The new debounced value when it changed with this reading, else absent.
    std::optional<bool> observe(bool raw, double at);
};

} // namespace wrenlings
