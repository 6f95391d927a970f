/*
 * Holds everything the scheduler remembers between ticks as plain fields that the caller owns and
 * passes to each tick, with JSON conversion for saving and loading. Snooze and PendingReturn are
 * nested records, and each one is either present or absent as a whole.
 */
#pragma once

#include "WrenlingsCore/ActivityLedger.h"
#include "WrenlingsCore/Date.h"
#include "WrenlingsCore/FireLog.h"
#include "WrenlingsCore/Json.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace wrenlings {

// Everything the scheduler remembers between ticks; saved as "state.json".
struct SchedulerState {
    struct Snooze {
        std::string packID;
        std::string momentID;
        Date at;
        // Defaults to false, and is also false when loaded data leaves it out.
        bool reoffered = false;

        friend bool operator==(const Snooze&, const Snooze&) = default;

        static json::Result<Snooze> fromJson(const json::Value& value, std::string path = "snooze");
        json::Value toJson() const;
    };

    struct PendingReturn {
        double minutesAway = 0;
        Date at;

        friend bool operator==(const PendingReturn&, const PendingReturn&) = default;

        static json::Result<PendingReturn> fromJson(const json::Value& value,
                                                    std::string path = "pendingReturn");
        json::Value toJson() const;
    };

    ActivityLedger activity;
    FireLog fires;
    std::optional<Date> lastVisitAt;
    std::optional<Date> lastShownAt;
    std::optional<Date> lastRepeatingAt;
    // visitsDayKey starts empty and visitsToday starts at zero; a load that lacks either key gives
    // the same values.
    std::string visitsDayKey;
    std::int64_t visitsToday = 0;
    std::map<std::string, std::int64_t> repeatsToday;
    std::map<std::string, Date> lineHistory; // "packID|text" -> when chosen
    std::optional<Snooze> snooze;
    std::int64_t dischargeCycle = 0;
    // Absent until a plug state is recorded, which keeps unknown apart from false.
    std::optional<bool> wasPluggedIn;
    std::optional<Date> pausedUntil;
    std::optional<Date> focusUntil;
    std::map<std::string, Date> seenMeetingKeys;
    std::optional<std::string> helloDayKey;
    std::optional<PendingReturn> pendingReturn;

    // Compares every field, including the nested records and all maps.
    friend bool operator==(const SchedulerState&, const SchedulerState&) = default;

    static json::Result<SchedulerState> fromJson(const json::Value& value);
    json::Value toJson() const;
};

} // namespace wrenlings
