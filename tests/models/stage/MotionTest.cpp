/*
 * Checks the curve functions of Motion. spring maps time since start to a spring's progress from 0
 * toward 1, given a response and a damping fraction. The eases are quadratics clamped to 0..1 over
 * a duration, progress applies an Animation's delay before its curve, and settleTime gives when an
 * Animation counts as finished. Springs are held to their known physics (overshoot, period,
 * monotone rise). A parameterised suite feeds in NaN, infinite and non-positive inputs that must
 * give 0 or 1 rather than NaN.
 */
#include "WrenlingsUI/models/stage/Motion.h"

#include "WrenlingsUI/models/stage/StageModel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

namespace wrenlings {
namespace {

// Quiet NaN and infinity, fed to the degenerate cases below.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// The six spring curves of the stage, each checked below with its own response and damping
// fraction.
const std::vector<Animation> stageSprings{StageModel::Curves::dropIn,   StageModel::Curves::rise,
                                          StageModel::Curves::bubbleUp, StageModel::Curves::hop,
                                          StageModel::Curves::settle,   StageModel::Curves::closeUp};

TEST(Motion, SpringStartsAtRestAndSettlesAtOne) {
    for (const Animation& a : stageSprings) {
        EXPECT_EQ(Motion::spring(a.response, a.dampingFraction, 0), 0);
        // A negative time counts as the start.
        EXPECT_EQ(Motion::spring(a.response, a.dampingFraction, -1), 0);
        const double end = Motion::settleTime(a);
        EXPECT_GT(end, 0);
        // Settling must come within three responses plus one second.
        EXPECT_LT(end, 3 * a.response + 1);
        // At settleTime the value is within 0.002 of 1; by 10 seconds it has fully converged.
        EXPECT_NEAR(Motion::spring(a.response, a.dampingFraction, end), 1, 0.002);
        EXPECT_NEAR(Motion::spring(a.response, a.dampingFraction, 10), 1, 1e-9);
    }
}

TEST(Motion, UnderDampedSpringOvershootsAndCriticalDoesNot) {
    double peak = 0;
    double criticalPeak = 0;
    // Samples every millisecond over two seconds to find the peak of each curve.
    for (double t = 0; t < 2; t += 0.001) {
        peak = std::max(peak, Motion::spring(0.25, 0.5, t));
        criticalPeak = std::max(criticalPeak, Motion::spring(0.25, 1.0, t));
    }
    // A damping fraction of 0.5 overshoots by e^(-pi*zeta/sqrt(1-zeta^2)), about 16 %.
    EXPECT_NEAR(peak, 1 + std::exp(-std::numbers::pi * 0.5 / std::sqrt(0.75)), 1e-3);
    // Critical damping, fraction 1, must reach 1 without passing it.
    EXPECT_LE(criticalPeak, 1.0);
}

TEST(Motion, SpringResponseIsThePeriodOfTheUndampedSpring) {
    // Undamped, the spring returns to 0 after each full response.
    EXPECT_NEAR(Motion::spring(0.4, 0, 0.4), 0, 1e-9);
    // Half a response in, the undamped spring is at its far point, 2, mirroring the start at 0
    // around the target 1.
    EXPECT_NEAR(Motion::spring(0.4, 0, 0.2), 2, 1e-9);
}

// Damping fraction 1.5 must rise without ever dipping or overshooting, ending within 0.001 of 1
// after five seconds.
TEST(Motion, OverDampedSpringRisesMonotonically) {
    double previous = 0;
    for (double t = 0.01; t < 5; t += 0.01) {
        const double v = Motion::spring(0.3, 1.5, t);
        EXPECT_GE(v, previous);
        EXPECT_LE(v, 1.0);
        previous = v;
    }
    EXPECT_NEAR(previous, 1, 1e-3);
}

struct DegenerateCase {
    const char* name;
    double response;
    double damping;
    double t;
    double expected;
};

class MotionDegenerateTest : public testing::TestWithParam<DegenerateCase> {};

TEST_P(MotionDegenerateTest, BadParametersNeverYieldNaN) {
    const auto& c = GetParam();
    EXPECT_EQ(Motion::spring(c.response, c.damping, c.t), c.expected);
}

// A response that is zero, negative, NaN or infinite gives the end value 1. A NaN time gives 0, an
// infinite time gives 1, and NaN damping at a late time gives 1.
INSTANTIATE_TEST_SUITE_P(Springs, MotionDegenerateTest,
                         testing::Values(DegenerateCase{"ZeroResponse", 0, 0.8, 0.1, 1},
                                         DegenerateCase{"NegativeResponse", -1, 0.8, 0.1, 1},
                                         DegenerateCase{"NaNResponse", nan, 0.8, 0.1, 1},
                                         DegenerateCase{"InfiniteResponse", inf, 0.8, 0.1, 1},
                                         DegenerateCase{"NaNTime", 0.3, 0.8, nan, 0},
                                         DegenerateCase{"InfiniteTime", 0.3, 0.8, inf, 1},
                                         DegenerateCase{"NaNDamping", 0.3, nan, 100, 1}),
                         [](const auto& info) { return info.param.name; });

TEST(Motion, EasesAreClampedQuadratics) {
    EXPECT_EQ(Motion::easeIn(0.2, -0.1), 0);
    // 0.1 of a 0.2 duration is halfway: easeIn gives 0.5^2 = 0.25 and easeOut gives 1 - 0.5^2 =
    // 0.75.
    EXPECT_DOUBLE_EQ(Motion::easeIn(0.2, 0.1), 0.25);
    EXPECT_EQ(Motion::easeIn(0.2, 0.5), 1);
    EXPECT_EQ(Motion::easeOut(0.2, 0), 0);
    EXPECT_DOUBLE_EQ(Motion::easeOut(0.2, 0.1), 0.75);
    EXPECT_EQ(Motion::easeOut(0.2, 0.2), 1);
    // A zero or NaN duration jumps straight to the end.
    EXPECT_EQ(Motion::easeIn(0, 0), 1);
    EXPECT_EQ(Motion::easeOut(nan, 0), 1);
    EXPECT_EQ(Motion::easeInOut(0.2, 0), 0);
    // easeInOut is 2u^2 over the first half, mirrored over the second: u = 0.25 gives 0.125, u =
    // 0.5 gives 0.5 and u = 0.75 gives 0.875.
    EXPECT_DOUBLE_EQ(Motion::easeInOut(0.2, 0.05), 0.125);
    EXPECT_DOUBLE_EQ(Motion::easeInOut(0.2, 0.1), 0.5);
    EXPECT_DOUBLE_EQ(Motion::easeInOut(0.2, 0.15), 0.875);
    EXPECT_EQ(Motion::easeInOut(0.2, 0.3), 1);
    // The settle time here is the sum of the two arguments, 0.2 + 0.54 = 0.74.
    EXPECT_DOUBLE_EQ(Motion::settleTime(Animation::easeInOut(0.2, 0.54)), 0.74);
}

TEST(Motion, ProgressHonoursTheDelay) {
    const Animation sink = StageModel::Curves::sink; // ease-in 0.28 after 0.08
    // Progress stays 0 through the 0.08 delay. 0.14 later is half of the 0.28 ease-in, giving
    // 0.25, and 1 is reached at 0.08 + 0.28 = 0.36, which is also the settle time.
    EXPECT_EQ(Motion::progress(sink, 0.08), 0);
    EXPECT_DOUBLE_EQ(Motion::progress(sink, 0.08 + 0.14), 0.25);
    EXPECT_DOUBLE_EQ(Motion::progress(sink, 0.36), 1);
    EXPECT_DOUBLE_EQ(Motion::settleTime(sink), 0.36);
    EXPECT_EQ(Motion::progress(Animation{}, 0), 1) << "no animation: the change shows at once";
}

TEST(Motion, Mix) {
    EXPECT_EQ(Motion::mix(9, 28, 0), 9);
    EXPECT_EQ(Motion::mix(9, 28, 1), 28);
    // mix is not clamped: t = 1.1 extrapolates past the end to 11.
    EXPECT_DOUBLE_EQ(Motion::mix(0, 10, 1.1), 11);
}

} // namespace
} // namespace wrenlings
