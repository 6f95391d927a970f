#pragma once

#include "WrenlingsCore/Catalog.h"
#include "WrenlingsCore/Log.h"
#include "WrenlingsCore/Pack.h"
#include "WrenlingsData/PackLoad.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace wrenlings::PackLoader {

using Log = LogFunction;

// Loggers of the application name their subsystem with this.
inline constexpr std::string_view subsystem = Logger::identifier;

inline constexpr std::int64_t minimumCell = 128;

// The system log's "packs" category, created once.
const Logger& logger();

// Writes the line to logger() at error level.
void defaultLog(std::string_view message);

// The built-in packs (their atlases header-checked only), with every installed pack whose newest
// valid-looking version is newer than the built-in one of its id (or that has no built-in counterpart).
// `cache` is the data folder's "Packs".
PackLoad load(const std::filesystem::path& bundled, const std::optional<std::filesystem::path>& cache,
              const Catalog& catalog, const Log& log = defaultLog);

// The packs of every folder (one sub-folder per pack), in the order given; the first of an id wins.
PackLoad load(const std::vector<std::filesystem::path>& from, const Catalog& catalog, const Log& log);

// The validator's problems followed by the atlas problems; empty when the pack in `folder` is usable.
// An atlas is decoded whole unless `Atlas::headerOnly` (the application's own bundle, shipped with it).
enum class Atlas { decoded, headerOnly };

std::vector<std::string> problems(const Pack& pack, const std::filesystem::path& folder,
                                  const Catalog& catalog, Atlas atlas = Atlas::decoded);

// At most one problem with the pack's atlas image in `folder`.
std::vector<std::string> atlasProblems(const Pack& pack, const std::filesystem::path& folder,
                                       Atlas atlas = Atlas::decoded);

// Width and height from the image's header; absent for anything that is not a readable image file.
std::optional<std::pair<std::int64_t, std::int64_t>> pixelSize(const std::filesystem::path& file);

// The "version" of folder/pack.json, or "1.0.0" when it has none.
std::string version(const std::filesystem::path& folder);

} // namespace wrenlings::PackLoader
