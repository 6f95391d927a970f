// Decodes arbitrary bytes as a pack.json and validates what decodes against the test catalog.
#include "WrenlingsCore/Catalog.h"
#include "WrenlingsCore/Pack.h"
#include "WrenlingsCore/PackValidator.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

const wrenlings::Catalog& catalog() {
    // The catalog is loaded once per process. A fixture that fails to load aborts the whole run
    // rather than fuzzing without a catalog.
    static const wrenlings::Catalog loaded = [] {
        auto c = wrenlings::Catalog::load(WRENLINGS_FIXTURES_DIR "/packs/moments.json");
        if (!c) {
            std::abort();
        }
        return *c;
    }();
    return loaded;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    auto pack = wrenlings::Pack::decode(bytes);
    if (!pack) {
        return 0;
    }
    (void)wrenlings::validate(*pack, catalog());
    auto written = wrenlings::json::write(pack->toJson());
    if (!written) {
        std::abort();
    }
    auto again = wrenlings::Pack::decode(*written);
    if (!again || !(*again == *pack)) {
        std::abort();
    }
    return 0;
}
