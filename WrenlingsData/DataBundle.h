#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace wrenlings::DataBundle {

inline constexpr std::string_view resourceBundleName = "Wrenlings_WrenlingsData.bundle";

// The resources folder of the data bundle that ships beside the executable (or under
// ../share/wrenlings of its install prefix). Never fails: when no bundle is found the result names
// a folder that does not exist, and reading the catalog from it reports the error.
std::filesystem::path resourcesURL();
std::filesystem::path momentsURL();
std::filesystem::path packsURL();

// The first of <bundle>/Contents/Resources/Resources and <bundle>/Resources that is a directory.
std::optional<std::filesystem::path> resourcesFolder(const std::filesystem::path& bundle);

// The folder of the running executable, in the file system's own bytes (the current folder when it
// cannot be read).
std::filesystem::path executableDirectory();

// The lookup of resourcesURL() for an executable living in executableDirectory.
std::filesystem::path resourcesURL(const std::filesystem::path& executableDirectory);

} // namespace wrenlings::DataBundle
