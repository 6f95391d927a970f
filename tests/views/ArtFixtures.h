#pragma once

#include "WrenlingsCore/Pack.h"

#include <QImage>
#include <QPainter>

#include <filesystem>
#include <string>
#include <vector>

namespace wrenlings::testing {

// The colour makeAtlas gives cell i.
inline QColor cellColor(int i) {
    return QColor(10 * i % 256, 100, 200);
}

// An atlas of `columns` x `rows` square cells; cell i is filled opaque from row `blankRows(i)` (of 64ths
// of the cell) down, in a colour that tells the cells apart.
inline QImage makeAtlas(int width, int height, int columns, int cell, std::vector<int> blankRows = {}) {
    QImage atlas(width, height, QImage::Format_ARGB32);
    atlas.fill(Qt::transparent);
    QPainter p(&atlas);
    const int rows = cell > 0 ? height / cell : 0;
    for (int i = 0; i < columns * rows; ++i) {
        const int x = (i % columns) * cell, y = (i / columns) * cell;
        const int blank = i < int(blankRows.size()) ? blankRows[std::size_t(i)] : 0;
        if (blank >= 64)
            continue;
        const int top = y + cell * blank / 64;
        p.fillRect(QRect(x, top, cell, y + cell - top), cellColor(i));
    }
    p.end();
    return atlas;
}

inline Pack makePack(const std::string& id, std::vector<Expression> frames, std::int64_t columns = 4,
                     std::string file = "atlas.png", double ledge = 0.86) {
    Pack pack;
    pack.format = 1;
    pack.id = id;
    pack.name = id;
    pack.expressions.file = std::move(file);
    pack.expressions.columns = columns;
    pack.expressions.rows = 2;
    pack.expressions.cell = 256;
    pack.expressions.ledge = ledge;
    pack.expressions.frames = std::move(frames);
    return pack;
}

inline bool saveImage(const QImage& image, const std::filesystem::path& file, const char* format = "png") {
    std::filesystem::create_directories(file.parent_path());
    return image.save(QString::fromStdString(file.string()), format);
}

} // namespace wrenlings::testing
