#pragma once

#include "WrenlingsCore/Pack.h"

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace wrenlings {

// The result of a pack load: the valid packs, where each was read from, and why the others were skipped.
struct PackLoad {
    std::vector<Pack> packs;                                  // sorted by id, one per id
    std::map<std::string, std::filesystem::path> directories; // pack id -> folder it was read from
    std::map<std::string, std::vector<std::string>> invalid;  // folder name, or "<id>/<version>" -> problems
    std::map<std::string, std::string> versions;              // pack id -> version in use
    std::map<std::string, std::string> bundledVersions;       // pack id -> version of the built-in pack

    // Packs by id; should two share an id, the first in `packs` wins.
    std::map<std::string, Pack> byID() const;

    friend bool operator==(const PackLoad&, const PackLoad&) = default;
};

} // namespace wrenlings
