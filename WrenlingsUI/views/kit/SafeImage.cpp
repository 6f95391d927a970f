#include "SafeImage.h"

#include "WrenlingsCore/AtomicFile.h"
#include "WrenlingsData/ImageHeader.h"

#include <QFile>
#include <QImageReader>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <memory>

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

// The file opened through its own path (a folder whose name is not text to Qt would be out of Qt's reach),
// for a reader that takes it as it decodes rather than all of its bytes first.
std::unique_ptr<QFile> open(const std::filesystem::path& file) {
    const auto fd = AtomicFile::openForReading(file, maximumFileBytes);
    if (!fd)
        return nullptr;
    auto device = std::make_unique<QFile>();
    if (!device->open(*fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(*fd);
        return nullptr;
    }
    return device;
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
    const auto device = open(file);
    if (!device)
        return std::nullopt;
    QImageReader reader(device.get(), formatName(header->format));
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
    // In place where Qt can (same depth), so that an atlas at the side limit is not held twice.
    image.convertTo(QImage::Format_ARGB32_Premultiplied);
    return image;
}

bool upright(const std::filesystem::path& file) {
    const auto header = checkedHeader(file);
    if (!header)
        return false;
    const auto device = open(file);
    if (!device)
        return false;
    QImageReader reader(device.get(), formatName(header->format));
    reader.setAutoDetectImageFormat(false);
    return reader.transformation() == QImageIOHandler::TransformationNone;
}

} // namespace wrenlings::SafeImage
