#pragma once

#include "WrenlingsUI/views/kit/BrandPath.h"

#include <QRectF>

#include <array>
#include <vector>

namespace wrenlings {

// The brand creature, in the app icon canvas's units.
namespace CreatureGeometry {

inline const QRectF viewBox{188, 100, 648, 452};
inline constexpr double bodyWidth = 560;
inline constexpr std::array<BrandOval, 2> eyes = {BrandOval{414, 322, 62, 76}, BrandOval{610, 322, 62, 76}};
inline constexpr std::array<BrandOval, 2> pupils = {BrandOval{414, 352, 31, 31}, BrandOval{610, 352, 31, 31}};
inline const std::array<QRectF, 2> paws = {QRectF{339, 457, 118, 86}, QRectF{567, 457, 118, 86}};
inline constexpr double pawRadius = 43;
inline constexpr double stroke = 12;
inline constexpr double fingerBottom = 537;
inline constexpr double fingerTop = 506.88;

const std::vector<BrandCommand>& body();
// x of the four finger strokes: a third and two thirds across each paw, the left paw first.
std::array<double, 4> fingers();

// The creature width whose body is as wide as a notch of `notchWidth`.
double width(double notchWidth);
// The creature height at `width`.
double height(double width);

} // namespace CreatureGeometry

} // namespace wrenlings
