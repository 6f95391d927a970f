#pragma once

#include <filesystem>
#include <string_view>
#include <sys/types.h>

namespace wrenlings {

// Whether a camera is running: another process holds a video capture device open.
namespace CameraMonitor {

// Whether a link target names a video device node ("/dev/video" followed by digits only).
bool isVideoDevice(std::string_view linkTarget);

// Whether `devRoot` holds any video device node ("video" followed by digits). Without one no camera can
// run, and the scan below is skipped.
bool anyDevice(const std::filesystem::path& devRoot);

// Scans the open files of every process under `procRoot` except `ownPID`. Processes whose files
// cannot be read (other users') count as holding nothing.
bool inUse(const std::filesystem::path& procRoot, pid_t ownPID);
// The scan above, only where `devRoot` has a video device; `inUse()` asks /dev and /proc for this process.
bool inUse(const std::filesystem::path& devRoot, const std::filesystem::path& procRoot, pid_t ownPID);
bool inUse();

} // namespace CameraMonitor

} // namespace wrenlings
