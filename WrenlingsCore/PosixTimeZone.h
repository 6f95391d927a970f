#pragma once

#include "WrenlingsCore/TimeZone.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace wrenlings {

// A zone written as a rule, the way TZ may hold one and a zone file's last line does: a standard name and
// offset, and optionally a daylight-saving name, offset and the two changes of each year
// ("EST5EDT,M3.2.0,M11.1.0", "<-03>3", "UTC+12"). Read and evaluated as the C library does: offsets
// are west of Greenwich, a missing daylight offset is one hour ahead of standard time, a missing pair of
// changes is the United States' rule, each change at 02:00 local unless it says otherwise.
class PosixTimeZone final : public TimeZone {
  public:
    // Absent when the text is not such a rule.
    static std::optional<PosixTimeZone> parse(std::string_view text);

    std::string name() const override { return text_; }
    date::sys_info info(date::sys_seconds when) const override;
    using TimeZone::info;

    bool observesDaylightSaving() const { return daylight_; }

  protected:
    std::string identity() const override { return "rule:" + text_; }

  private:
    // One change of the year: day n of 1-365 never counting 29 February (Jn), day n of 0-365 (n), or
    // weekday d of week w (5 = last) of month m (Mm.w.d); at `time` seconds of local wall time.
    struct Change {
        enum class Kind { julian, zeroBased, monthWeekDay } kind = Kind::monthWeekDay;
        int month = 0, week = 0, day = 0;
        std::int64_t time = 7200;
    };
    static bool readChange(std::string_view& text, Change& change);
    // The instant of the change in `year`, its wall time read with `offset`.
    static date::sys_seconds changeIn(int year, const Change& change, std::int64_t offset);
    date::sys_info span(date::sys_seconds begin, date::sys_seconds end, bool daylight) const;

    std::string text_;
    std::string standardName_, daylightName_;
    std::int64_t standardOffset_ = 0, daylightOffset_ = 0; // seconds east of Greenwich
    bool daylight_ = false;
    Change start_, end_;
};

} // namespace wrenlings
