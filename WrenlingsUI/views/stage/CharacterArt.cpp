/*
 * Turns a pack's expression atlas into one square frame per expression, plus the height at which
 * each frame's art begins. make() cuts frames during a row-by-row decode when SafeImage::upright
 * accepts the file; otherwise it decodes the whole image and crops with cutFrame. Both use the
 * same grid: the cell side is the atlas width over columns, and frame i sits at column i %
 * columns, row i / columns. Lookups fall back to the happy frame, then to the first stored one.
 */
#include "CharacterArt.h"

#include "WrenlingsData/ImageCheck.h"
#include "WrenlingsUI/views/kit/SafeImage.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace wrenlings {

namespace {

// The frames of an atlas cut while it decodes a row at a time, so that the whole atlas never exists at
// once: an atlas at the side limit would otherwise be held beside its frames. Frame `i` as `cutFrame`
// gives it. Nothing when the file does not decode that way (the caller then decodes it whole).
std::optional<std::map<std::size_t, QImage>> cutWhileDecoding(const std::filesystem::path& file,
                                                              std::int64_t columns, std::size_t count) {
    struct Cell {
        std::size_t index;
        std::int64_t x, y;
        QImage image;
    };
    std::vector<Cell> cells;
    std::int64_t width = 0, side = 0;
    bool failed = false;
    ImageCheck::RowSink sink;
    sink.begin = [&](std::int64_t w, std::int64_t h) {
        width = w;
        // This is the same cell size cutFrame uses: 1024 wide over 4 columns gives 256.
        side = columns > 0 ? w / columns : 0;
        for (std::size_t i = 0; side > 0 && i < count; ++i) {
            const auto at = static_cast<std::int64_t>(i);
            const std::int64_t x = (at % columns) * side, y = (at / columns) * side;
            // Frames that start beyond the image are skipped, as cutFrame returns nullopt for
            // them, so they are absent from the result.
            if (x >= w || y >= h)
                continue;
            QImage image(static_cast<int>(side), static_cast<int>(side), QImage::Format_RGBA8888);
            // An allocation failure sets failed, which turns the whole result into nothing once
            // rows() returns, so make() falls back to decoding the whole file.
            if (image.isNull()) {
                failed = true;
                return;
            }
            image.fill(Qt::transparent);
            cells.push_back({i, x, y, std::move(image)});
        }
    };
    sink.row = [&](std::int64_t y, std::span<const std::uint8_t> rgba) {
        for (auto& cell : cells) {
            if (y < cell.y || y >= cell.y + side)
                continue;
            // A frame clipped by the atlas's right edge copies only the pixels that exist, at 4
            // bytes per RGBA pixel. The rest, like rows past the image's bottom, stays
            // transparent.
            const std::int64_t pixels = std::min(side, width - cell.x);
            std::memcpy(cell.image.scanLine(int(y - cell.y)), rgba.data() + cell.x * 4,
                        static_cast<std::size_t>(pixels) * 4);
        }
    };
    if (!ImageCheck::rows(file, sink) || failed)
        return std::nullopt;
    std::map<std::size_t, QImage> frames;
    for (auto& cell : cells) {
        cell.image.convertTo(QImage::Format_ARGB32_Premultiplied);
        frames[cell.index] = std::move(cell.image);
    }
    return frames;
}

} // namespace

double CharacterArt::measureTop(const QImage& frame) {
    if (frame.isNull())
        return 0;
    // The measure runs on a 64 x 64 copy, so its cost does not grow with the frame. It returns the
    // first row holding any alpha over 60 as a fraction of the height, where 0.015625 is 1/64: row
    // 16 gives 0.25.
    const QImage small = frame.scaled(64, 64, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                             .convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (small.width() != 64 || small.height() != 64)
        return 0;
    for (int row = 0; row < 64; ++row) {
        const auto* line = reinterpret_cast<const QRgb*>(small.constScanLine(row));
        for (int x = 0; x < 64; ++x) {
            if (qAlpha(line[x]) > 60)
                return row * 0.015625;
        }
    }
    return 0;
}

std::optional<QImage> CharacterArt::cutFrame(const QImage& atlas, std::int64_t columns, std::size_t index) {
    if (columns <= 0)
        return std::nullopt;
    const std::int64_t cell = atlas.width() / columns;
    if (cell <= 0)
        return std::nullopt;
    const auto i = static_cast<std::int64_t>(index);
    const std::int64_t x = (i % columns) * cell, y = (i / columns) * cell;
    if (x >= atlas.width() || y >= atlas.height())
        return std::nullopt;
    QImage crop = atlas.copy(QRect(int(x), int(y), int(cell), int(cell)));
    if (crop.isNull())
        return std::nullopt;
    return crop;
}

std::shared_ptr<const CharacterArt> CharacterArt::make(const Pack& pack,
                                                       const std::filesystem::path& directory) {
    const AtlasInfo& atlas = pack.expressions;
    // A file name with folder parts, or a column count of zero or less, yields no art.
    if (!isPlainFileName(atlas.file) || atlas.columns <= 0)
        return nullptr;
    const auto file = directory / atlas.file;
    const std::size_t count = atlas.frames.size();
    auto cut = SafeImage::upright(file) ? cutWhileDecoding(file, atlas.columns, count) : std::nullopt;
    if (!cut) {
        const auto image = SafeImage::read(file);
        if (!image)
            return nullptr;
        cut.emplace();
        for (std::size_t i = 0; i < count; ++i) {
            if (auto crop = cutFrame(*image, atlas.columns, i))
                (*cut)[i] = std::move(*crop);
        }
    }

    auto art = std::shared_ptr<CharacterArt>(new CharacterArt());
    for (auto& [i, frame] : *cut) {
        // Both cutting paths produce indexes below count, so atlas.frames[i] is in range. If two
        // frames name the same expression, the higher index wins, since the map runs in order.
        const Expression e = atlas.frames[i];
        art->tops_[e] = measureTop(frame);
        art->frames_[e] = std::move(frame);
    }
    // When every frame lies off the image the result is no art, the same as for an unreadable
    // file.
    if (art->frames_.empty())
        return nullptr;
    art->packID_ = pack.id;
    art->ledge_ = atlas.ledge;
    return art;
}

std::optional<QImage> CharacterArt::image(Expression expression) const {
    if (auto it = frames_.find(expression); it != frames_.end())
        return it->second;
    if (auto it = frames_.find(Expression::happy); it != frames_.end())
        return it->second;
    if (!frames_.empty())
        return frames_.begin()->second;
    return std::nullopt;
}

double CharacterArt::top(Expression expression) const {
    if (auto it = tops_.find(expression); it != tops_.end())
        return it->second;
    if (auto it = tops_.find(Expression::happy); it != tops_.end())
        return it->second;
    return 0;
}

} // namespace wrenlings
