#pragma once

#include <compare>

namespace wrenlings {

// A point in time as seconds since 2001-01-01T00:00:00Z, kept as a double so that dates written to
// JSON and read back compare equal.
struct Date {
    double sinceReference = 0;

    static constexpr double unixOffset = 978'307'200.0;
    static constexpr double distantPastSeconds = -63'114'076'800.0;

    static Date now();
    static constexpr Date fromUnix(double unixSeconds) { return Date{unixSeconds - unixOffset}; }
    static constexpr Date distantPast() { return Date{distantPastSeconds}; }

    constexpr double unixSeconds() const { return sinceReference + unixOffset; }
    constexpr Date adding(double seconds) const { return Date{sinceReference + seconds}; }
    constexpr double secondsSince(Date other) const { return sinceReference - other.sinceReference; }

    friend constexpr auto operator<=>(const Date&, const Date&) = default;
};

} // namespace wrenlings
