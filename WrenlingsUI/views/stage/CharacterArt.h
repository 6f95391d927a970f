#pragma once

#include "WrenlingsCore/Pack.h"

#include <QImage>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace wrenlings {

// One pack's atlas cut into a frame per expression, with the blank space above each character.
class CharacterArt {
  public:
    // Cuts the atlas of `pack` found in `directory`; nothing when the atlas cannot be used (missing,
    // unreadable, too large, a file name that is not a plain name, no columns, no frame cut).
    static std::shared_ptr<const CharacterArt> make(const Pack& pack, const std::filesystem::path& directory);

    // The fraction of a frame's height (from its top) that is blank above the character, in 64ths, from
    // the first of 64 rows holding a pixel with alpha above 60; 0 when no row does.
    static double measureTop(const QImage& frame);

    // Frame `index` of an atlas of `columns` square cells as wide as a column, read row by row. A frame
    // cut off by the atlas's edge keeps its size with the missing part transparent; nothing for a frame
    // wholly outside the atlas or a column count that leaves no cell.
    static std::optional<QImage> cutFrame(const QImage& atlas, std::int64_t columns, std::size_t index);

    const std::string& packID() const { return packID_; }
    double ledge() const { return ledge_; }
    const std::map<Expression, QImage>& frames() const { return frames_; }

    // The frame of `expression`, else happy, else the first frame there is.
    std::optional<QImage> image(Expression expression) const;
    // The top of `expression`, else of happy, else 0.
    double top(Expression expression) const;

  private:
    CharacterArt() = default;

    std::string packID_;
    double ledge_ = 0;
    std::map<Expression, QImage> frames_;
    std::map<Expression, double> tops_;
};

} // namespace wrenlings
