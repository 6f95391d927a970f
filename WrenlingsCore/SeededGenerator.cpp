/*
 * Turns a generator's 64-bit words into unbiased indices below a bound, and supplies the live
 * generator from the operating system's random bytes.
 */
#include "WrenlingsCore/SeededGenerator.h"

#include <cstdlib>

namespace wrenlings {

std::uint64_t RandomSource::below(std::uint64_t n) {
    if (n == 0) {
        return 0;
    }
    // The high 64 bits of next() * n are floor(next * n / 2^64), always in [0, n); the low bits
    // decide whether that draw is biased.
    unsigned __int128 product = static_cast<unsigned __int128>(next()) * n;
    auto low = static_cast<std::uint64_t>(product);
    if (low < n) {
        // (0 - n) % n is 2^64 mod n, the count of low words that would favour some results; for n
        // = 3 it is 1, so only a low word of 0 draws again.
        const std::uint64_t threshold = (0 - n) % n;
        while (low < threshold) {
            product = static_cast<unsigned __int128>(next()) * n;
            low = static_cast<std::uint64_t>(product);
        }
    }
    return static_cast<std::uint64_t>(product >> 64);
}

std::uint64_t SystemGenerator::next() {
    std::uint64_t value = 0;
    arc4random_buf(&value, sizeof value);
    return value;
}

} // namespace wrenlings
