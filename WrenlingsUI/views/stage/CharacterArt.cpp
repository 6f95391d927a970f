#include "CharacterArt.h"

#include "WrenlingsUI/views/kit/SafeImage.h"

namespace wrenlings {

double CharacterArt::measureTop(const QImage& frame) {
    if (frame.isNull())
        return 0;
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
    if (!isPlainFileName(atlas.file) || atlas.columns <= 0)
        return nullptr;
    const auto image = SafeImage::read(directory / atlas.file);
    if (!image)
        return nullptr;

    auto art = std::shared_ptr<CharacterArt>(new CharacterArt());
    for (std::size_t i = 0; i < atlas.frames.size(); ++i) {
        auto crop = cutFrame(*image, atlas.columns, i);
        if (!crop)
            continue;
        const Expression e = atlas.frames[i];
        art->tops_[e] = measureTop(*crop);
        art->frames_[e] = std::move(*crop);
    }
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
