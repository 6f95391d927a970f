#pragma once

namespace wrenlings {

// How a flag change is to be animated by a view: the curves the stage names, as pure functions of the
// time since the change.
struct Animation {
    enum class Curve { none, spring, easeIn, easeOut, easeInOut };

    Curve curve = Curve::none;
    // Spring: response (seconds) and damping fraction. Eases: duration (seconds).
    double response = 0;
    double dampingFraction = 1;
    double duration = 0;
    // Seconds the animation waits before it starts.
    double delay = 0;

    static constexpr Animation spring(double response, double dampingFraction) {
        return Animation{Curve::spring, response, dampingFraction, 0, 0};
    }
    static constexpr Animation easeIn(double duration, double delay = 0) {
        return Animation{Curve::easeIn, 0, 1, duration, delay};
    }
    static constexpr Animation easeOut(double duration, double delay = 0) {
        return Animation{Curve::easeOut, 0, 1, duration, delay};
    }
    static constexpr Animation easeInOut(double duration, double delay = 0) {
        return Animation{Curve::easeInOut, 0, 1, duration, delay};
    }

    friend constexpr bool operator==(const Animation&, const Animation&) = default;
};

namespace Motion {

// Progress of a damped spring released at 0 towards 1, `t` seconds after the start: 0 at t <= 0, tending
// to 1 (an under-damped spring overshoots). A response that is not positive jumps to 1 at once.
double spring(double response, double dampingFraction, double t);

// Quadratic eases over `duration`, clamped to [0, 1]; a duration that is not positive jumps to 1.
double easeIn(double duration, double t);
double easeOut(double duration, double t);
double easeInOut(double duration, double t);

// Progress of `animation` `t` seconds after the change, its delay included.
double progress(const Animation& animation, double t);

// When the animation may be treated as finished: the eases at their end, a spring once it has settled
// within a thousandth of its travel.
double settleTime(const Animation& animation);

// Interpolates from `from` to `to` by `progress` (which may exceed 1 for a spring's overshoot).
constexpr double mix(double from, double to, double progress) {
    return from + (to - from) * progress;
}

} // namespace Motion

} // namespace wrenlings
