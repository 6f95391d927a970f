/*
 * Turns the loaded list into a map from pack id to pack, keeping the first pack of each id.
 */
#include "WrenlingsData/PackLoad.h"

namespace wrenlings {

std::map<std::string, Pack> PackLoad::byID() const {
    std::map<std::string, Pack> result;
    for (const auto& pack : packs) {
        result.try_emplace(pack.id, pack);
    }
    return result;
}

} // namespace wrenlings
