#pragma once

#include "BrandPath.h"

#include <QColor>
#include <QIcon>
#include <QImage>
#include <QString>

#include <array>
#include <optional>

class QPainter;

namespace wrenlings {

// The tray glyph: a menu-bar line with a notch hanging from it and two eyes looking out (shut while the
// crew is quiet). Canvas coordinates: 18 x 18, y down.
namespace EyesGlyph {

inline constexpr double canvas = 18;
inline const QRectF bar{0.5, 2.0, 17.0, 1.6};
inline constexpr double barRadius = 0.8;
inline constexpr double closedEyeHeight = 1.6;
inline constexpr std::array<BrandOval, 2> eyes = {BrandOval{6.7, 7.6, 1.8, 2.2},
                                                  BrandOval{11.3, 7.6, 1.8, 2.2}};
inline constexpr std::array<BrandOval, 2> pupils = {BrandOval{6.7, 8.5, 1.0, 1.0},
                                                    BrandOval{11.3, 8.5, 1.0, 1.0}};
const std::vector<BrandCommand>& notch();

// The width of the outline around every edge of the glyph, half of it outside the shape, in canvas units.
inline constexpr double outlineWidth = 2.0;
// The glyph for a tray whose colours nobody tells: light, outlined in dark, so that one of the two stands
// out from any panel.
inline const QColor contrastFill{0xf4, 0xf4, 0xf4};
inline const QColor contrastOutline{0x10, 0x10, 0x10};

// Draws the glyph in canvas units with `color` onto an active painter, with every edge (the eyes'
// included) first traced in `outline` when one is given; answers false (drawing nothing) when the
// painter is missing or not active.
bool draw(QPainter* painter, bool closed, const QColor& color = Qt::black,
          const std::optional<QColor>& outline = std::nullopt);

// The glyph at `scale` device pixels per canvas unit (18 * scale pixels square), transparent elsewhere.
QImage image(bool closed, double scale = 1, const QColor& color = Qt::black,
             const std::optional<QColor>& outline = std::nullopt);
// An icon holding the glyph at 1x, 2x and 3x, for the tray.
QIcon icon(bool closed, const QColor& color, const std::optional<QColor>& outline = std::nullopt);
// "Wrenlings" when open, "Wrenlings, quiet" when closed.
QString accessibleDescription(bool closed);

} // namespace EyesGlyph

} // namespace wrenlings
