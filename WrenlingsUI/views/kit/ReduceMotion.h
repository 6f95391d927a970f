#pragma once

#include <optional>

namespace wrenlings {

// Whether the desktop asks for reduced motion. Linux has no common switch; GNOME's "enable-animations"
// (org.gnome.desktop.interface) is read when its schema is installed, and motion stays on otherwise.
namespace ReduceMotion {

// The value of GNOME's "enable-animations"; absent when the schema or the key is not installed.
std::optional<bool> gnomeAnimationsEnabled();

// Reduced exactly when GNOME's animations are switched off.
bool fromEnableAnimations(std::optional<bool> enableAnimations);

// The desktop's setting now.
bool system();

} // namespace ReduceMotion

} // namespace wrenlings
