#pragma once

#include <optional>

namespace wrenlings {

// The desktop's wish for less motion: GNOME's "enable-animations" turned off.
namespace MotionProbe {
// True when the desktop asks for reduced motion; absent when the setting cannot be read (no GNOME
// schema), which callers treat as motion allowed.
std::optional<bool> reduceMotion();
} // namespace MotionProbe

} // namespace wrenlings
