/*
 * Converts quiet signals to and from JSON, and builds the time-derived part of a Snapshot from a
 * calendar, leaving every other field at its default.
 */
#include "WrenlingsCore/Snapshot.h"

#include "WrenlingsCore/Calendar.h"

namespace wrenlings {

json::Result<QuietSignals> QuietSignals::fromJson(const json::Value& value, std::string path) {
    json::Object object;
    WRENLINGS_TRY(object, json::Object::of(value, std::move(path)));
    QuietSignals signals;
    // A missing or non-bool key fails the whole record.
    WRENLINGS_TRY(signals.micInUse, object.reqBool("micInUse"));
    WRENLINGS_TRY(signals.cameraInUse, object.reqBool("cameraInUse"));
    WRENLINGS_TRY(signals.fullscreen, object.reqBool("fullscreen"));
    return signals;
}

json::Value QuietSignals::toJson() const {
    return {{"micInUse", micInUse}, {"cameraInUse", cameraInUse}, {"fullscreen", fullscreen}};
}

Snapshot Snapshot::at(Date date, const Calendar& calendar) {
    const DateComponents c = calendar.components(date);
    Snapshot snapshot;
    snapshot.now = date;
    // Summed in this order so that boundary hours compare exactly as the rules expect.
    snapshot.hour = double(c.hour) + double(c.minute) / 60.0 + double(c.second) / 3600.0;
    // A weekday of 0 from the calendar becomes 1, the field's default; other values pass through
    // unchanged.
    snapshot.weekday = c.weekday == 0 ? 1 : int(c.weekday);
    return snapshot;
}

} // namespace wrenlings
