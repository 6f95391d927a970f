#include "SafeImage.h"

#include "NativeFile.h"
#include "WrenlingsData/ImageHeader.h"

#include <QBuffer>
#include <QImageReader>

#include <algorithm>
#include <cmath>

namespace wrenlings::SafeImage {

namespace {

// A compressed image within the side limit is far smaller than this.
constexpr std::size_t maximumFileBytes = 256u << 20;

std::optional<ImageHeader::Header> checkedHeader(const std::filesystem::path& file) {
    const auto header = ImageHeader::read(file);
    if (!header || header->width <= 0 || header->height <= 0 || header->width > maximumSide ||
        header->height > maximumSide)
        return std::nullopt;
    return header;
}

// Named, so that the reader loads the one decoder it needs rather than asking every image plugin.
QByteArray formatName(ImageHeader::Format format) {
    switch (format) {
    case ImageHeader::Format::png:
        return QByteArrayLiteral("png");
    case ImageHeader::Format::jpeg:
        return QByteArrayLiteral("jpeg");
    case ImageHeader::Format::webp:
        return QByteArrayLiteral("webp");
    }
    return {};
}

} // namespace

std::optional<QSize> checkedSize(const std::filesystem::path& file) {
    const auto header = checkedHeader(file);
    if (!header)
        return std::nullopt;
    return QSize(static_cast<int>(header->width), static_cast<int>(header->height));
}

std::optional<QImage> read(const std::filesystem::path& file, std::optional<int> maxSide) {
    const auto header = checkedHeader(file);
    if (!header)
        return std::nullopt;
    // Read through the native path: a folder whose name is not text to Qt would be out of its reach.
    auto bytes = NativeFile::read(file, maximumFileBytes);
    if (!bytes)
        return std::nullopt;
    QBuffer buffer(&*bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, formatName(header->format));
    reader.setAutoDetectImageFormat(false);
    // 8192 x 8192 x 4 bytes, in MiB: the decoder refuses anything larger whatever the header said.
    reader.setAllocationLimit(256);
    reader.setAutoTransform(true);
    const QSize actual = reader.size();
    if (!actual.isValid() || actual.width() > maximumSide || actual.height() > maximumSide)
        return std::nullopt;
    if (maxSide && *maxSide > 0) {
        const int longer = std::max(actual.width(), actual.height());
        if (longer > *maxSide) {
            const double k = double(*maxSide) / longer;
            reader.setScaledSize(QSize(std::max(1, int(std::lround(actual.width() * k))),
                                       std::max(1, int(std::lround(actual.height() * k)))));
        }
    }
    QImage image = reader.read();
    if (image.isNull())
        return std::nullopt;
    return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

} // namespace wrenlings::SafeImage
