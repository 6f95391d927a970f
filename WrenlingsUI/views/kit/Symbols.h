#pragma once

#include <QColor>
#include <QImage>
#include <QSizeF>

#include <optional>
#include <string_view>
#include <vector>

class QPainter;
class QRectF;

namespace wrenlings {

// The app's own small icon set, drawn from SVG and keyed by symbol names such as "xmark" or "wifi.slash".
namespace Symbols {

// Every known name.
std::vector<std::string_view> names();
// The SVG source of a symbol (24 x 24 view box, drawn in `currentColor`), or nothing for an unknown name.
std::optional<std::string_view> svg(std::string_view name);
// Paints the symbol into `target` in `color`; false (nothing drawn) for an unknown name.
bool paint(QPainter& painter, std::string_view name, const QRectF& target, const QColor& color);
// The symbol as an image of `side` logical pixels at `devicePixelRatio`.
std::optional<QImage> image(std::string_view name, double side, const QColor& color,
                            double devicePixelRatio = 1);

} // namespace Symbols

} // namespace wrenlings
