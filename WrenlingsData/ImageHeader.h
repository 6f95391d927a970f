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

// The pixel width and height that a PNG, JPEG or WebP header declares, without decoding any pixels.
// Absent for anything else, for a truncated header, and for a side of 0.
std::optional<std::pair<std::int64_t, std::int64_t>> pixelSize(std::span<const unsigned char> bytes);

// The same for the start of a file. Only a regular file is opened, so that a FIFO or a device under an
// image's name cannot block the caller.
std::optional<std::pair<std::int64_t, std::int64_t>> pixelSize(const std::filesystem::path& file);

} // namespace wrenlings::ImageHeader
