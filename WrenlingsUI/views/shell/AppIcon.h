#pragma once

#include <QIcon>
#include <QImage>
#include <QRectF>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <system_error>

namespace wrenlings {

// The application icon: a blue rounded square with a sheen and the brand creature hanging from its top.
namespace AppIcon {

inline constexpr int canvas = 1024;
inline const QRectF square{100, 100, 824, 824};
inline constexpr double cornerRadius = 185;
inline constexpr std::uint32_t gradientTop = 0x4F80FF;
inline constexpr std::uint32_t gradientBottom = 0x1C3FDB;
inline constexpr double sheenOpacity = 0.18;

// The icon at `pixels` x `pixels` (the 1024 canvas scaled), transparent outside the rounded square.
std::optional<QImage> render(int pixels = canvas);
// `render()` written as a PNG file (parent folders are created).
std::expected<void, std::error_code> writePNG(const std::filesystem::path& file, int pixels = canvas);

// The icon of every window: the drawn sizes of `resources/icons/`, built into the binary, each at its size.
QIcon windowIcon();

} // namespace AppIcon

} // namespace wrenlings
