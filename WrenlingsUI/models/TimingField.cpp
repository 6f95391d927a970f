/*
 * Finds the middle hour of a meal moment's window in the catalog.
 */
#include "WrenlingsUI/models/TimingField.h"

#include "WrenlingsUI/models/ClockFormat.h"

namespace wrenlings {

std::optional<double> mealWindowMiddle(std::string_view meal, const Catalog& catalog) {
    const auto found = catalog.moment(meal);
    if (!found || !isWindow(found->def.rule.hours))
        return std::nullopt;
    const double start = (*found->def.rule.hours)[0];
    const double end = (*found->def.rule.hours)[1];
    // The span is wrapped first, so 22 to 2 spans 4 hours and the middle, 24, wraps to 0.
    return ClockFormat::wrap(start + ClockFormat::wrap(end - start) * 0.5);
}

} // namespace wrenlings
