#pragma once

#include "system/X11Connection.h"

#include <memory>
#include <optional>

typedef struct _GDBusConnection GDBusConnection;

namespace wrenlings {

// Seconds since the last user input.
namespace IdleProbe {

// A reading that is negative, infinite or not a number becomes 0.
double sanitized(double seconds);

// The X screensaver extension's time since input; absent without a connection or the extension.
std::optional<double> x11IdleSeconds(X11Connection* x);
// The same, 0 when it cannot be read.
double idleSeconds(X11Connection* x);
double idleSeconds();

// GNOME's idle monitor on the session bus, for sessions without X11; absent when it does not answer
// within a fifth of a second.
std::optional<double> gnomeIdleSeconds(GDBusConnection* sessionBus);
std::optional<double> gnomeIdleSeconds();

} // namespace IdleProbe

} // namespace wrenlings
