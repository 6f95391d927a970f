#pragma once

#include "WrenlingsCore/FileStore.h"
#include "WrenlingsCore/Log.h"

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace wrenlings::LaunchFolders {

// Readies the folders the application writes in, once the instance lock is held and before any data file
// is read: the data folder must be usable (an error line otherwise: the launch stops rather than start
// afresh over data it cannot see), and temporary files that an interrupted save left behind are removed
// (each removal logged). `defaultsFile` is the user defaults' file, when there is one.
std::expected<void, std::string> prepare(const FileStore::Environment& environment,
                                         const std::optional<std::filesystem::path>& defaultsFile,
                                         const LogFunction& log);

} // namespace wrenlings::LaunchFolders
