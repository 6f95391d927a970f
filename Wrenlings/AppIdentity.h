#pragma once

#include <string_view>

namespace wrenlings::AppIdentity {

// One name for the application on this system: the .desktop file, the autostart entry, the lock and
// socket in the runtime folder and the log identifier all derive from it.
extern const std::string_view id;
// The file name of the desktop entry and of the autostart entry.
extern const std::string_view desktopFile;

} // namespace wrenlings::AppIdentity
