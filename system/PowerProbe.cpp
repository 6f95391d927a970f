/*
 * Reads every supply under the kernel's power-supply class directory in name order, skipping any
 * scoped to a single device, and folds them into one reading. The battery level comes from the
 * last battery that gives a readable level. Whether the machine is plugged in comes from any line
 * supply that is online or, when there is no line supply at all, from the last battery's charging
 * status. A machine with no battery reads as plugged in, with no level.
 */
#include "system/PowerProbe.h"

#include "system/SysfsText.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <system_error>
#include <vector>

namespace wrenlings {

namespace {

// A percent from a pair of attributes; absent when either cannot be read or the full value is zero
// or negative, which would divide by nothing. For example, 30000 of 60000 gives 50.
std::optional<double> ratioPercent(const std::filesystem::path& dir, const char* now, const char* full) {
    const auto current = sysfs::readInteger(dir / now);
    const auto maximum = sysfs::readInteger(dir / full);
    if (!current || !maximum || *maximum <= 0) {
        return std::nullopt;
    }
    return static_cast<double>(*current) / static_cast<double>(*maximum) * 100.0;
}

// Energy is tried first, then charge, then the kernel's own capacity. A ratio above 100, as when
// the present value exceeds a worn battery's full value, is clamped to 100.
std::optional<double> batteryPercent(const std::filesystem::path& dir) {
    auto percent = ratioPercent(dir, "energy_now", "energy_full");
    if (!percent) {
        percent = ratioPercent(dir, "charge_now", "charge_full");
    }
    if (!percent) {
        if (const auto capacity = sysfs::readInteger(dir / "capacity")) {
            percent = static_cast<double>(*capacity);
        }
    }
    if (!percent || !std::isfinite(*percent)) {
        return std::nullopt;
    }
    return std::clamp(*percent, 0.0, 100.0);
}

// These three statuses count as on external power; "Discharging", any other status or an
// unreadable file counts as not.
bool chargingStatus(const std::filesystem::path& dir) {
    const auto status = sysfs::readLine(dir / "status");
    return status && (*status == "Charging" || *status == "Full" || *status == "Not charging");
}

} // namespace

PowerReading PowerProbe::read(const std::filesystem::path& sysRoot) {
    const auto classDir = sysRoot / "class" / "power_supply";
    std::error_code ec;
    std::vector<std::filesystem::path> supplies;
    for (std::filesystem::directory_iterator it(classDir, ec), end; !ec && it != end; it.increment(ec)) {
        supplies.push_back(it->path());
    }
    // Directory order is arbitrary; name order makes "the last battery decides" repeatable.
    std::ranges::sort(supplies);

    PowerReading reading;
    bool sawBattery = false;
    bool sawLineSupply = false;
    bool lineOnline = false;
    bool batteryCharging = false;
    for (const auto& dir : supplies) {
        const auto type = sysfs::readLine(dir / "type");
        if (!type) {
            continue;
        }
        // Mice, keyboards and headsets report their own batteries with scope "Device".
        if (sysfs::readLine(dir / "scope") == std::optional<std::string>{"Device"}) {
            continue;
        }
        if (*type == "Battery") {
            sawBattery = true;
            if (const auto percent = batteryPercent(dir)) {
                // A battery whose level cannot be read keeps the level of an earlier battery
                // rather than clearing it.
                reading.battery = percent;
            }
            // Overwritten by each battery, so the last one in name order decides.
            batteryCharging = chargingStatus(dir);
        } else {
            sawLineSupply = true;
            // One online line supply is enough; later offline ones do not reset the flag.
            if (sysfs::readInteger(dir / "online") == std::optional<std::int64_t>{1}) {
                lineOnline = true;
            }
        }
    }
    if (!sawBattery) {
        return PowerReading{std::nullopt, true};
    }
    // Any line supply, even an offline one, means the battery status is ignored.
    reading.pluggedIn = sawLineSupply ? lineOnline : batteryCharging;
    return reading;
}

} // namespace wrenlings
