/*
 * Encodes a QImage as PNG into an in-memory buffer and hands the finished bytes to
 * NativeFile::write, so the file on disk is replaced in one call.
 */
#include "PNG.h"

#include "NativeFile.h"

#include <QBuffer>
#include <QImageWriter>

namespace wrenlings::PNG {

std::expected<void, std::error_code> write(const QImage& image, const std::filesystem::path& file) {
    std::error_code ec;
    if (file.has_parent_path()) {
        std::filesystem::create_directories(file.parent_path(), ec);
        if (ec)
            return std::unexpected(ec);
    }
    // This check comes after the folders are made, so a null image still leaves them created.
    if (image.isNull())
        return std::unexpected(std::make_error_code(std::errc::io_error));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    // The whole encoded image is held in `bytes` before anything touches the file.
    if (!writer.write(image))
        return std::unexpected(std::make_error_code(std::errc::io_error));
    return NativeFile::write(file, bytes);
}

} // namespace wrenlings::PNG
