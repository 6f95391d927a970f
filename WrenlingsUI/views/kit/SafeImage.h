#pragma once

#include "WrenlingsData/ImageHeader.h"

#include <QImage>
#include <QSize>

#include <filesystem>
#include <optional>

namespace wrenlings::SafeImage {

inline constexpr std::int64_t maximumSide = ImageHeader::maximumSide;

// The pixel size the file's header declares, when it is a PNG, JPEG or WebP within `maximumSide`.
std::optional<QSize> checkedSize(const std::filesystem::path& file);

// Decodes the file after the header check, premultiplied ARGB. With `maxSide`, an image whose longer side
// is larger is decoded scaled down so that its longer side is `maxSide` (never scaled up).
std::optional<QImage> read(const std::filesystem::path& file, std::optional<int> maxSide = std::nullopt);

// Whether the file's pixels are shown as they are stored: false when its metadata asks for a turn or a
// flip (which `read` applies), and for a file that does not pass the header check.
bool upright(const std::filesystem::path& file);

} // namespace wrenlings::SafeImage
