#pragma once

#include "WrenlingsCore/Date.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace wrenlings {

// How long the current frontmost application has been in front without a break, counted only for
// distracting applications.
struct FrontmostAppTracker {
    std::optional<std::string> current;
    std::optional<Date> since;

    // Matched exactly, case-sensitive: the ids other platforms use, then the Linux window classes and
    // Flatpak ids of the same applications.
    static constexpr std::array<std::string_view, 17> distractingBundleIDs{
        "com.hnc.Discord",
        "ru.keepcoder.Telegram",
        "net.whatsapp.WhatsApp",
        "com.facebook.archon",
        "com.apple.TV",
        "com.apple.news",
        "com.valvesoftware.steam",
        "discord",
        "com.discordapp.Discord",
        "TelegramDesktop",
        "telegram-desktop",
        "org.telegram.desktop",
        "whatsapp-for-linux",
        "com.github.eneshecan.WhatsAppForLinux",
        "steam",
        "Steam",
        "com.valvesoftware.Steam",
    };

    static bool isDistracting(std::string_view bundleID);

    void activated(std::optional<std::string> bundleID, Date at);
    void reset();
    void observeIdle(double seconds, Date at);
    double minutes(Date at) const;
};

} // namespace wrenlings
