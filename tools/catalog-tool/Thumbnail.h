#pragma once

// The catalog thumbnail of a pack: the atlas's first cell (the pack's first frame) as a lossless WebP.

#include "tools/catalog-tool/PublisherFiles.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace wrenlings::catalogtool {

inline constexpr std::string_view thumbnailFileName = "thumb.webp";

// The app refuses larger images from outside; the tool refuses to decode them too.
inline constexpr std::int64_t maximumImageSide = 8192;

struct RgbaImage {
    std::int64_t width = 0;
    std::int64_t height = 0;
    std::vector<unsigned char> pixels; // rows of width * 4 bytes, not premultiplied
};

// A PNG or WebP image, checked from its header before any pixel is decoded.
Result<RgbaImage> decodeImage(std::string_view bytes);

// The square cell in the top left corner of an atlas `columns` cells wide, encoded as WebP.
Result<std::string> thumbnail(std::string_view atlasBytes, std::int64_t columns);

} // namespace wrenlings::catalogtool
