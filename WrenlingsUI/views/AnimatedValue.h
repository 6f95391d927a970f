#pragma once

#ifndef Q_MOC_RUN
#include "WrenlingsUI/models/Motion.h"
#endif

namespace wrenlings {

// One animated number of a view: where it comes from and goes to, when it started and on which curve.
struct AnimatedValue {
    double from = 0;
    double to = 0;
    Animation animation;
    double start = 0;

    // The value `now`; the target at once without a curve.
    double value(double now) const {
        if (animation.curve == Animation::Curve::none)
            return to;
        return Motion::mix(from, to, Motion::progress(animation, now - start));
    }
    bool settled(double now) const {
        return animation.curve == Animation::Curve::none || now - start >= Motion::settleTime(animation);
    }
};

} // namespace wrenlings
