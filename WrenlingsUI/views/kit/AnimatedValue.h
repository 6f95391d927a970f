#pragma once

#include "WrenlingsUI/models/stage/Motion.h"

#include <functional>

namespace wrenlings {

// One number moving from where it was towards a target along a curve; the views sample it at each frame.
struct AnimatedValue {
    double from = 0;
    double to = 0;
    Animation animation;
    double start = 0;

    // Resting at `v`.
    static AnimatedValue at(double v) { return AnimatedValue{v, v, {}, 0}; }

    double value(double now) const {
        if (animation.curve == Animation::Curve::none)
            return to;
        return Motion::mix(from, to, Motion::progress(animation, now - start));
    }
    bool settled(double now) const {
        return animation.curve == Animation::Curve::none || now - start >= Motion::settleTime(animation);
    }
    // Heads for `target` from the value shown at `now`; a curve of none jumps there.
    void retarget(double target, const Animation& curve, double now) {
        from = value(now);
        to = target;
        animation = curve;
        start = now;
    }
};

// Seconds on a monotonic clock, injectable so that tests can settle animations without waiting.
using TimeSource = std::function<double()>;

} // namespace wrenlings
