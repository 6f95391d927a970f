#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace wrenlings::ImageCheck {

// Whether the whole of a PNG or WebP file decodes, within the side limit its header is held to, without
// keeping its pixels: a file cut short, or a header over no image data, fails with the decoder's reason.
// Other formats are only header-checked and pass.
std::expected<void, std::string> decodes(const std::filesystem::path& file);

} // namespace wrenlings::ImageCheck
