#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

namespace wrenlings {

// A whole decimal number: an optional leading "+" or "-", then ASCII digits only, within 64 bits. No blanks,
// no other characters; absent for anything else.
inline std::optional<std::int64_t> parseDecimalInteger(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty())
        return std::nullopt;
    std::int64_t value = 0; // accumulated negatively so that the minimum is reachable
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        if (__builtin_mul_overflow(value, 10, &value) || __builtin_sub_overflow(value, c - '0', &value))
            return std::nullopt;
    }
    if (negative)
        return value;
    if (value == std::numeric_limits<std::int64_t>::min())
        return std::nullopt;
    return -value;
}

} // namespace wrenlings
