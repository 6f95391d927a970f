#pragma once

#include <filesystem>
#include <optional>

namespace wrenlings {

struct PowerReading {
    std::optional<double> battery; // percent in [0, 100]
    bool pluggedIn = true;

    friend bool operator==(const PowerReading&, const PowerReading&) = default;
};

// Battery level and power source from the kernel's power-supply class.
namespace PowerProbe {

// `sysRoot` is the sysfs mount; tests hand in a fixture tree.
PowerReading read(const std::filesystem::path& sysRoot = "/sys");

} // namespace PowerProbe

} // namespace wrenlings
