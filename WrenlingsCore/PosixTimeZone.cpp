#include "WrenlingsCore/PosixTimeZone.h"

#include <date/date.h>

#include <algorithm>

namespace wrenlings {

namespace {

using std::chrono::seconds;

bool isAlpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// A zone's abbreviation: three or more letters, or anything of letters, digits and signs in <...>.
bool readName(std::string_view& text, std::string& name) {
    std::size_t length = 0;
    while (length < text.size() && isAlpha(text[length]))
        ++length;
    if (length >= 3) {
        name = text.substr(0, length);
        text.remove_prefix(length);
        return true;
    }
    if (text.empty() || text.front() != '<')
        return false;
    length = 1;
    while (length < text.size() &&
           (isAlpha(text[length]) || isDigit(text[length]) || text[length] == '+' || text[length] == '-'))
        ++length;
    if (length >= text.size() || text[length] != '>' || length - 1 < 3)
        return false;
    name = text.substr(1, length - 1);
    text.remove_prefix(length + 1);
    return true;
}

bool readNumber(std::string_view& text, std::int64_t& value) {
    if (text.empty() || !isDigit(text.front()))
        return false;
    value = 0;
    while (!text.empty() && isDigit(text.front())) {
        // Beyond a few digits the number means nothing; it only must not overflow.
        value = std::min<std::int64_t>(value * 10 + (text.front() - '0'), 1'000'000);
        text.remove_prefix(1);
    }
    return true;
}

// hh[:mm[:ss]], each part capped as the C library caps it (`hourCap` for the hours).
bool readTime(std::string_view& text, std::int64_t hourCap, std::int64_t& value) {
    std::int64_t hours = 0, minutes = 0, secs = 0;
    if (!readNumber(text, hours))
        return false;
    if (text.size() > 1 && text.front() == ':' && isDigit(text[1])) {
        text.remove_prefix(1);
        readNumber(text, minutes);
        if (text.size() > 1 && text.front() == ':' && isDigit(text[1])) {
            text.remove_prefix(1);
            readNumber(text, secs);
        }
    }
    value = std::min(hours, hourCap) * 3600 + std::min<std::int64_t>(minutes, 59) * 60 +
            std::min<std::int64_t>(secs, 59);
    return true;
}

// An offset as TZ writes it, west of Greenwich unless it starts with '-'; returned east of Greenwich.
bool readOffset(std::string_view& text, std::int64_t& east) {
    bool west = true;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        west = text.front() == '+';
        text.remove_prefix(1);
    }
    std::int64_t value = 0;
    if (!readTime(text, 24, value))
        return false;
    east = west ? -value : value;
    return true;
}

date::sys_seconds beginningOfTime() {
    return date::sys_days{date::year::min() / date::January / 1};
}
date::sys_seconds endOfTime() {
    return date::sys_days{date::year::max() / date::December / date::last};
}

} // namespace

bool PosixTimeZone::readChange(std::string_view& text, Change& change) {
    std::int64_t n = 0;
    if (!text.empty() && text.front() == 'J') {
        text.remove_prefix(1);
        if (!readNumber(text, n) || n < 1 || n > 365)
            return false;
        change.kind = Change::Kind::julian;
        change.day = int(n);
    } else if (!text.empty() && isDigit(text.front())) {
        if (!readNumber(text, n) || n > 365)
            return false;
        change.kind = Change::Kind::zeroBased;
        change.day = int(n);
    } else if (!text.empty() && text.front() == 'M') {
        text.remove_prefix(1);
        std::int64_t month = 0, week = 0, day = 0;
        if (!readNumber(text, month) || text.empty() || text.front() != '.')
            return false;
        text.remove_prefix(1);
        if (!readNumber(text, week) || text.empty() || text.front() != '.')
            return false;
        text.remove_prefix(1);
        if (!readNumber(text, day) || month < 1 || month > 12 || week < 1 || week > 5 || day > 6)
            return false;
        change.kind = Change::Kind::monthWeekDay;
        change.month = int(month);
        change.week = int(week);
        change.day = int(day);
    } else {
        return false;
    }
    change.time = 7200;
    if (!text.empty() && text.front() == '/') {
        text.remove_prefix(1);
        // The time of a change may be negative or past 24:00 (a change on the evening before, or the
        // morning after, the named day).
        const bool negative = !text.empty() && text.front() == '-';
        if (negative || (!text.empty() && text.front() == '+'))
            text.remove_prefix(1);
        std::int64_t value = 0;
        if (!readTime(text, 167, value))
            return false;
        change.time = negative ? -value : value;
    }
    return true;
}

std::optional<PosixTimeZone> PosixTimeZone::parse(std::string_view text) {
    PosixTimeZone zone;
    zone.text_ = text;
    if (!readName(text, zone.standardName_) || !readOffset(text, zone.standardOffset_))
        return std::nullopt;
    zone.daylightOffset_ = zone.standardOffset_;
    // What follows the standard time and is not a daylight-saving name is ignored, as the C library
    // leaves it.
    if (text.empty() || !readName(text, zone.daylightName_))
        return zone;
    zone.daylight_ = true;
    zone.daylightOffset_ = zone.standardOffset_ + 3600;
    if (!text.empty() && text.front() != ',' && !readOffset(text, zone.daylightOffset_))
        return std::nullopt;
    if (text.empty() || text == ",") {
        zone.start_ = {Change::Kind::monthWeekDay, 3, 2, 0, 7200};
        zone.end_ = {Change::Kind::monthWeekDay, 11, 1, 0, 7200};
        return zone;
    }
    if (text.front() == ',')
        text.remove_prefix(1);
    if (!readChange(text, zone.start_))
        return std::nullopt;
    if (!text.empty() && text.front() == ',')
        text.remove_prefix(1);
    if (!readChange(text, zone.end_))
        return std::nullopt;
    return zone;
}

date::sys_seconds PosixTimeZone::changeIn(int year, const Change& change, std::int64_t offset) {
    const date::year y{year};
    date::sys_days day = date::sys_days{y / date::January / 1};
    switch (change.kind) {
    case Change::Kind::julian:
        day += date::days{change.day - 1 + (change.day >= 60 && y.is_leap() ? 1 : 0)};
        break;
    case Change::Kind::zeroBased:
        day += date::days{change.day};
        break;
    case Change::Kind::monthWeekDay: {
        const auto month = date::month{unsigned(change.month)};
        const date::sys_days first{y / month / 1};
        const unsigned length = unsigned(date::year_month_day_last{y / month / date::last}.day());
        unsigned dayOfMonth = (unsigned(change.day) + 7 - date::weekday{first}.c_encoding()) % 7;
        for (int week = 1; week < change.week && dayOfMonth + 7 < length; ++week)
            dayOfMonth += 7;
        day = first + date::days{dayOfMonth};
        break;
    }
    }
    return date::sys_seconds{day} + seconds{change.time - offset};
}

date::sys_info PosixTimeZone::span(date::sys_seconds begin, date::sys_seconds end, bool daylight) const {
    date::sys_info info;
    info.begin = begin;
    info.end = end;
    info.offset = seconds{daylight ? daylightOffset_ : standardOffset_};
    info.save =
        daylight ? std::chrono::minutes{std::max<std::int64_t>(1, (daylightOffset_ - standardOffset_) / 60)}
                 : std::chrono::minutes{0};
    info.abbrev = daylight ? daylightName_ : standardName_;
    return info;
}

date::sys_info PosixTimeZone::info(date::sys_seconds when) const {
    if (!daylight_)
        return span(beginningOfTime(), endOfTime(), false);
    // Each instant is judged by the changes of its own UTC year, as the C library judges it: a change
    // that a long change time pushes into a neighbouring year counts only in its own, and daylight
    // saving may then begin or end at the turn of a UTC year.
    struct Year {
        date::sys_seconds begins, ends, start, end;
        // Daylight saving across the new year (the southern hemisphere); none when both changes
        // coincide, as the C library takes them.
        bool daylight(date::sys_seconds t) const {
            return end < start ? t < end || start <= t : start <= t && t < end;
        }
        // Where its judgement turns last up to `t`, and first after it: at its changes inside the year.
        date::sys_seconds lastTurn(date::sys_seconds t) const {
            auto turn = begins;
            for (const auto change : {start, end})
                if (start != end && begins < change && change <= t)
                    turn = std::max(turn, change);
            return turn;
        }
        date::sys_seconds firstTurn(date::sys_seconds t) const {
            auto turn = ends;
            for (const auto change : {start, end})
                if (start != end && t < change && change < ends)
                    turn = std::min(turn, change);
            return turn;
        }
    };
    const auto yearOf = [&](int y) {
        return Year{date::sys_days{date::year{y} / 1 / 1}, date::sys_days{date::year{y + 1} / 1 / 1},
                    changeIn(y, start_, standardOffset_), changeIn(y, end_, daylightOffset_)};
    };
    const int y = int(date::year_month_day{date::floor<date::days>(when)}.year());
    const Year year = yearOf(y);
    const bool daylight = year.daylight(when);
    auto begin = year.lastTurn(when);
    if (begin == year.begins) {
        const Year before = yearOf(y - 1);
        if (before.daylight(begin - seconds{1}) == daylight)
            begin = before.lastTurn(begin - seconds{1});
    }
    auto end = year.firstTurn(when);
    if (end == year.ends) {
        const Year after = yearOf(y + 1);
        if (after.daylight(end) == daylight)
            end = after.firstTurn(end);
    }
    return span(begin, end, daylight);
}

} // namespace wrenlings
