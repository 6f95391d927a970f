#pragma once

// The catalog index ("index.json") for a folder of catalog packs laid out as the catalog serves them:
// <packs>/<id>/<version>/<file>. Each id contributes its newest version.

#include "WrenlingsCore/Catalog.h"
#include "tools/catalog-tool/InternetDate.h"
#include "tools/catalog-tool/PublisherFiles.h"

#include <filesystem>
#include <optional>
#include <set>
#include <string>

namespace wrenlings::catalogtool {

struct IndexRequest {
    std::filesystem::path packs;
    std::set<std::string> last;                    // ids the Browse window lists after the others
    std::optional<Seconds> generated;              // absent: now
    std::optional<std::filesystem::path> previous; // the index this one replaces
};

struct IndexDocument {
    std::string bytes; // the exact text to sign and serve, ending in a line feed
    std::size_t packs = 0;
    Seconds generated;
};

// Reads and checks every pack (its files, its pack.json against the folder it lies in, and the pack
// loader's own checks against `catalog`) and writes the document: format 1, "generated" (later than the
// previous index's, at least by a second), and one entry per id in id order with its files in name order.
Result<IndexDocument> makeIndex(const IndexRequest& request, const Catalog& catalog, Seconds now);

// The "generated" date of an existing index.
Result<Seconds> generatedDate(const std::filesystem::path& index);

} // namespace wrenlings::catalogtool
