#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <utility>

namespace wrenlings::ImageHeader {

// How much of a file the header reader looks at; a JPEG whose frame header lies beyond it is unreadable.
inline constexpr std::size_t maximumHeaderBytes = 256 * 1024;

// Images from packs are untrusted: no side may exceed this, checked from the header before decoding.
inline constexpr std::int64_t maximumSide = 8192;

enum class Format { png, jpeg, webp };

// What a header says: the format and the pixel width and height.
struct Header {
    Format format;
    std::int64_t width;
    std::int64_t height;
};

// The header of a PNG, JPEG or WebP image, without decoding any pixels; absent as for `pixelSize`.
std::optional<Header> read(std::span<const unsigned char> bytes);
std::optional<Header> read(const std::filesystem::path& file);

// The pixel width and height that a PNG, JPEG or WebP header declares, without decoding any pixels.
// Absent for anything else, for a truncated header, and for a side of 0.
std::optional<std::pair<std::int64_t, std::int64_t>> pixelSize(std::span<const unsigned char> bytes);

// The same for the start of a file. Only a regular file is opened, so that a FIFO or a device under an
// image's name cannot block the caller.
std::optional<std::pair<std::int64_t, std::int64_t>> pixelSize(const std::filesystem::path& file);

} // namespace wrenlings::ImageHeader
