#pragma once

namespace wrenlings {

// How the application shows itself: with a taskbar entry and main menu, or only in the tray.
enum class ActivationPolicy { regular, accessory };

// The decisions behind the application's presence: a regular application (taskbar entry and main menu)
// while the Browse window is open, an accessory one otherwise, and what reopening the running application
// does.
namespace MainMenu {

enum class Reopen { showSetup, bringForward, openSettings };

constexpr ActivationPolicy activationPolicy(bool windowOpen) {
    return windowOpen ? ActivationPolicy::regular : ActivationPolicy::accessory;
}

// Whether switching the policy must also deactivate the application: only when an active application
// goes from regular to accessory.
constexpr bool deactivates(ActivationPolicy from, ActivationPolicy to, bool isActive) {
    return from == ActivationPolicy::regular && to == ActivationPolicy::accessory && isActive;
}

// Before setup is finished reopening always brings setup back.
constexpr Reopen reopen(bool onboarded, bool windowOpen) {
    if (!onboarded)
        return Reopen::showSetup;
    return windowOpen ? Reopen::bringForward : Reopen::openSettings;
}

} // namespace MainMenu

} // namespace wrenlings
