#pragma once

namespace wrenlings {

// Fixed sizes of the notch stage, in points.
namespace Metrics {
inline constexpr double cell = 150;
inline constexpr double ear = 10;
inline constexpr double width = 340;
inline constexpr double height = 370;
inline constexpr double openRadius = 28;
inline constexpr double closedRadius = 9;
} // namespace Metrics

} // namespace wrenlings
