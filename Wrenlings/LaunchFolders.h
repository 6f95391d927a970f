#pragma once

#include "WrenlingsCore/FileStore.h"
#include "WrenlingsCore/Log.h"

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace wrenlings::LaunchFolders {

// Whether the data folder can be used: an error line otherwise, and the launch stops rather than start
// afresh over data it cannot see. It reads no data file and writes nothing, so it runs before the lock
// (whose file would be the first thing written there).
std::expected<void, std::string> check(const FileStore::Environment& environment);

// Once the instance lock is held and before any data file is read, removes the temporary files that an
// interrupted save left behind (each removal logged), also beside the targets of linked data files.
// `defaultsFile` is the user defaults' file, when there is one.
void prepare(const FileStore::Environment& environment,
             const std::optional<std::filesystem::path>& defaultsFile, const LogFunction& log);

} // namespace wrenlings::LaunchFolders
