/*
 * Reports a running camera by first checking that a video device node exists and then walking
 * every process's open descriptors for one whose link points at such a node. A filesystem error
 * ends or skips that part of the walk without throwing, so unreadable entries count as holding no
 * camera.
 */
#include "system/CameraMonitor.h"

#include "system/SysfsText.h"

#include <algorithm>
#include <cctype>
#include <system_error>
#include <unistd.h>

namespace wrenlings {

bool CameraMonitor::isVideoDevice(std::string_view linkTarget) {
    constexpr std::string_view prefix = "/dev/video";
    // The bare prefix is refused and the rest must be digits: "/dev/video0" matches, "/dev/video"
    // and "/dev/video0p" do not.
    if (!linkTarget.starts_with(prefix) || linkTarget.size() == prefix.size()) {
        return false;
    }
    linkTarget.remove_prefix(prefix.size());
    return std::ranges::all_of(linkTarget, [](char c) { return c >= '0' && c <= '9'; });
}

bool CameraMonitor::anyDevice(const std::filesystem::path& devRoot) {
    std::error_code ec;
    for (std::filesystem::directory_iterator it(devRoot, ec), end; !ec && it != end; it.increment(ec)) {
        // The entry name is joined to "/dev/" so that the link-target check applies whatever
        // devRoot is.
        if (isVideoDevice("/dev/" + it->path().filename().string()))
            return true;
    }
    return false;
}

bool CameraMonitor::inUse(const std::filesystem::path& procRoot, pid_t ownPID) {
    std::error_code ec;
    for (std::filesystem::directory_iterator it(procRoot, ec), end; !ec && it != end; it.increment(ec)) {
        const auto name = it->path().filename().string();
        // Only all-digit entries are treated as process directories.
        if (name.empty() || !std::ranges::all_of(name, [](char c) { return c >= '0' && c <= '9'; })) {
            continue;
        }
        const auto pid = sysfs::parseInteger(name);
        // This process is skipped, so its own capture does not count.
        if (!pid || *pid == ownPID) {
            continue;
        }
        std::error_code fdError;
        for (std::filesystem::directory_iterator fd(it->path() / "fd", fdError), fdEnd;
             !fdError && fd != fdEnd; fd.increment(fdError)) {
            std::error_code linkError;
            const auto target = std::filesystem::read_symlink(fd->path(), linkError);
            // An entry that cannot be read as a link is skipped; the first video target found ends
            // the whole scan.
            if (!linkError && isVideoDevice(target.native())) {
                return true;
            }
        }
    }
    return false;
}

bool CameraMonitor::inUse(const std::filesystem::path& devRoot, const std::filesystem::path& procRoot,
                          pid_t ownPID) {
    return anyDevice(devRoot) && inUse(procRoot, ownPID);
}

bool CameraMonitor::inUse() {
    return inUse("/dev", "/proc", getpid());
}

} // namespace wrenlings
