#pragma once

// A catalog pack folder made from an existing pack folder (a built-in pack): a new id, version and name,
// the same lines and atlas, and the catalog thumbnail.

#include "WrenlingsCore/Catalog.h"
#include "tools/catalog-tool/PublisherFiles.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace wrenlings::catalogtool {

struct Derivation {
    std::filesystem::path from; // a pack folder: pack.json and its atlas
    std::string id;
    std::string version;
    std::optional<std::string> name; // absent: the source's name
    bool addOn = false;              // false: the source's flag
    std::filesystem::path out;       // made by the derivation; must not exist or be an empty folder
};

// Writes the pack into a staging sibling of `out`, checks it with the pack loader against `catalog`, then
// moves it into place. Returns the names of the files written, sorted.
Result<std::vector<std::string>> derive(const Derivation& derivation, const Catalog& catalog);

} // namespace wrenlings::catalogtool
