#pragma once

#include "WrenlingsCore/Date.h"
#include "WrenlingsCore/Json.h"

#include <optional>
#include <string>

namespace wrenlings {

class Calendar;

// What the machine says about calls and full-screen apps at one reading.
struct QuietSignals {
    bool micInUse = false;
    bool cameraInUse = false;
    bool fullscreen = false;

    friend bool operator==(const QuietSignals&, const QuietSignals&) = default;

    // All three keys are required; all three are written.
    static json::Result<QuietSignals> fromJson(const json::Value& value, std::string path = "quiet");
    json::Value toJson() const;
};

// The next calendar event the probes know of.
struct Meeting {
    std::string key;
    double startsInMinutes = 0;

    friend bool operator==(const Meeting&, const Meeting&) = default;
};

// One reading of the machine for one tick.
struct Snapshot {
    Date now;
    double hour = 0;
    int weekday = 1;
    std::optional<double> battery;
    bool pluggedIn = true;
    double uptimeDays = 0;
    double diskFreePercent = 100;
    double idleSeconds = 0;
    QuietSignals quiet;
    std::optional<Meeting> nextMeeting;
    double distractingMinutes = 0;

    // The time fields from the calendar and neutral values for everything only a probe can know.
    static Snapshot at(Date date, const Calendar& calendar);

    friend bool operator==(const Snapshot&, const Snapshot&) = default;
};

} // namespace wrenlings
