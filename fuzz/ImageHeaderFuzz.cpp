// Reads arbitrary bytes as an image header; whatever size comes out must be positive.
#include "WrenlingsData/ImageHeader.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto found = wrenlings::ImageHeader::pixelSize({data, size});
    if (found && (found->first <= 0 || found->second <= 0)) {
        std::abort();
    }
    return 0;
}
