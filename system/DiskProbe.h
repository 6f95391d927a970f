#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace wrenlings {

// The free share of the system volume.
namespace DiskProbe {

// Percent of `total` bytes that are `available`, clamped to [0, 100]; 100 when either is unknown or the
// total is 0.
double freePercent(std::optional<double> availableBytes, std::optional<double> totalBytes);

double freePercent(const std::filesystem::path& volume = "/");

} // namespace DiskProbe

} // namespace wrenlings
