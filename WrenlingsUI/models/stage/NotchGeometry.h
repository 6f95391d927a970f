#pragma once

#include "WrenlingsUI/models/stage/Rect.h"

#include <cstdint>
#include <optional>
#include <span>

namespace wrenlings {

// One attached screen as read from the platform, in global screen coordinates (points, y up, origin at
// the bottom-left of the primary screen).
struct ScreenInfo {
    std::uint32_t id = 0;
    Rect frame;
    double safeAreaTop = 0;
    std::optional<Rect> auxLeft;
    std::optional<Rect> auxRight;
    bool isBuiltIn = false;
    bool isMain = false;

    friend bool operator==(const ScreenInfo&, const ScreenInfo&) = default;
};

// Where the stage lives, in global screen coordinates.
struct NotchLayout {
    std::uint32_t screenID = 0;
    Rect notch;
    Rect panel;
    bool hasHardwareNotch = false;

    // A frame of the given size centred on the notch and hanging from its top edge. (C++ cannot give a
    // member function the name of the `panel` field.)
    Rect panelOfSize(Size size) const;
    // The notch grown 8 points left and right and 4 points down; the top edge stays.
    Rect hoverRect() const;

    friend bool operator==(const NotchLayout&, const NotchLayout&) = default;
};

namespace NotchGeometry {
inline constexpr Size drawnIsland{185, 32};

// Absent only for an empty list.
std::optional<NotchLayout> layout(std::span<const ScreenInfo> screens);
} // namespace NotchGeometry

} // namespace wrenlings
