#pragma once

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <system_error>

namespace wrenlings::NativeFile {

// The path as a Qt file name, only when Qt's file-name codec gives back exactly its bytes: a folder named
// with bytes that are not text in that codec has no Qt name that reaches it.
std::optional<QString> qtName(const std::filesystem::path& file);

// The bytes of a regular file, opened with its own path, at most `maxBytes`.
std::optional<QByteArray> read(const std::filesystem::path& file, std::size_t maxBytes);

// Replaces the file with `bytes`, atomically, through its own path.
std::expected<void, std::error_code> write(const std::filesystem::path& file, const QByteArray& bytes,
                                           mode_t mode = 0644);

} // namespace wrenlings::NativeFile
