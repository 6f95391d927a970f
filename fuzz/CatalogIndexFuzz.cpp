// Decodes arbitrary bytes as a catalog index. What decodes must hold only well-formed entries with unique
// ids, and must read back the same when written out again.
#include "catalog/CatalogIndex.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    std::size_t dropped = 0;
    auto index = wrenlings::CatalogIndex::decode(bytes, [&](std::string_view line) {
        if (!line.starts_with("catalog: dropped entry "))
            std::abort();
        ++dropped;
    });
    if (!index) {
        (void)index.error().description();
        return 0;
    }
    if (index->format != 1)
        std::abort();
    std::set<std::string> ids;
    for (const auto& entry : index->packs) {
        if (!entry.problems().empty() || !ids.insert(entry.id).second)
            std::abort();
        if (index->entry(entry.id) != &entry)
            std::abort();
        // Every request path and folder built from an accepted entry stays inside its folder.
        for (const auto& [name, ref] : entry.files) {
            const auto path = entry.path(name);
            std::size_t start = 0;
            for (int pieces = 0;; ++pieces) {
                const auto slash = path.find('/', start);
                const auto piece =
                    path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
                if (piece.empty() || piece == "." || piece == ".." || pieces > 3)
                    std::abort();
                if (slash == std::string::npos)
                    break;
                start = slash + 1;
            }
        }
    }
    if (index->generated.unixSeconds() != std::floor(index->generated.unixSeconds()))
        std::abort(); // whole seconds only
    const auto again =
        wrenlings::CatalogIndex::decode(index->toJson().dump(), [](std::string_view) { std::abort(); });
    if (!again || !(*again == *index))
        std::abort();
    return 0;
}
