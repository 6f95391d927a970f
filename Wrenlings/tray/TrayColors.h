#pragma once

#include <QColor>

#include <optional>

namespace wrenlings {

class X11Connection;

// The colours an XEmbed tray asks its icons to draw in: `_NET_SYSTEM_TRAY_COLORS` on the window that
// owns the screen's `_NET_SYSTEM_TRAY_S<n>` selection (foreground, error, warning, success; 16 bits a
// channel).
namespace TrayColors {

// The foreground the tray of `screen` publishes; nothing when no tray runs there, it publishes no colours,
// or the property is not twelve (or more) 32-bit cardinals.
std::optional<QColor> foreground(X11Connection& x, int screen = 0);

} // namespace TrayColors

} // namespace wrenlings
