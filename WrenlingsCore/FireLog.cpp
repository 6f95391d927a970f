/*
 * Keeps one record per moment id of its latest firing and answers the scheduler's repeat questions
 * from it. markFired overwrites any earlier record and stores the day and week keys the calendar
 * gives at that moment, so later checks compare stored strings against keys computed for the
 * current time. firedThisPeriod, activeSinceLastFire and firedInStretch each read only that one
 * record; a moment never fired reads as not fired and as active for the whole total. The log
 * round-trips through JSON as an object keyed by moment id.
 */
#include "WrenlingsCore/FireLog.h"

#include "WrenlingsCore/ActivityLedger.h"
#include "WrenlingsCore/Calendar.h"

namespace wrenlings {

void FireLog::markFired(std::string_view momentID, Date at, double activeTotal, std::int64_t stretchID,
                        std::int64_t dischargeCycle, const Calendar& calendar) {
    fires_.insert_or_assign(std::string(momentID), Fire{at, activeTotal, stretchID, dischargeCycle,
                                                        calendar.dayKey(at), weekKey(at, calendar)});
}

bool FireLog::firedThisPeriod(std::string_view momentID, std::string_view once, Date now,
                              std::int64_t dischargeCycle, const Calendar& calendar) const {
    const auto it = fires_.find(momentID);
    if (it == fires_.end())
        return false;
    const Fire& fire = it->second;
    const std::string today = calendar.dayKey(now);
    // A fire dated one or two days ahead: the clock went back or the zone changed since.
    bool liesAhead = false;
    // Keys are compared as strings; only a stored day after today is checked, and a gap of three
    // or more days is not treated as ahead.
    if (today < fire.dayKey) {
        const auto ahead = ActivityLedger::days(today, fire.dayKey);
        liesAhead = ahead && *ahead < 3;
    }
    if (once == "day")
        return fire.dayKey == today || liesAhead;
    if (once == "week") {
        const std::string thisWeek = weekKey(now, calendar);
        // A later stored week counts only when the stored day is also within the two-day
        // tolerance.
        return fire.weekKey == thisWeek || (thisWeek < fire.weekKey && liesAhead);
    }
    if (once == "discharge")
        return fire.dischargeCycle == dischargeCycle;
    return false;
}

double FireLog::activeSinceLastFire(std::string_view momentID, double activeTotal) const {
    const auto it = fires_.find(momentID);
    if (it == fires_.end())
        return activeTotal;
    // A total of 500 with the fire recorded at 320 gives 180; a total below the stored one gives
    // 0.
    const double since = activeTotal - it->second.activeTotal;
    return since >= 0 ? since : 0; // also 0 for NaN
}

bool FireLog::firedInStretch(std::string_view momentID, std::int64_t stretchID) const {
    const auto it = fires_.find(momentID);
    // Stretch ids default to -1, so a record read without one matches only a stretch id of -1.
    return it != fires_.end() && it->second.stretchID == stretchID;
}

std::optional<Date> FireLog::lastFired(std::string_view momentID) const {
    const auto it = fires_.find(momentID);
    if (it == fires_.end())
        return std::nullopt;
    return it->second.at;
}

std::string FireLog::weekKey(Date date, const Calendar& calendar) {
    return calendar.weekKey(date);
}

json::Result<FireLog::Fire> FireLog::Fire::fromJson(const json::Value& value, std::string path) {
    json::Object object;
    WRENLINGS_TRY(object, json::Object::of(value, std::move(path)));
    Fire fire;
    std::optional<Date> at;
    WRENLINGS_TRY(at, object.optDate("at"));
    // A key that is absent or null takes the same default as a fresh Fire, so a partial record
    // still loads; a key of the wrong type is an error.
    fire.at = at.value_or(Date::distantPast());
    std::optional<double> total;
    WRENLINGS_TRY(total, object.optNumber("activeTotal"));
    fire.activeTotal = total.value_or(0);
    std::optional<std::int64_t> number;
    WRENLINGS_TRY(number, object.optInt("stretchID"));
    fire.stretchID = number.value_or(-1);
    WRENLINGS_TRY(number, object.optInt("dischargeCycle"));
    fire.dischargeCycle = number.value_or(-1);
    std::optional<std::string> key;
    WRENLINGS_TRY(key, object.optString("dayKey"));
    fire.dayKey = key.value_or("");
    WRENLINGS_TRY(key, object.optString("weekKey"));
    fire.weekKey = key.value_or("");
    return fire;
}

json::Value FireLog::Fire::toJson() const {
    // at is written as raw seconds since the reference date, which optDate reads back to an equal
    // Date.
    return {{"at", at.sinceReference},          {"activeTotal", activeTotal}, {"stretchID", stretchID},
            {"dischargeCycle", dischargeCycle}, {"dayKey", dayKey},           {"weekKey", weekKey}};
}

json::Result<FireLog> FireLog::fromJson(const json::Value& value, std::string path) {
    json::Object object;
    WRENLINGS_TRY(object, json::Object::of(value, std::move(path)));
    FireLog log;
    std::optional<json::Object> fires;
    WRENLINGS_TRY(fires, object.optObject("fires"));
    if (fires) {
        for (const auto& [moment, entry] : fires->value().items()) {
            Fire fire;
            // Each entry is decoded under its own path, fires.<moment id>, so an error names the
            // moment.
            WRENLINGS_TRY(fire, Fire::fromJson(entry, fires->pathOf(moment)));
            log.fires_.emplace(moment, std::move(fire));
        }
    }
    return log;
}

json::Value FireLog::toJson() const {
    json::Value entries = json::Value::object();
    for (const auto& [moment, fire] : fires_)
        entries[moment] = fire.toJson();
    return {{"fires", std::move(entries)}};
}

} // namespace wrenlings
