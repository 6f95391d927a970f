#pragma once

#include "Character.h"

#include <QImage>
#include <QRect>
#include <QString>

#include <vector>

namespace wrenlings::art {

inline constexpr int cellSize = 256;
inline constexpr int atlasColumns = 4;
inline constexpr int atlasRows = 2;
// The fraction of the cell height where a character rests on the island's lower edge.
inline constexpr double ledge = 0.86;

// Where the face at `index` in atlas order sits in the atlas.
QRect cellRect(int index);

// Draws one face of a character into a cell whose top left corner is the painter's origin.
void drawCell(QPainter& painter, const Character& character, Expression expression);

// The eight faces in atlas order, four to a row.
QImage renderAtlas(const Character& character);

// Every character's eight faces at two sizes, for reviewing the art at a glance.
QImage renderContactSheet(const std::vector<Character>& all, const QString& fontFamily);

} // namespace wrenlings::art
