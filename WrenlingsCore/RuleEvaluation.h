#pragma once

#include "WrenlingsCore/Catalog.h"
#include "WrenlingsCore/Snapshot.h"

#include <string>
#include <vector>

namespace wrenlings {

// The result of testing a rule against a snapshot.
struct Verdict {
    enum class Kind { fits, fitsWhen, notNow };

    Kind kind = Kind::fits;
    std::string text; // the conditions a snapshot cannot show (fitsWhen) or what fails (notNow)

    static Verdict fits() { return {Kind::fits, {}}; }
    static Verdict fitsWhen(std::string conditions) { return {Kind::fitsWhen, std::move(conditions)}; }
    static Verdict notNow(std::string reason) { return {Kind::notNow, std::move(reason)}; }

    bool contextHolds() const { return kind != Kind::notNow; }

    friend bool operator==(const Verdict&, const Verdict&) = default;
};

// Idle seconds beyond which the user counts as away.
inline constexpr double awayIdleLimit = 120.0;

// Tests a (usually effective) rule against a snapshot and the user's bedtime in hours.
Verdict evaluate(const Rule& rule, const Snapshot& snapshot, double bedtime);

// The hour-window test: a list of exactly two hours [start, end) takes part, running past midnight
// when end < start; any other list lets every hour through.
bool inWindow(double hour, const std::vector<double>& window);

// An hour of the day as a short clock text: 9am, 7:05am, 12pm.
std::string hourLabel(double hour);

// Minutes between the hour and the bedtime, folded into [-720, 720): the nearest bedtime counts.
double foldedBedtimeMinutes(double minutes);

// A number as a whole number, truncated toward zero; values beyond 64 bits are clamped, NaN is 0.
std::string wholeNumberText(double value);

} // namespace wrenlings
