/*
 * Runs a closure on the main thread after a delay given in seconds, through a single-shot QTimer.
 * `milliseconds` turns the delay into a timer interval. A NaN, zero or negative delay means at
 * once, infinity means never, and large finite delays are capped at the largest int.
 */
#include "MainQueueClock.h"

#include <QCoreApplication>
#include <QTimer>

#include <cmath>
#include <limits>

namespace wrenlings {

std::optional<int> MainQueueClock::milliseconds(double seconds) {
    if (std::isnan(seconds) || seconds <= 0)
        return 0;
    if (std::isinf(seconds))
        return std::nullopt;
    // Rounding up keeps the closure from firing early: 0.0012 s becomes 1.2 and then 2 ms.
    const double ms = std::ceil(seconds * 1000);
    if (ms >= double(std::numeric_limits<int>::max()))
        return std::numeric_limits<int>::max();
    return static_cast<int>(ms);
}

void MainQueueClock::after(double seconds, std::function<void()> body) {
    auto* app = QCoreApplication::instance();
    const auto ms = milliseconds(seconds);
    // Nothing is scheduled without an application object, for an infinite delay, or for an empty
    // function.
    if (app == nullptr || !ms || !body)
        return;
    // The application object lives on the main thread, so the closure runs there.
    QTimer::singleShot(*ms, Qt::PreciseTimer, app, std::move(body));
}

} // namespace wrenlings
