#pragma once

#include "WrenlingsCore/Date.h"
#include "WrenlingsCore/Json.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace wrenlings {

class Calendar;

// The last firing of each moment id, whichever character showed it.
class FireLog {
  public:
    struct Fire {
        Date at = Date::distantPast();
        double activeTotal = 0;
        std::int64_t stretchID = -1;
        std::int64_t dischargeCycle = -1;
        std::string dayKey;
        std::string weekKey;

        friend bool operator==(const Fire&, const Fire&) = default;

        static json::Result<Fire> fromJson(const json::Value& value, std::string path = {});
        json::Value toJson() const;
    };

    FireLog() = default;

    void markFired(std::string_view momentID, Date at, double activeTotal, std::int64_t stretchID,
                   std::int64_t dischargeCycle, const Calendar& calendar);
    // `once` is "day", "week" or "discharge"; anything else is never fired.
    bool firedThisPeriod(std::string_view momentID, std::string_view once, Date now,
                         std::int64_t dischargeCycle, const Calendar& calendar) const;
    double activeSinceLastFire(std::string_view momentID, double activeTotal) const;
    bool firedInStretch(std::string_view momentID, std::int64_t stretchID) const;
    std::optional<Date> lastFired(std::string_view momentID) const;

    // "%04d-W%02d": ISO week-numbering year and week of the date, in the calendar's time zone.
    static std::string weekKey(Date date, const Calendar& calendar);

    friend bool operator==(const FireLog&, const FireLog&) = default;

    // The object {"fires": {momentID: fire, ...}}.
    static json::Result<FireLog> fromJson(const json::Value& value, std::string path = "fires");
    json::Value toJson() const;

  private:
    std::map<std::string, Fire, std::less<>> fires_;
};

} // namespace wrenlings
