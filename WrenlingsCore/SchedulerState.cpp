/*
 * Converts the scheduler's saved state to and from JSON. fromJson reads the top-level object field
 * by field and gives each nested object to the Snooze, PendingReturn, ActivityLedger or FireLog
 * decoder, with its key as the path. Missing optional keys get defaults: empty strings and maps,
 * zero counters, and false for reoffered. toJson always writes the counters, day key and maps. It
 * writes optional dates, the snooze, wasPluggedIn, helloDayKey and the pending return only when
 * they are set, so a value that was unset comes back as a missing key.
 */
#include "WrenlingsCore/SchedulerState.h"

namespace wrenlings {

json::Result<SchedulerState::Snooze> SchedulerState::Snooze::fromJson(const json::Value& value,
                                                                      std::string path) {
    json::Object object;
    WRENLINGS_TRY(object, json::Object::of(value, std::move(path)));
    Snooze snooze;
    WRENLINGS_TRY(snooze.packID, object.reqString("packID"));
    WRENLINGS_TRY(snooze.momentID, object.reqString("momentID"));
    WRENLINGS_TRY(snooze.at, object.reqDate("at"));
    // Saved data may lack reoffered, and a missing flag reads as false; toJson below always writes
    // it.
    std::optional<bool> reoffered;
    WRENLINGS_TRY(reoffered, object.optBool("reoffered"));
    snooze.reoffered = reoffered.value_or(false);
    return snooze;
}

json::Value SchedulerState::Snooze::toJson() const {
    // Dates are written as their sinceReference number, not as text.
    return {{"packID", packID}, {"momentID", momentID}, {"at", at.sinceReference}, {"reoffered", reoffered}};
}

json::Result<SchedulerState::PendingReturn> SchedulerState::PendingReturn::fromJson(const json::Value& value,
                                                                                    std::string path) {
    json::Object object;
    WRENLINGS_TRY(object, json::Object::of(value, std::move(path)));
    PendingReturn pending;
    WRENLINGS_TRY(pending.minutesAway, object.reqNumber("minutesAway"));
    WRENLINGS_TRY(pending.at, object.reqDate("at"));
    return pending;
}

json::Value SchedulerState::PendingReturn::toJson() const {
    return {{"minutesAway", minutesAway}, {"at", at.sinceReference}};
}

json::Result<SchedulerState> SchedulerState::fromJson(const json::Value& value) {
    json::Object object;
    WRENLINGS_TRY(object, json::Object::of(value));
    SchedulerState state;
    // When these keys are absent, activity and fires keep their default-constructed values rather
    // than causing an error.
    if (const json::Value* activity = object.find("activity"))
        WRENLINGS_TRY(state.activity, ActivityLedger::fromJson(*activity, "activity"));
    if (const json::Value* fires = object.find("fires"))
        WRENLINGS_TRY(state.fires, FireLog::fromJson(*fires, "fires"));
    WRENLINGS_TRY(state.lastVisitAt, object.optDate("lastVisitAt"));
    WRENLINGS_TRY(state.lastShownAt, object.optDate("lastShownAt"));
    WRENLINGS_TRY(state.lastRepeatingAt, object.optDate("lastRepeatingAt"));
    std::optional<std::string> text;
    WRENLINGS_TRY(text, object.optString("visitsDayKey"));
    // A missing visitsDayKey becomes the empty string, and a missing visitsToday becomes 0.
    state.visitsDayKey = text.value_or("");
    std::optional<std::int64_t> number;
    WRENLINGS_TRY(number, object.optInt("visitsToday"));
    state.visitsToday = number.value_or(0);
    std::optional<std::map<std::string, std::int64_t>> repeats;
    WRENLINGS_TRY(repeats, object.optIntMap("repeatsToday"));
    state.repeatsToday = std::move(repeats).value_or(std::map<std::string, std::int64_t>{});
    // The number and dates variables are reused below for dischargeCycle and seenMeetingKeys; each
    // is reassigned before it is read again.
    std::optional<std::map<std::string, Date>> dates;
    WRENLINGS_TRY(dates, object.optDateMap("lineHistory"));
    state.lineHistory = std::move(dates).value_or(std::map<std::string, Date>{});
    // Snooze and pendingReturn are set only when their key exists, so state saved without them
    // decodes with both absent.
    if (const json::Value* snooze = object.find("snooze")) {
        Snooze decoded;
        WRENLINGS_TRY(decoded, Snooze::fromJson(*snooze, "snooze"));
        state.snooze = std::move(decoded);
    }
    WRENLINGS_TRY(number, object.optInt("dischargeCycle"));
    state.dischargeCycle = number.value_or(0);
    WRENLINGS_TRY(state.wasPluggedIn, object.optBool("wasPluggedIn"));
    WRENLINGS_TRY(state.pausedUntil, object.optDate("pausedUntil"));
    WRENLINGS_TRY(state.focusUntil, object.optDate("focusUntil"));
    WRENLINGS_TRY(dates, object.optDateMap("seenMeetingKeys"));
    state.seenMeetingKeys = std::move(dates).value_or(std::map<std::string, Date>{});
    WRENLINGS_TRY(state.helloDayKey, object.optString("helloDayKey"));
    if (const json::Value* pending = object.find("pendingReturn")) {
        PendingReturn decoded;
        WRENLINGS_TRY(decoded, PendingReturn::fromJson(*pending, "pendingReturn"));
        state.pendingReturn = decoded;
    }
    return state;
}

json::Value SchedulerState::toJson() const {
    json::Value out = {
        {"activity", activity.toJson()},    {"fires", fires.toJson()},
        {"visitsDayKey", visitsDayKey},     {"visitsToday", visitsToday},
        {"repeatsToday", repeatsToday},     {"lineHistory", json::fromDateMap(lineHistory)},
        {"dischargeCycle", dischargeCycle}, {"seenMeetingKeys", json::fromDateMap(seenMeetingKeys)}};
    // An empty repeatsToday is replaced with an explicit empty JSON object, so the key holds an
    // object whatever an empty std::map would convert to.
    if (repeatsToday.empty())
        out["repeatsToday"] = json::Value::object();
    // Writes a date under its key only when it is set; an absent date leaves no key behind, and
    // optDate reads that back as absent.
    const auto putDate = [&out](const char* key, const std::optional<Date>& date) {
        if (date)
            out[key] = date->sinceReference;
    };
    putDate("lastVisitAt", lastVisitAt);
    putDate("lastShownAt", lastShownAt);
    putDate("lastRepeatingAt", lastRepeatingAt);
    if (snooze)
        out["snooze"] = snooze->toJson();
    // Written only when known, so false and unknown stay distinct after saving and loading.
    if (wasPluggedIn)
        out["wasPluggedIn"] = *wasPluggedIn;
    putDate("pausedUntil", pausedUntil);
    putDate("focusUntil", focusUntil);
    if (helloDayKey)
        out["helloDayKey"] = *helloDayKey;
    if (pendingReturn)
        out["pendingReturn"] = pendingReturn->toJson();
    return out;
}

} // namespace wrenlings
