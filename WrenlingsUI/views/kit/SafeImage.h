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

} // namespace wrenlings::SafeImage
