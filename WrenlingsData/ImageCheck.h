#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace wrenlings::ImageCheck {

// Whether the whole of a PNG, JPEG or WebP file decodes, within the side limit its header is held to,
// without keeping its pixels: a file cut short, damaged image data, or a header over no image data, fails
// with the decoder's reason. Anything else passes: the header check is the caller's.
std::expected<void, std::string> decodes(const std::filesystem::path& file);

} // namespace wrenlings::ImageCheck
