#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <string>

namespace wrenlings::ImageCheck {

// Most memory the JPEG decoder may take for one image. A progressive JPEG keeps every coefficient of the
// image until its last scan (about 384 MiB at the side limit): one that needs more than this does not
// decode here, so that an atlas that passes is shown within its pixels and this much.
inline constexpr std::size_t maximumDecoderBytes = 64u << 20;

// Whether the whole of a PNG, JPEG or WebP file decodes, within the side limit its header is held to,
// without keeping its pixels or its bytes (a PNG or JPEG is read from the file as it decodes): a file cut
// short, damaged image data, a header over no image data, or a JPEG that needs more than
// `maximumDecoderBytes`, fails with the decoder's reason. Anything else passes: the header check is the
// caller's.
std::expected<void, std::string> decodes(const std::filesystem::path& file);

// Where `rows` hands the pixels: the size once, before any row, then every row once, top to bottom, as
// 8-bit RGBA that is not premultiplied (width * 4 bytes).
struct RowSink {
    std::function<void(std::int64_t width, std::int64_t height)> begin;
    std::function<void(std::int64_t y, std::span<const std::uint8_t> rgba)> row;
};

// Decodes a PNG that is not interlaced or a JPEG a row at a time from the file, with the limits of
// `decodes`, so that a caller keeping only part of the image never holds all of it. Fails with the
// decoder's reason, and for other files (an interlaced PNG gives its rows in several passes, a WebP all at
// once): the caller decodes those whole.
std::expected<void, std::string> rows(const std::filesystem::path& file, const RowSink& sink);

} // namespace wrenlings::ImageCheck
