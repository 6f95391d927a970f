// Decodes arbitrary bytes as a catalog index. What decodes must hold only well-formed entries with unique
// ids, and must read back the same when written out again.
#include "catalog/CatalogIndex.h"

#include <date/date.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string_view>

namespace {

std::string internetDate(wrenlings::Date date) {
    const double seconds = date.unixSeconds();
    if (seconds != std::floor(seconds))
        std::abort(); // whole seconds only
    const date::sys_seconds time{std::chrono::seconds{static_cast<std::int64_t>(seconds)}};
    return date::format("%Y-%m-%dT%H:%M:%SZ", time);
}

nlohmann::json toJson(const wrenlings::CatalogIndex& index) {
    nlohmann::json packs = nlohmann::json::array();
    for (const auto& e : index.packs) {
        nlohmann::json files = nlohmann::json::object();
        for (const auto& [name, ref] : e.files)
            files[name] = {{"sha256", ref.sha256}, {"size", ref.size}};
        packs.push_back({{"id", e.id},
                         {"name", e.name},
                         {"theme", e.theme},
                         {"tagline", e.tagline},
                         {"vibe", e.vibe},
                         {"addOn", e.addOn},
                         {"last", e.last},
                         {"version", e.version},
                         {"sample", {{"text", e.sample.text}, {"expression", wrenlings::rawValue(e.sample.expression)}}},
                         {"files", files}});
    }
    return {{"format", index.format}, {"generated", internetDate(index.generated)}, {"packs", packs}};
}

} // namespace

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
        for (const auto& [name, ref] : entry.files) {
            const auto path = entry.path(name);
            if (path.find("..") != std::string::npos || path.find("//") != std::string::npos)
                std::abort();
        }
    }
    const auto again = wrenlings::CatalogIndex::decode(toJson(*index).dump(), [](std::string_view) { std::abort(); });
    if (!again || !(*again == *index))
        std::abort();
    return 0;
}
