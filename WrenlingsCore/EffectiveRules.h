#pragma once

#include "WrenlingsCore/Catalog.h"
#include "WrenlingsCore/Settings.h"

#include <optional>
#include <string_view>
#include <utility>

namespace wrenlings {

// A moment's rule adjusted to the user's timing: "very_late" follows the bedtime, the meal moments
// their meal times. Everything that tests a moment's rule tests this one.
Rule effectiveRule(std::string_view momentID, const Rule& rule, const TimingSettings& timing);

// The rule's hour window (start, end); start > end runs past midnight. Absent without a window.
std::optional<std::pair<double, double>> windowHours(const Rule& rule, double bedtime);

// x modulo 24 in [0, 24).
double wrapHour(double x);

} // namespace wrenlings
