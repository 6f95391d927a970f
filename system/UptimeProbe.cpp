/*
 * Works out uptime in days from the kernel's boot time and the wall clock, with monotonic awake
 * time as both a floor and a fallback.
 */
#include "system/UptimeProbe.h"

#include "system/SysfsText.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <string>
#include <time.h>

namespace wrenlings {

double UptimeProbe::uptimeDays(std::optional<double> bootEpoch, double nowEpoch, double awakeSeconds) {
    // A non-finite or negative awake time counts as zero.
    double awake = std::isfinite(awakeSeconds) ? std::max(awakeSeconds, 0.0) : 0.0;
    double elapsed = awake;
    if (bootEpoch && std::isfinite(*bootEpoch) && std::isfinite(nowEpoch)) {
        // Elapsed time is never less than the time spent awake, so a clock set back cannot shrink
        // it. For example, boot 1000, now 87400 and awake 3600 give 86400 s, which is 1 day.
        elapsed = std::max(nowEpoch - *bootEpoch, awake);
    }
    return elapsed / 86'400.0;
}

std::optional<double> UptimeProbe::bootTime(const std::filesystem::path& procRoot) {
    std::ifstream in(procRoot / "stat");
    std::string line;
    // /proc/stat has one line per CPU; a cap keeps a wrong root from reading without end.
    for (int lines = 0; lines < 100'000 && std::getline(in, line); ++lines) {
        if (line.starts_with("btime ")) {
            const auto seconds = sysfs::parseInteger(std::string_view(line).substr(6));
            if (!seconds || *seconds <= 0) {
                return std::nullopt;
            }
            return static_cast<double>(*seconds);
        }
    }
    return std::nullopt;
}

double UptimeProbe::days(const std::filesystem::path& procRoot) {
    timespec monotonic{};
    double awake = 0;
    // If the clock call fails, awake stays 0 and only the boot time counts.
    if (clock_gettime(CLOCK_MONOTONIC, &monotonic) == 0) {
        awake = static_cast<double>(monotonic.tv_sec) + static_cast<double>(monotonic.tv_nsec) / 1e9;
    }
    using namespace std::chrono;
    const double now = duration_cast<duration<double>>(system_clock::now().time_since_epoch()).count();
    return uptimeDays(bootTime(procRoot), now, awake);
}

} // namespace wrenlings
