#pragma once

#include "system/eds/EdsModuleApi.h"

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace wrenlings::EdsModule {

// The module holding the calendar service's client libraries (see system/eds/EdsModuleApi.h). It is
// looked for only at places derived from the running executable's own location: its build tree's
// lib/wrenlings and its install prefix's library folder. Never the current folder, never a search path.

// Where the module may be for the executable at `executable` (an absolute path), most likely first.
std::vector<std::filesystem::path> candidates(const std::filesystem::path& executable);
// The same for the running executable (/proc/self/exe); empty when that cannot be read.
std::vector<std::filesystem::path> candidates();

// The first of `candidates` that is a regular file.
std::optional<std::filesystem::path> find(const std::vector<std::filesystem::path>& candidates);

// Loads the module at `file`, an absolute path, and checks that it speaks this build's interface.
// A loaded module stays loaded: the libraries behind it register types that cannot be unloaded.
std::expected<const WrenlingsEdsApi*, std::string> load(const std::filesystem::path& file);

// The running executable's module, loaded on the first call; later calls give the same answer.
const std::expected<const WrenlingsEdsApi*, std::string>& installed();

} // namespace wrenlings::EdsModule
