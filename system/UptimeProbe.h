#pragma once

#include <filesystem>
#include <optional>

namespace wrenlings {

// Days since the machine booted, counting time spent asleep.
namespace UptimeProbe {

// Elapsed days from the boot time (seconds since 1970, absent when unknown), the wall clock and the
// awake time since boot (which stops while the machine sleeps).
double uptimeDays(std::optional<double> bootEpoch, double nowEpoch, double awakeSeconds);

// The kernel's boot time (`btime` of /proc/stat); absent when missing or not positive.
std::optional<double> bootTime(const std::filesystem::path& procRoot = "/proc");

double days(const std::filesystem::path& procRoot = "/proc");

} // namespace UptimeProbe

} // namespace wrenlings
