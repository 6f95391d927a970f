#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

namespace wrenlings {

// The Browse window's measures in points, and the geometry of its grid of character tiles.
namespace BrowseLayout {

inline constexpr double width = 1080;
inline constexpr double height = 720;
inline constexpr double minimumWidth = 900;
inline constexpr double minimumHeight = 600;
inline constexpr double sidebarWidth = 200;
inline constexpr double sidebarMaximumWidth = 240;
inline constexpr double mainMinimumWidth = 699;
inline constexpr double detailWidth = 360;
inline constexpr double cardWidth = 132;
inline constexpr double searchFieldWidth = 260;

// The grid: side paddings, column and row gaps, top and bottom paddings.
inline constexpr double sidePadding = 16;
inline constexpr double columnGap = 12;
inline constexpr double rowGap = 22;
inline constexpr double topPadding = 16;
inline constexpr double bottomPadding = 28;
inline constexpr double initialGridWidth = 518;
inline constexpr std::size_t skeletonCount = 9;

// A tile is this many times as high as it is wide: 1 / (0.86 + 0.84 x 0.19 + 0.3) inverted.
inline constexpr double tileAspect = 0.86 + 0.84 * 0.19 + 0.3;
// Shares of the tile's width: the picture tile's height, the picture's side, and the room the picture
// hangs below the picture tile.
inline constexpr double pictureTileShare = 0.86;
inline constexpr double pictureShare = 0.84;
inline constexpr double hangShare = 0.84 * 0.19;
inline constexpr double ledgeWithoutPack = 0.9;

// Decorative motion (placeholder pulse, the detail pane's face cycle and notch preview) may play.
extern bool liveMotion;

// The column count the keyboard moves by, for a grid `gridWidth` wide: the adaptive columns of at least
// `cardWidth` with their gaps, at least one.
std::int64_t columns(double gridWidth);

// Where the tiles of a grid `viewportWidth` wide go (the grid's paddings included).
struct Grid {
    std::int64_t columnCount = 1;
    double tileWidth = cardWidth;
    double tileHeight = cardWidth * tileAspect;

    static Grid measure(double viewportWidth);

    struct Rect {
        double x = 0, y = 0, width = 0, height = 0;
        friend bool operator==(const Rect&, const Rect&) = default;
    };
    Rect tile(std::size_t index) const;
    // The height of the scrolled content holding `count` tiles.
    double contentHeight(std::size_t count) const;
    // The indices [first, last) of the tiles that meet the band [top, bottom) of the content.
    std::pair<std::size_t, std::size_t> visible(double top, double bottom, std::size_t count) const;
};

// The first bar of a placeholder is this share of its width: 0.52, 0.40 or 0.60 by index modulo 3.
double skeletonBarShare(std::size_t index);
// Seconds a placeholder waits before it starts pulsing.
double skeletonDelay(std::size_t index);

} // namespace BrowseLayout

} // namespace wrenlings
