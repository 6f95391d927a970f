/*
 * Reads the foreground colour an XEmbed tray publishes. It finds the window owning the screen's
 * tray selection, reads the first twelve 32-bit cardinals of its colours property, and turns the
 * first three into an opaque colour with 16 bits per channel. A failure at any step yields
 * nothing.
 */
#include "Wrenlings/tray/TrayColors.h"

#include "system/X11Connection.h"

#include <cstdint>
#include <string>

namespace wrenlings::TrayColors {

std::optional<QColor> foreground(X11Connection& x, int screen) {
    if (screen < 0 || x.broken())
        return std::nullopt;
    const xcb_atom_t selection = x.atom("_NET_SYSTEM_TRAY_S" + std::to_string(screen));
    const xcb_atom_t colors = x.atom("_NET_SYSTEM_TRAY_COLORS");
    if (selection == XCB_ATOM_NONE || colors == XCB_ATOM_NONE)
        return std::nullopt;
    const auto owner = ownReply(
        xcb_get_selection_owner_reply(x.raw(), xcb_get_selection_owner(x.raw(), selection), nullptr));
    if (!owner || owner->owner == XCB_NONE)
        return std::nullopt;
    // Twelve values are four colours of three channels each; only the first colour is used.
    constexpr std::uint32_t values = 12;
    const auto reply = ownReply(xcb_get_property_reply(
        x.raw(), xcb_get_property(x.raw(), 0, owner->owner, colors, XCB_ATOM_CARDINAL, 0, values), nullptr));
    // The length is counted in bytes, so at least 12 * 4 = 48 are required.
    if (!reply || reply->type != XCB_ATOM_CARDINAL || reply->format != 32 ||
        xcb_get_property_value_length(reply.get()) < static_cast<int>(values * sizeof(std::uint32_t)))
        return std::nullopt;
    const auto* channel = static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
    const auto part = [](std::uint32_t value) {
        // Each channel is capped at 16 bits: 0x1ffff becomes 0xffff.
        return static_cast<quint16>(value > 0xffff ? 0xffff : value);
    };
    return QColor(QRgba64::fromRgba64(part(channel[0]), part(channel[1]), part(channel[2]), 0xffff));
}

} // namespace wrenlings::TrayColors
