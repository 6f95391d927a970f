#pragma once

#include <QImage>

#include <expected>
#include <filesystem>
#include <system_error>

namespace wrenlings::PNG {

// Writes `image` as a PNG file, creating the parent folders first. Fails with the folder error as it
// came, or with io_error when the file could not be written.
std::expected<void, std::error_code> write(const QImage& image, const std::filesystem::path& file);

} // namespace wrenlings::PNG
