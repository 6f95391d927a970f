/*
 * Evaluates animation progress as pure functions of the time since a change. progress subtracts
 * the animation's delay and dispatches on the curve. settleTime answers when that progress may be
 * treated as final, so the two must agree on delays and on degenerate parameters. A response or
 * duration that is not positive jumps straight to the end.
 */
#include "WrenlingsUI/models/stage/Motion.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace wrenlings {

namespace {

double clamp01(double v) {
    return std::clamp(v, 0.0, 1.0);
}

} // namespace

double Motion::spring(double response, double dampingFraction, double t) {
    // Also catches a NaN t, since every comparison with NaN is false.
    if (!(t > 0)) {
        return 0;
    }
    // A non-finite response or an infinite t counts as already settled.
    if (!(response > 0) || !std::isfinite(response) || !std::isfinite(t)) {
        return 1;
    }
    // response is the undamped period: omega = 2π/response, e.g. 0.5 s gives about 12.57 rad/s.
    const double omega = 2 * std::numbers::pi / response;
    // A NaN or infinite damping fraction falls back to critical damping; a negative one is clamped
    // to 0, which oscillates without decay.
    const double zeta = std::max(0.0, std::isfinite(dampingFraction) ? dampingFraction : 1.0);
    double value;
    if (zeta < 1) {
        // Under-damped step response: starts at 0 with zero velocity and overshoots 1 before
        // settling.
        const double omegaD = omega * std::sqrt(1 - zeta * zeta);
        value = 1 - std::exp(-zeta * omega * t) *
                        (std::cos(omegaD * t) + (zeta * omega / omegaD) * std::sin(omegaD * t));
    } else if (zeta == 1) {
        // Critically damped, approaching 1 without overshoot; e.g. omega·t = 1 gives 1 − 2/e ≈
        // 0.26.
        value = 1 - std::exp(-omega * t) * (1 + omega * t);
    } else {
        // Over-damped: the sum of two decaying exponentials.
        const double root = std::sqrt(zeta * zeta - 1);
        const double r1 = -omega * (zeta - root);
        const double r2 = -omega * (zeta + root);
        // c1 + c2 = −1 makes the value 0 at t = 0, and c1·r1 + c2·r2 = 0 gives zero start
        // velocity.
        const double c2 = r1 / (r2 - r1);
        const double c1 = -1 - c2;
        value = 1 + c1 * std::exp(r1 * t) + c2 * std::exp(r2 * t);
    }
    // A non-finite result reads as settled at 1.
    return std::isfinite(value) ? value : 1;
}

double Motion::easeIn(double duration, double t) {
    if (!(duration > 0)) {
        // With no duration the value steps to 1 at the change itself and reads 0 before it.
        return t >= 0 ? 1 : 0;
    }
    // x² of the clamped fraction; with duration 1, t = 0.5 gives 0.25.
    const double x = clamp01(t / duration);
    return x * x;
}

double Motion::easeOut(double duration, double t) {
    if (!(duration > 0)) {
        return t >= 0 ? 1 : 0;
    }
    const double x = clamp01(t / duration);
    return 1 - (1 - x) * (1 - x);
}

double Motion::easeInOut(double duration, double t) {
    if (!(duration > 0)) {
        return t >= 0 ? 1 : 0;
    }
    const double x = clamp01(t / duration);
    // With duration 1, t = 0.25 gives 0.125 and t = 0.75 gives 0.875; the two halves meet at 0.5.
    return x < 0.5 ? 2 * x * x : 1 - 2 * (1 - x) * (1 - x);
}

double Motion::progress(const Animation& animation, double t) {
    // t counts from the change, so every curve reads 0 until the delay has passed.
    const double local = t - animation.delay;
    switch (animation.curve) {
    case Animation::Curve::none:
        return local >= 0 ? 1 : 0;
    case Animation::Curve::spring:
        return spring(animation.response, animation.dampingFraction, local);
    case Animation::Curve::easeIn:
        return easeIn(animation.duration, local);
    case Animation::Curve::easeOut:
        return easeOut(animation.duration, local);
    case Animation::Curve::easeInOut:
        return easeInOut(animation.duration, local);
    }
    // Reached only for a Curve value outside the enumerators, which is treated as finished.
    return 1;
}

double Motion::settleTime(const Animation& animation) {
    switch (animation.curve) {
    case Animation::Curve::none:
        return animation.delay;
    case Animation::Curve::easeIn:
    case Animation::Curve::easeOut:
    case Animation::Curve::easeInOut:
        // A negative duration counts as zero, matching the eases' immediate jump.
        return animation.delay + std::max(0.0, animation.duration);
    case Animation::Curve::spring:
        break;
    }
    // Matches spring's immediate jump for a response that is not positive or not finite.
    if (!(animation.response > 0) || !std::isfinite(animation.response)) {
        return animation.delay;
    }
    // The envelope e^(-zeta*omega*t) bounds the distance from rest; solve it for a thousandth. A spring
    // without damping never settles, so it is cut off after a few periods.
    const double omega = 2 * std::numbers::pi / animation.response;
    // Damping above 1 is clamped to 1, so an over-damped spring gets the critically damped
    // estimate.
    const double zeta =
        std::clamp(std::isfinite(animation.dampingFraction) ? animation.dampingFraction : 1.0, 0.0, 1.0);
    if (zeta <= 0) {
        return animation.delay + 4 * animation.response;
    }
    // Example: response 0.5 with damping 1 settles ln(1000)/12.57 ≈ 0.55 s after the delay, and
    // damping 0.5 doubles that to about 1.10 s. Damping 0.05 would need about 11 s but is capped
    // at ten responses, 5 s.
    return animation.delay + std::min(std::log(1000.0) / (zeta * omega), 10 * animation.response);
}

} // namespace wrenlings
