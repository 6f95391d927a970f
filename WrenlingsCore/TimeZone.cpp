#include "WrenlingsCore/TimeZone.h"

#include "WrenlingsCore/AtomicFile.h"
#include "WrenlingsCore/PosixTimeZone.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <iterator>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace wrenlings {

namespace {

using std::chrono::seconds;

// Spans reaching this far are open-ended: there is nothing before or after them to look at.
constexpr std::int64_t farSeconds = 500'000'000'000;

bool bounded(date::sys_seconds t) {
    const auto s = t.time_since_epoch().count();
    return s > -farSeconds && s < farSeconds;
}

date::sys_seconds beginningOfTime() {
    return date::sys_days{date::year::min() / date::January / 1};
}
date::sys_seconds endOfTime() {
    return date::sys_days{date::year::max() / date::December / date::last};
}

// A zone of the database, as date reads it.
class DatabaseZone final : public TimeZone {
  public:
    explicit DatabaseZone(const date::time_zone* zone) : zone_(zone) {}
    std::string name() const override { return std::string(zone_->name()); }
    date::sys_info info(date::sys_seconds when) const override { return zone_->get_info(when); }
    date::local_info info(date::local_seconds wall) const override { return zone_->get_info(wall); }

  protected:
    std::string identity() const override { return "database:" + name(); }

  private:
    const date::time_zone* zone_;
};

// The bytes of a zone file: its transitions, the local time types they switch to, and the rule of its
// last line for the instants after the last transition.
class FileZone final : public TimeZone {
  public:
    struct Type {
        std::int64_t offset = 0;
        bool daylight = false;
        std::string abbreviation;
    };

    static std::shared_ptr<const FileZone> read(std::string_view bytes, std::string name);

    std::string name() const override { return name_; }
    date::sys_info info(date::sys_seconds when) const override;

  protected:
    std::string identity() const override { return "file:" + bytes_; }

  private:
    date::sys_info span(std::size_t type, date::sys_seconds begin, date::sys_seconds end) const;
    // The span before the leap seconds are counted.
    date::sys_info spanAt(date::sys_seconds when) const;

    std::string name_, bytes_;
    std::vector<std::int64_t> times_;
    std::vector<std::uint8_t> typeOf_;
    std::vector<Type> types_;
    // Each leap second's instant and the seconds counted since the first, taken off the offset from then
    // on.
    std::vector<std::pair<std::int64_t, std::int64_t>> leaps_;
    std::optional<PosixTimeZone> rule_;
};

std::uint32_t bigEndian32(std::string_view b, std::size_t at) {
    return std::uint32_t(std::uint8_t(b[at])) << 24 | std::uint32_t(std::uint8_t(b[at + 1])) << 16 |
           std::uint32_t(std::uint8_t(b[at + 2])) << 8 | std::uint32_t(std::uint8_t(b[at + 3]));
}

std::int64_t bigEndian64(std::string_view b, std::size_t at) {
    return std::int64_t(std::uint64_t(bigEndian32(b, at)) << 32 | bigEndian32(b, at + 4));
}

std::shared_ptr<const FileZone> FileZone::read(std::string_view bytes, std::string name) {
    constexpr std::size_t header = 44;
    struct Counts {
        std::size_t utLocal, standardWall, leaps, times, types, characters;
    };
    const auto countsAt = [&](std::size_t at) -> std::optional<Counts> {
        if (bytes.size() < at + header || bytes.substr(at, 4) != "TZif")
            return std::nullopt;
        return Counts{bigEndian32(bytes, at + 20), bigEndian32(bytes, at + 24), bigEndian32(bytes, at + 28),
                      bigEndian32(bytes, at + 32), bigEndian32(bytes, at + 36), bigEndian32(bytes, at + 40)};
    };
    const auto blockSize = [](const Counts& c, std::size_t timeSize) {
        return c.times * timeSize + c.times + c.types * 6 + c.characters + c.leaps * (timeSize + 4) +
               c.standardWall + c.utLocal;
    };
    auto counts = countsAt(0);
    // Counts so large cannot be a zone file; they are refused before any arithmetic on them.
    constexpr std::size_t most = 1u << 20;
    const auto sane = [&](const Counts& c) {
        return c.times < most && c.types >= 1 && c.types < most && c.characters < most && c.leaps < most &&
               c.standardWall <= c.types && c.utLocal <= c.types;
    };
    if (!counts || !sane(*counts))
        return nullptr;
    std::size_t at = header;
    std::size_t timeSize = 4;
    // Version 2 and later repeat the data with 64-bit times, then end with the rule line.
    if (bytes[4] >= '2') {
        const std::size_t second = header + blockSize(*counts, 4);
        counts = countsAt(second);
        if (!counts || !sane(*counts))
            return nullptr;
        at = second + header;
        timeSize = 8;
    }
    const Counts c = *counts;
    if (bytes.size() < at + blockSize(c, timeSize))
        return nullptr;
    auto zone = std::make_shared<FileZone>();
    zone->bytes_ = bytes;
    for (std::size_t i = 0; i < c.times; ++i)
        zone->times_.push_back(timeSize == 8 ? bigEndian64(bytes, at + i * 8)
                                             : std::int64_t(std::int32_t(bigEndian32(bytes, at + i * 4))));
    at += c.times * timeSize;
    for (std::size_t i = 0; i < c.times; ++i) {
        const auto type = std::uint8_t(bytes[at + i]);
        if (type >= c.types)
            return nullptr;
        zone->typeOf_.push_back(type);
    }
    at += c.times;
    const auto characters = bytes.substr(at + c.types * 6, c.characters);
    for (std::size_t i = 0; i < c.types; ++i) {
        const std::size_t t = at + i * 6;
        Type type;
        type.offset = std::int32_t(bigEndian32(bytes, t));
        const auto daylight = std::uint8_t(bytes[t + 4]);
        const auto index = std::uint8_t(bytes[t + 5]);
        // As the C library refuses them: a flag that is neither 0 nor 1, an abbreviation past the text.
        if (daylight > 1 || index > characters.size())
            return nullptr;
        type.daylight = daylight == 1;
        if (index < characters.size())
            type.abbreviation = std::string(characters.substr(index, characters.find('\0', index) - index));
        zone->types_.push_back(std::move(type));
    }
    if (!std::is_sorted(zone->times_.begin(), zone->times_.end()))
        return nullptr;
    at += c.types * 6 + c.characters;
    for (std::size_t i = 0; i < c.leaps; ++i, at += timeSize + 4) {
        const std::int64_t when =
            timeSize == 8 ? bigEndian64(bytes, at) : std::int64_t(std::int32_t(bigEndian32(bytes, at)));
        if (!zone->leaps_.empty() && when <= zone->leaps_.back().first)
            return nullptr;
        zone->leaps_.emplace_back(when, std::int32_t(bigEndian32(bytes, at + timeSize)));
    }
    at += c.standardWall + c.utLocal;
    // From version 2 on the rule line follows, between newlines; the C library refuses a file that has
    // no room for them.
    if (timeSize == 8 && bytes.size() - at < 2)
        return nullptr;
    if (timeSize == 8 && bytes[at] == '\n') {
        const auto end = bytes.find('\n', at + 1);
        if (end != std::string_view::npos && end > at + 1)
            zone->rule_ = PosixTimeZone::parse(bytes.substr(at + 1, end - at - 1));
    }
    // A file of no known name goes by its rule, as TZ would write it.
    zone->name_ = !name.empty() ? std::move(name)
                  : zone->rule_ ? zone->rule_->name()
                                : zone->types_[0].abbreviation;
    return zone;
}

date::sys_info FileZone::span(std::size_t type, date::sys_seconds begin, date::sys_seconds end) const {
    const Type& t = types_[type];
    date::sys_info info;
    info.begin = begin;
    info.end = end;
    info.offset = seconds{t.offset};
    info.save = t.daylight ? std::chrono::minutes{60} : std::chrono::minutes{0};
    info.abbrev = t.abbreviation;
    return info;
}

date::sys_info FileZone::info(date::sys_seconds when) const {
    auto info = spanAt(when);
    const auto t = when.time_since_epoch().count();
    const auto at = [](std::int64_t s) { return date::sys_seconds{seconds{s}}; };
    // The leap seconds counted by `when` make the wall clock that much slower; the span ends where the
    // count changes.
    const auto next = std::upper_bound(leaps_.begin(), leaps_.end(),
                                       std::pair{t, std::numeric_limits<std::int64_t>::max()});
    if (next != leaps_.end())
        info.end = std::min(info.end, at(next->first));
    if (next != leaps_.begin()) {
        info.begin = std::max(info.begin, at(std::prev(next)->first));
        info.offset -= seconds{std::prev(next)->second};
    }
    return info;
}

date::sys_info FileZone::spanAt(date::sys_seconds when) const {
    const auto t = when.time_since_epoch().count();
    const auto at = [](std::int64_t s) { return date::sys_seconds{seconds{s}}; };
    if (times_.empty() && rule_)
        return rule_->info(when);
    if (times_.empty() || t < times_.front()) {
        // Before the first transition: the first type that is not daylight saving, as the C library
        // takes it.
        std::size_t type = 0;
        while (type < types_.size() && types_[type].daylight)
            ++type;
        return span(type == types_.size() ? 0 : type, beginningOfTime(),
                    times_.empty() ? endOfTime() : at(times_.front()));
    }
    if (t >= times_.back() && rule_) {
        auto info = rule_->info(when);
        info.begin = std::max(info.begin, at(times_.back()));
        return info;
    }
    const auto next = std::upper_bound(times_.begin(), times_.end(), t);
    const auto index = std::size_t(next - times_.begin()) - 1;
    date::sys_seconds end = endOfTime();
    if (next != times_.end())
        end = at(*next);
    else if (rule_)
        end = rule_->info(at(times_.back())).end;
    return span(typeOf_[index], at(times_[index]), end);
}

} // namespace

date::local_info TimeZone::info(date::local_seconds wall) const {
    // The span the wall time falls in when read as UTC, and its neighbours: offsets are mostly far
    // smaller than the spans between changes, so the answer is among them.
    const date::sys_seconds guess{wall.time_since_epoch()};
    std::vector<date::sys_info> spans;
    const auto middle = info(guess);
    if (bounded(middle.begin))
        spans.push_back(info(middle.begin - seconds{1}));
    spans.push_back(middle);
    if (bounded(middle.end))
        spans.push_back(info(middle.end));
    const auto instantOf = [&](const date::sys_info& span) {
        return date::sys_seconds{wall.time_since_epoch() - span.offset};
    };
    const auto holds = [&](const date::sys_info& span) {
        return span.begin <= instantOf(span) && instantOf(span) < span.end;
    };
    // Where an offset is not (a zone file may say a year), the wall time read with it lies beyond the
    // spans at hand: the spans there are taken too, until each offset seen leads among them.
    for (int round = 0; round < 8; ++round) {
        const std::size_t seen = spans.size();
        for (std::size_t i = 0; i < seen; ++i) {
            const auto instant = instantOf(spans[i]);
            if (std::none_of(spans.begin(), spans.end(), [&](const date::sys_info& span) {
                    return span.begin <= instant && instant < span.end;
                }))
                spans.push_back(info(instant));
        }
        if (spans.size() == seen)
            break;
        std::sort(spans.begin(), spans.end(),
                  [](const date::sys_info& a, const date::sys_info& b) { return a.begin < b.begin; });
    }
    date::local_info result{};
    std::vector<date::sys_info> matches;
    for (const auto& span : spans)
        if (holds(span))
            matches.push_back(span);
    if (matches.size() == 1) {
        result.result = date::local_info::unique;
        result.first = matches[0];
        return result;
    }
    if (matches.size() >= 2) {
        result.result = date::local_info::ambiguous;
        result.first = matches[0];
        result.second = matches[1];
        return result;
    }
    // Skipped: the gap lies where the wall time is past the end of one span and before the next begins.
    result.result = date::local_info::nonexistent;
    for (std::size_t i = 0; i + 1 < spans.size(); ++i) {
        if (wall.time_since_epoch() - spans[i].offset >= spans[i].end.time_since_epoch() &&
            wall.time_since_epoch() - spans[i + 1].offset < spans[i + 1].begin.time_since_epoch()) {
            result.first = spans[i];
            result.second = spans[i + 1];
            return result;
        }
    }
    result.first = result.second = middle;
    return result;
}

bool TimeZone::sameAs(const TimeZone& other) const {
    return name() == other.name() && identity() == other.identity();
}

std::shared_ptr<const TimeZone> TimeZone::named(std::string_view name) {
    if (name.empty())
        return nullptr;
    const date::time_zone* zone = nullptr;
    try {
        zone = date::locate_zone(name);
    } catch (const std::exception&) {
        return nullptr;
    }
    static std::mutex mutex;
    // Kept for the life of the process, as the database keeps its zones.
    static auto* zones = new std::map<const date::time_zone*, std::shared_ptr<const TimeZone>>();
    std::lock_guard lock(mutex);
    auto& entry = (*zones)[zone];
    if (!entry) {
        // The zone's file read as the C library reads it: date stops the changes of daylight saving
        // where the file's transitions end (2037), the file's rule line goes on.
        const std::string zoneName(zone->name());
        if (const auto bytes = AtomicFile::read(std::filesystem::path(databaseFolder) / zoneName, 1u << 20))
            entry = fromFile(*bytes, zoneName);
        if (!entry)
            entry = std::make_shared<DatabaseZone>(zone);
    }
    return entry;
}

std::shared_ptr<const TimeZone> TimeZone::fromFile(std::string_view bytes, std::string name) {
    if (!isZoneFile(bytes))
        return nullptr;
    return FileZone::read(bytes, std::move(name));
}

const std::shared_ptr<const TimeZone>& TimeZone::utc() {
    static const auto* zone = new std::shared_ptr<const TimeZone>([] {
        if (auto found = named("Etc/UTC"))
            return found;
        if (auto found = named("UTC"))
            return found;
        return std::shared_ptr<const TimeZone>(
            std::make_shared<PosixTimeZone>(*PosixTimeZone::parse("UTC0")));
    }());
    return *zone;
}

} // namespace wrenlings
