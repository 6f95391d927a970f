// The art generator against the atlases committed beside the packs: the drawings and the PNGs the app
// ships must not drift apart, and every face must sit inside its own cell.

#include "Atlas.h"

#include <QImage>
#include <QString>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

namespace wrenlings::art {
namespace {

namespace fs = std::filesystem;

const fs::path packsFolder = fs::path(WRENLINGS_SOURCE_DIR) / "resources" / "Packs";

QImage committedAtlas(const std::string& id) {
    return QImage(QString::fromStdString((packsFolder / id / "atlas.png").string()))
        .convertToFormat(QImage::Format_ARGB32);
}

QImage cell(const QImage& atlas, int index) {
    return atlas.copy(cellRect(index));
}

TEST(Atlas, EveryPackFolderHasADrawingAndEveryDrawingAPackFolder) {
    std::set<std::string> folders, drawn;
    for (const auto& entry : fs::directory_iterator(packsFolder))
        if (entry.is_directory())
            folders.insert(entry.path().filename().string());
    for (const Character& character : characters())
        EXPECT_TRUE(drawn.insert(character.id).second) << character.id;
    EXPECT_EQ(drawn, folders);
}

// A drawing changed without running the generator leaves the app showing the old faces.
TEST(Atlas, CommittedAtlasesMatchTheDrawings) {
    for (const Character& character : characters()) {
        const QImage committed = committedAtlas(character.id);
        ASSERT_FALSE(committed.isNull()) << character.id;
        const QImage drawn = renderAtlas(character);
        ASSERT_EQ(committed.size(), drawn.size()) << character.id;
        int worst = 0;
        for (int y = 0; y < drawn.height(); ++y) {
            const auto* a = reinterpret_cast<const QRgb*>(committed.constScanLine(y));
            const auto* b = reinterpret_cast<const QRgb*>(drawn.constScanLine(y));
            for (int x = 0; x < drawn.width(); ++x)
                worst =
                    std::max({worst, std::abs(qAlpha(a[x]) - qAlpha(b[x])), std::abs(qRed(a[x]) - qRed(b[x])),
                              std::abs(qGreen(a[x]) - qGreen(b[x])), std::abs(qBlue(a[x]) - qBlue(b[x]))});
        }
        // A little slack for rounding in another rasteriser build; a changed drawing differs by far more.
        EXPECT_LE(worst, 8) << character.id << ": run wrenlings-art and commit its output";
    }
}

TEST(Atlas, FacesStayInsideTheirCellsOnATransparentBackground) {
    for (const Character& character : characters()) {
        const QImage atlas = renderAtlas(character);
        ASSERT_EQ(atlas.size(), QSize(cellSize * atlasColumns, cellSize * atlasRows));
        for (int index = 0; index < atlasColumns * atlasRows; ++index) {
            const QImage face = cell(atlas, index);
            // The edges of a cell are empty, so no face is cut by its neighbour's slice.
            int onEdge = 0;
            for (int i = 0; i < cellSize; ++i)
                for (QPoint p :
                     {QPoint(i, 0), QPoint(i, cellSize - 1), QPoint(0, i), QPoint(cellSize - 1, i)})
                    onEdge += qAlpha(face.pixel(p)) > 0;
            EXPECT_EQ(onEdge, 0) << character.id << " cell " << index;
            // Something opaque stands on the ledge: the character rests on the island's edge.
            const int ledgeRow = static_cast<int>(ledge * cellSize) - 1;
            int solid = 0;
            for (int x = 0; x < cellSize; ++x)
                solid += qAlpha(face.pixel(x, ledgeRow)) == 255;
            EXPECT_GT(solid, 60) << character.id << " cell " << index;
            // Below the ledge only the paws show, never the body.
            int below = 0;
            for (int x = 0; x < cellSize; ++x)
                below += qAlpha(face.pixel(x, ledgeRow + 12)) > 0;
            EXPECT_LT(below, 80) << character.id << " cell " << index;
        }
    }
}

TEST(Atlas, EightFacesOfACharacterAllDiffer) {
    for (const Character& character : characters()) {
        const QImage atlas = renderAtlas(character);
        for (int a = 0; a < atlasColumns * atlasRows; ++a)
            for (int b = a + 1; b < atlasColumns * atlasRows; ++b)
                EXPECT_NE(cell(atlas, a), cell(atlas, b)) << character.id << " cells " << a << " and " << b;
    }
}

} // namespace
} // namespace wrenlings::art
