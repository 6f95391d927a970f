/*
 * Keeps a fixed table of named SVG icons, each drawn on a 24 x 24 view box, and renders them with
 * Qt's SVG renderer. svg finds a name by scanning the table in order. paint puts the requested
 * colour in place of the currentColor placeholder, renders into a rectangle and applies the
 * colour's alpha as painter opacity. image makes a square transparent bitmap at a device pixel
 * ratio and calls paint into it. names lists the keys in table order.
 */
#include "Symbols.h"

#include <QPainter>
#include <QSvgRenderer>

#include <array>
#include <cmath>
#include <utility>

namespace wrenlings::Symbols {

namespace {

// Attributes shared by outlined shapes; the colour is the literal word currentColor, which paint
// replaces as text before parsing.
#define WR_STROKE "fill='none' stroke='currentColor' stroke-linecap='round' stroke-linejoin='round'"
// Wraps a body in the common root element; adjacent string literals join at compile time, so each
// entry is one constant string.
#define WR_SVG(body) "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 24 24'>" body "</svg>"

// Each entry pairs a name with a whole SVG document. Lookups take the first match in order, so if
// a name were repeated only its first entry would ever be drawn.
constexpr std::array<std::pair<std::string_view, std::string_view>, 27> table = {{
    {"xmark", WR_SVG("<path " WR_STROKE " stroke-width='3.2' d='M6 6L18 18M18 6L6 18'/>")},
    {"checkmark", WR_SVG("<path " WR_STROKE " stroke-width='2.6' d='M4.5 12.5L9.5 17.5L19.5 6.5'/>")},
    {"plus", WR_SVG("<path " WR_STROKE " stroke-width='2.4' d='M12 4.5V19.5M4.5 12H19.5'/>")},
    {"minus", WR_SVG("<path " WR_STROKE " stroke-width='2.4' d='M4.5 12H19.5'/>")},
    {"minus.circle", WR_SVG("<circle " WR_STROKE " stroke-width='2' cx='12' cy='12' r='9'/>"
                            "<path " WR_STROKE " stroke-width='2' d='M7.5 12H16.5'/>")},
    {"exclamationmark.circle", WR_SVG("<circle " WR_STROKE " stroke-width='2' cx='12' cy='12' r='9'/>"
                                      "<path " WR_STROKE " stroke-width='2.2' d='M12 7V13'/>"
                                      "<circle fill='currentColor' cx='12' cy='16.6' r='1.3'/>")},
    {"xmark.circle.fill", WR_SVG("<circle fill='currentColor' cx='12' cy='12' r='10'/>"
                                 "<path fill='none' stroke='white' stroke-width='2.2' stroke-linecap='round' "
                                 "d='M8.5 8.5L15.5 15.5M15.5 8.5L8.5 15.5'/>")},
    {"checkmark.circle.fill",
     WR_SVG("<circle fill='currentColor' cx='12' cy='12' r='10'/>"
            "<path fill='none' stroke='white' stroke-width='2.2' stroke-linecap='round' "
            "stroke-linejoin='round' d='M7.5 12.5L10.5 15.5L16.5 8.8'/>")},
    {"lock.fill", WR_SVG("<path " WR_STROKE " stroke-width='2.2' d='M8 10.5V8a4 4 0 0 1 8 0v2.5'/>"
                         "<rect fill='currentColor' x='5' y='10' width='14' height='11' rx='2.5'/>")},
    {"wifi",
     WR_SVG("<path " WR_STROKE " stroke-width='2.2' d='M3 9.5a13 13 0 0 1 18 0M6.2 13a8.5 8.5 0 0 1 11.6 0"
            "M9.4 16.4a4 4 0 0 1 5.2 0'/><circle fill='currentColor' cx='12' cy='19.5' r='1.5'/>")},
    {"wifi.slash",
     WR_SVG("<path " WR_STROKE " stroke-width='2.2' d='M3 9.5a13 13 0 0 1 18 0M6.2 13a8.5 8.5 0 0 1 11.6 0"
            "M9.4 16.4a4 4 0 0 1 5.2 0M4 3.5L20 20.5'/>"
            "<circle fill='currentColor' cx='12' cy='19.5' r='1.5'/>")},
    {"moon.zzz", WR_SVG("<path fill='currentColor' d='M10.5 4.2a8 8 0 1 0 9.3 9.3A6.6 6.6 0 0 1 10.5 4.2z'/>"
                        "<path " WR_STROKE " stroke-width='1.6' d='M14.5 3.5h4l-4 4.5h4'/>")},
    {"square.grid.2x2",
     WR_SVG("<g " WR_STROKE " stroke-width='2'><rect x='3.5' y='3.5' width='7' height='7' rx='1.6'/>"
            "<rect x='13.5' y='3.5' width='7' height='7' rx='1.6'/>"
            "<rect x='3.5' y='13.5' width='7' height='7' rx='1.6'/>"
            "<rect x='13.5' y='13.5' width='7' height='7' rx='1.6'/></g>")},
    {"battery.75percent",
     WR_SVG("<rect " WR_STROKE " stroke-width='1.8' x='2.5' y='7' width='17' height='10' rx='2.5'/>"
            "<rect fill='currentColor' x='4.5' y='9' width='10' height='6' rx='1'/>"
            "<path " WR_STROKE " stroke-width='2' d='M22 10.5V13.5'/>")},
    {"magnifyingglass", WR_SVG("<circle " WR_STROKE " stroke-width='2.2' cx='10.5' cy='10.5' r='6.5'/>"
                               "<path " WR_STROKE " stroke-width='2.6' d='M15.5 15.5L20.5 20.5'/>")},
    {"gearshape", WR_SVG("<path " WR_STROKE
                         " stroke-width='2' d='M12 2.8l1.6 2.3 2.7-.7.7 2.7 2.6 1-.9 2.6 1.9 2-1.9 2 .9 2.6"
                         "-2.6 1-.7 2.7-2.7-.7L12 21.2l-1.6-2.3-2.7.7-.7-2.7-2.6-1 .9-2.6-1.9-2 1.9-2-.9-2.6 "
                         "2.6-1 .7-2.7 2.7.7z'/>"
                         "<circle " WR_STROKE " stroke-width='2' cx='12' cy='12' r='3.2'/>")},
    {"drop",
     WR_SVG("<path " WR_STROKE " stroke-width='2' d='M12 3.2C9 7.2 5.8 10.8 5.8 14.4a6.2 6.2 0 0 0 12.4 0"
            "C18.2 10.8 15 7.2 12 3.2z'/>")},
    {"fork.knife", WR_SVG("<path " WR_STROKE " stroke-width='2' d='M7.5 3v5.5a2 2 0 0 0 4 0V3M9.5 3v18"
                          "M16.5 21V3c-2 1.5-3 4-3 7.5 0 1.5 1.2 2.5 3 2.5'/>")},
    {"chair", WR_SVG("<path " WR_STROKE " stroke-width='2' d='M7 3.5v9.5h10M7 13l-1 7.5M17 13l1 7.5M7 8.5h8.5"
                     "a1.5 1.5 0 0 0 1.5-1.5V3.5'/>")},
    {"figure.walk",
     WR_SVG("<circle fill='currentColor' cx='13' cy='4.3' r='2'/>"
            "<path " WR_STROKE " stroke-width='2' d='M12 8l-2.5 5 3 3-1 5M12 8l3 4 3 1M10.5 9.5"
            "L7 11l-1 3M12.5 16l3.5 5'/>")},
    {"eye",
     WR_SVG("<path " WR_STROKE " stroke-width='2' d='M2.5 12S6 5.5 12 5.5 21.5 12 21.5 12 18 18.5 12 18.5"
            " 2.5 12 2.5 12z'/><circle fill='currentColor' cx='12' cy='12' r='3'/>")},
    {"moon",
     WR_SVG("<path " WR_STROKE " stroke-width='2' d='M19.5 14.5A8 8 0 1 1 9.5 4.5a6.5 6.5 0 0 0 10 10z'/>")},
    {"scope", WR_SVG("<circle " WR_STROKE " stroke-width='2' cx='12' cy='12' r='7.5'/>"
                     "<path " WR_STROKE " stroke-width='2' d='M12 2v4M12 18v4M2 12h4M18 12h4'/>"
                     "<circle fill='currentColor' cx='12' cy='12' r='1.6'/>")},
    {"heart", WR_SVG("<path " WR_STROKE " stroke-width='2' d='M12 20s-7.5-4.6-7.5-10.2A4.3 4.3 0 0 1 12 7.4"
                     "a4.3 4.3 0 0 1 7.5 2.4C19.5 15.4 12 20 12 20z'/>")},
    {"laptopcomputer",
     WR_SVG("<rect " WR_STROKE " stroke-width='2' x='4.5' y='5' width='15' height='10.5' rx='1.6'/>"
            "<path " WR_STROKE " stroke-width='2' d='M2 19h20'/>")},
    {"calendar",
     WR_SVG("<rect " WR_STROKE " stroke-width='2' x='3.5' y='5' width='17' height='15.5' rx='2.5'/>"
            "<path " WR_STROKE " stroke-width='2' d='M3.5 10h17M8 3v4M16 3v4'/>")},
    {"circle", WR_SVG("<circle " WR_STROKE " stroke-width='2' cx='12' cy='12' r='8.5'/>")},
}};

#undef WR_SVG
#undef WR_STROKE

} // namespace

// The views point at string literals in static storage, so they stay valid for the life of the
// program.
std::vector<std::string_view> names() {
    std::vector<std::string_view> result;
    for (const auto& [name, _] : table)
        result.push_back(name);
    return result;
}

std::optional<std::string_view> svg(std::string_view name) {
    for (const auto& [key, source] : table) {
        if (key == name)
            return source;
    }
    return std::nullopt;
}

// Returns false without changing the painter for an unknown name or for an SVG that Qt cannot
// parse.
bool paint(QPainter& painter, std::string_view name, const QRectF& target, const QColor& color) {
    const auto source = svg(name);
    if (!source)
        return false;
    QByteArray data(source->data(), static_cast<qsizetype>(source->size()));
    // HexRgb drops alpha, so opacity is applied separately below: QColor(41, 87, 245, 128) becomes
    // #2957f5 drawn at about half opacity. Strokes written as the literal white stay white.
    data.replace("currentColor", color.name(QColor::HexRgb).toLatin1());
    // The SVG is parsed afresh on every call; nothing is cached.
    QSvgRenderer renderer(data);
    if (!renderer.isValid())
        return false;
    painter.save();
    // Multiplied rather than set, so an opacity already on the painter is kept: 0.5 on the painter
    // and a colour alpha of 0.5 give 0.25.
    painter.setOpacity(painter.opacity() * color.alphaF());
    renderer.render(&painter, target);
    // Restoring undoes the opacity change, so the caller's painter comes back as it was.
    painter.restore();
    return true;
}

std::optional<QImage> image(std::string_view name, double side, const QColor& color,
                            double devicePixelRatio) {
    // The negated comparisons also reject NaN. The 4096 cap bounds the bitmap's size: side 32 at
    // ratio 3 needs 96 device pixels and passes.
    if (!(side > 0) || !(devicePixelRatio > 0) || side * devicePixelRatio > 4096)
        return std::nullopt;
    // Rounded up so the whole logical square fits: side 17 at ratio 1.5 is 25.5, giving 26 pixels.
    const int px = static_cast<int>(std::ceil(side * devicePixelRatio));
    QImage img(px, px, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    // With the ratio set, the painter works in logical units, so paint gets a side x side
    // rectangle rather than px x px.
    img.setDevicePixelRatio(devicePixelRatio);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing, true);
    const bool ok = paint(p, name, QRectF(0, 0, side, side), color);
    // Painting ends before the image is returned, so no painter is still active on it.
    p.end();
    if (!ok)
        return std::nullopt;
    return img;
}

} // namespace wrenlings::Symbols
