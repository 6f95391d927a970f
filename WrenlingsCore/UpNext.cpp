/*
 * Chooses what the crew brings up next today by scanning the moments of each member's theme in
 * crew order. Trigger moments are skipped, as are rules conditioned on battery, uptime, disk
 * space, calendar, date or nearness to another time. Each remaining rule goes through
 * effectiveRule with the timing settings and is evaluated against one snapshot of now. The rule
 * then competes in one of three candidate slots: open now, opening later today, or repeating. Open
 * now beats later, and later beats repeating. Ties are broken by key, then moment id, with theme
 * order also counted for repeating moments.
 */
#include "WrenlingsCore/UpNext.h"

#include "WrenlingsCore/Calendar.h"
#include "WrenlingsCore/EffectiveRules.h"
#include "WrenlingsCore/RuleEvaluation.h"
#include "WrenlingsCore/Scheduler.h"
#include "WrenlingsCore/Snapshot.h"

#include <cmath>
#include <limits>
#include <tuple>

namespace wrenlings {

namespace {

std::optional<std::int64_t> roundedToInt(double value) {
    const double r = std::round(value);
    // 9e18 is just under the int64 maximum of about 9.22e18, so rejecting larger magnitudes and
    // non-finite values keeps the cast from overflowing.
    if (!std::isfinite(r) || std::fabs(r) >= 9.0e18) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(r);
}

// A fixed hours window opens at its start, unless the start measured from bedtime falls strictly
// inside it. Without hours, the opening comes from bedtime minus the before-bedtime start or plus
// the after-bedtime start, wrapped. For example, bedtime 22 and an after-bedtime start of 30
// minutes give 22.5 before wrapping.
std::optional<double> openingHour(const Rule& rule, double bedtime) {
    if (isWindow(rule.hours)) {
        const double h0 = (*rule.hours)[0];
        const double h1 = (*rule.hours)[1];
        if (isWindow(rule.afterBedtimeMinutes)) {
            const double q = wrapHour(bedtime + (*rule.afterBedtimeMinutes)[0] / 60.0);
            if (h0 < q && q < h1) {
                return q;
            }
        }
        return h0;
    }
    if (isWindow(rule.beforeBedtimeMinutes)) {
        return wrapHour(bedtime - (*rule.beforeBedtimeMinutes)[0] / 60.0);
    }
    if (isWindow(rule.afterBedtimeMinutes)) {
        return wrapHour(bedtime + (*rule.afterBedtimeMinutes)[0] / 60.0);
    }
    return std::nullopt;
}

struct Slot {
    std::string label;
    std::string packID;
    // For open and later slots the key is seconds since the reference date; for repeating slots it
    // is minutes.
    double key = 0; // closing or opening instant, or minutes
    std::size_t themeIndex = 0;
    std::string momentID;
};

} // namespace

std::optional<std::string> UpNext::packID() const {
    if (const auto* v = as<OpenNow>()) {
        return v->packID;
    }
    if (const auto* v = as<Later>()) {
        return v->packID;
    }
    if (const auto* v = as<Repeating>()) {
        return v->packID;
    }
    return std::nullopt;
}

UpNext upNext(const Catalog& catalog, const Crew& crew, const Settings& settings, const SchedulerState& state,
              Date now, const Calendar& calendar) {
    const Snapshot s = Snapshot::at(now, calendar);
    const double bedtime = settings.timing.bedtime;
    std::optional<Slot> open;
    std::optional<Slot> later;
    std::optional<Slot> repeating;

    for (std::size_t i = 0; i < crew.order.size(); ++i) {
        const std::string& theme = crew.order[i];
        const auto member = crew.members.find(theme);
        const auto themeDef = catalog.themes.find(theme);
        // Names in the crew order that have no member entry or no theme in the catalog are
        // skipped.
        if (member == crew.members.end() || themeDef == catalog.themes.end()) {
            continue;
        }
        const std::string& packID = member->second;
        for (const auto& [id, definition] : themeDef->second.moments) {
            if (definition.rule.trigger) {
                continue;
            }
            const Rule e = effectiveRule(id, definition.rule, settings.timing);
            if (e.battery || e.uptimeDays || e.diskFreePercentBelow || e.calendarStartsInMinutes || e.date ||
                e.withinMinutesOf) {
                continue;
            }
            const Verdict verdict = evaluate(e, s, bedtime);

            if (Scheduler::isRepeating(e)) {
                // A repeating moment counts only if its context holds now and it has an interval
                // to report.
                if (!verdict.contextHolds() || !(e.everyActiveMinutes || e.continuousActiveMinutes)) {
                    continue;
                }
                const double minutes =
                    e.everyActiveMinutes ? *e.everyActiveMinutes : *e.continuousActiveMinutes;
                // The smallest interval wins, then the earlier theme in crew order, then the
                // smaller moment id.
                if (!repeating || std::tie(minutes, i, id) <
                                      std::tie(repeating->key, repeating->themeIndex, repeating->momentID)) {
                    repeating = Slot{definition.label, packID, minutes, i, id};
                }
                continue;
            }

            const auto opening = openingHour(e, bedtime);
            if (!opening) {
                continue;
            }
            const std::string period = e.once.value_or("day");
            if (Scheduler::firedInPeriod(id, e, period, s, state, bedtime, calendar)) {
                continue;
            }

            if (!verdict.contextHolds()) {
                // Weekday values 1 and 7 count as the weekend; a days rule that excludes today
                // cannot open later today.
                const bool weekend = s.weekday == 1 || s.weekday == 7;
                if ((e.days == "weekdays" && weekend) || (e.days == "weekends" && !weekend)) {
                    continue;
                }
                const auto at = Scheduler::timeOfDay(now, *opening, calendar);
                // The opening must lie strictly after now, and its context must also hold at that
                // instant.
                if (!at || !(*at > now)) {
                    continue;
                }
                if (!evaluate(e, Snapshot::at(*at, calendar), bedtime).contextHolds()) {
                    continue;
                }
                // The earliest opening wins, with ties going to the smaller moment id; theme order
                // is not compared.
                if (!later || std::tie(at->sinceReference, id) < std::tie(later->key, later->momentID)) {
                    later = Slot{definition.label, packID, at->sinceReference, i, id};
                }
                continue;
            }

            const double w = Scheduler::minutesToWindowEnd(e, s, bedtime);
            // A non-finite distance to the window end gives no closing time to show, so the moment
            // is skipped.
            if (!std::isfinite(w)) {
                continue;
            }
            // The closing instant is rounded to a whole minute: 100 s plus 1.5 minutes gives 190
            // s, which is 3.17 minutes, rounded to 3, so 180 s.
            const double until = std::round(now.adding(w * 60.0).sinceReference / 60.0) * 60.0;
            if (!open || std::tie(until, id) < std::tie(open->key, open->momentID)) {
                open = Slot{definition.label, packID, until, i, id};
            }
        }
    }

    if (open) {
        return {UpNext::OpenNow{open->label, open->packID, Date{open->key}}};
    }
    if (later) {
        return {UpNext::Later{later->label, later->packID, Date{later->key}}};
    }
    if (repeating) {
        // If the interval cannot be represented as an integer, a positive value saturates to the
        // int64 maximum, and NaN or a negative value gives 0.
        const auto every = roundedToInt(repeating->key);
        return {UpNext::Repeating{
            repeating->label, repeating->packID,
            every.value_or(repeating->key > 0 ? std::numeric_limits<std::int64_t>::max() : 0)}};
    }
    return {};
}

} // namespace wrenlings
