/*
 * Rewrites a moment's rule for the user's timing and turns any rule into a pair of clock hours,
 * each wrapped into one day.
 */
#include "WrenlingsCore/EffectiveRules.h"

#include <cmath>

namespace wrenlings {

namespace {

constexpr double veryLateAfterBedtimeEnd = 719.0;

} // namespace

double wrapHour(double x) {
    // fmod keeps the sign of x, so a negative input is shifted up once: -1 gives -1, then 23.
    double r = std::fmod(x, 24.0);
    if (r < 0) {
        r += 24.0;
    }
    return r;
}

Rule effectiveRule(std::string_view momentID, const Rule& rule, const TimingSettings& timing) {
    Rule result = rule;
    // The very late window is always rebuilt from minutes after bedtime, whatever window the
    // catalog rule had.
    if (momentID == "very_late") {
        result.afterBedtimeMinutes =
            std::vector<double>{double(TimingSettings::veryLateAfterBedtimeMinutes), veryLateAfterBedtimeEnd};
        return result;
    }
    if (TimingSettings::mealMoments.contains(std::string(momentID))) {
        const auto meal = timing.mealTimes.find(std::string(momentID));
        // A meal moment without a stored meal time keeps its catalog hours; with one at 0.5 the
        // window becomes (23.5, 1.5), which runs past midnight.
        if (meal != timing.mealTimes.end()) {
            result.hours = std::vector<double>{wrapHour(meal->second - 1.0), wrapHour(meal->second + 1.0)};
        }
    }
    return result;
}

std::optional<std::pair<double, double>> windowHours(const Rule& rule, double bedtime) {
    // Explicit hours win over bedtime offsets; before-bedtime minutes subtract, so bedtime 23 with
    // minutes (60, 0) gives (22, 23).
    if (isWindow(rule.hours)) {
        return std::pair{(*rule.hours)[0], (*rule.hours)[1]};
    }
    if (isWindow(rule.beforeBedtimeMinutes)) {
        const auto& m = *rule.beforeBedtimeMinutes;
        return std::pair{wrapHour(bedtime - m[0] / 60.0), wrapHour(bedtime - m[1] / 60.0)};
    }
    if (isWindow(rule.afterBedtimeMinutes)) {
        const auto& m = *rule.afterBedtimeMinutes;
        return std::pair{wrapHour(bedtime + m[0] / 60.0), wrapHour(bedtime + m[1] / 60.0)};
    }
    return std::nullopt;
}

} // namespace wrenlings
