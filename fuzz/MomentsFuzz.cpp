// Decodes arbitrary bytes as a moments catalog; a catalog that decodes must survive writing and reading back.
#include "WrenlingsCore/Catalog.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    auto catalog = wrenlings::Catalog::decode(bytes);
    if (!catalog) {
        return 0;
    }
    (void)catalog->requiredMoments("water");
    for (const auto& [id, def] : catalog->universal) {
        (void)catalog->moment(id);
    }
    auto written = wrenlings::json::write(catalog->toJson());
    if (!written) {
        std::abort();
    }
    auto again = wrenlings::Catalog::decode(*written);
    if (!again || !(*again == *catalog)) {
        std::abort();
    }
    return 0;
}
