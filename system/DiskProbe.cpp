/*
 * Reports the free percent of a volume from statvfs. Missing numbers or a failed call give 100, so
 * an unknown disk never looks full.
 */
#include "system/DiskProbe.h"

#include <algorithm>
#include <cmath>
#include <sys/statvfs.h>

namespace wrenlings {

double DiskProbe::freePercent(std::optional<double> availableBytes, std::optional<double> totalBytes) {
    if (!availableBytes || !totalBytes || !std::isfinite(*availableBytes) || !std::isfinite(*totalBytes) ||
        *totalBytes <= 0) {
        return 100;
    }
    // For example, 50 GB available of 200 GB total gives 25.
    return std::clamp(*availableBytes / *totalBytes * 100.0, 0.0, 100.0);
}

double DiskProbe::freePercent(const std::filesystem::path& volume) {
    struct statvfs info {};
    if (statvfs(volume.c_str(), &info) != 0) {
        return 100;
    }
    // Multiplying in double: block counts times block size can exceed 64 bits on huge volumes.
    const double unit = static_cast<double>(info.f_frsize != 0 ? info.f_frsize : info.f_bsize);
    return freePercent(static_cast<double>(info.f_bavail) * unit, static_cast<double>(info.f_blocks) * unit);
}

} // namespace wrenlings
