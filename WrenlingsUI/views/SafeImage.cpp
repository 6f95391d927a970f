/*
 * Loads an image file only after two size checks: the dimensions the header declares (read through
 * ImageHeader) and the dimensions the Qt decoder reports must both be positive and at most
 * maximumSide on each side. read calls checkedSize first, then sets up a QImageReader with an
 * allocation cap and orientation auto-transform. It can ask the reader to decode already scaled so
 * the longer side fits maxSide, and it returns the result as premultiplied ARGB32. A failed check
 * or a failed decode gives std::nullopt rather than an image.
 */
#include "SafeImage.h"

#include "WrenlingsData/ImageHeader.h"

#include <QImageReader>

#include <algorithm>
#include <cmath>

namespace wrenlings::SafeImage {

std::optional<QSize> checkedSize(const std::filesystem::path& file) {
    const auto size = ImageHeader::pixelSize(file);
    // A missing header size, a zero or negative side, or a side above maximumSide all count as
    // unreadable, so the int casts below only ever see values in 1..maximumSide.
    if (!size || size->first <= 0 || size->second <= 0 || size->first > maximumSide ||
        size->second > maximumSide)
        return std::nullopt;
    return QSize(static_cast<int>(size->first), static_cast<int>(size->second));
}

std::optional<QImage> read(const std::filesystem::path& file, std::optional<int> maxSide) {
    const auto declared = checkedSize(file);
    if (!declared)
        return std::nullopt;
    QImageReader reader(QString::fromStdString(file.string()));
    // 8192 x 8192 x 4 bytes, in MiB: the decoder refuses anything larger whatever the header said.
    reader.setAllocationLimit(256);
    reader.setAutoTransform(true);
    const QSize actual = reader.size();
    // The decoder's own size is checked again because a file can declare one size in the header
    // and carry another.
    if (!actual.isValid() || actual.width() > maximumSide || actual.height() > maximumSide)
        return std::nullopt;
    if (maxSide && *maxSide > 0) {
        const int longer = std::max(actual.width(), actual.height());
        if (longer > *maxSide) {
            // The scale keeps the aspect ratio. For example, 4000 x 3000 with maxSide 1000 gives k
            // = 0.25 and 1000 x 750. std::max(1, …) stops an extreme ratio from rounding a side to
            // 0: 8000 x 2 at 100 would give 100 x 0, so it becomes 100 x 1.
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
