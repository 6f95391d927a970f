#pragma once

#include "WrenlingsCore/Catalog.h"
#include "WrenlingsCore/Pack.h"

#include <string>
#include <vector>

namespace wrenlings {

// Every problem that keeps the pack from fitting the catalog, in a fixed order; empty when it fits.
// Reads no files: the atlas image is the pack loader's business.
std::vector<std::string> validate(const Pack& pack, const Catalog& catalog);

} // namespace wrenlings
