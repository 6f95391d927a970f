#pragma once

#include <date/tz.h>

#include <memory>
#include <string>
#include <string_view>

namespace wrenlings {

// The rules of one time zone, whatever they were read from: a zone of the database by name, the bytes of
// a zone file (as the C library reads /etc/localtime or a path in TZ), or a rule written in TZ itself.
// Immutable; shared between threads.
class TimeZone {
  public:
    virtual ~TimeZone() = default;

    // How the system calls the zone: its name in the database, else the text it was read from.
    virtual std::string name() const = 0;
    // The offset in force at `when` and the span over which it holds.
    virtual date::sys_info info(date::sys_seconds when) const = 0;
    // A wall time: unique, repeated (both spans) or skipped (the spans before and after the gap).
    virtual date::local_info info(date::local_seconds wall) const;

    // Same name and same rules: a zone read again from a file that did not change.
    bool sameAs(const TimeZone& other) const;

    // Where the system keeps its zone files.
    static constexpr std::string_view databaseFolder = "/usr/share/zoneinfo";

    // A zone of the database, read from its file once; null when there is none. One object per zone, so
    // pointers compare.
    static std::shared_ptr<const TimeZone> named(std::string_view name);
    // The zone in the bytes of a zone file ("TZif"); null when they are not one.
    static std::shared_ptr<const TimeZone> fromFile(std::string_view bytes, std::string name);
    static const std::shared_ptr<const TimeZone>& utc();

    // Whether the bytes start as every zone file does.
    static bool isZoneFile(std::string_view bytes) { return bytes.starts_with("TZif"); }

  protected:
    // What the rules are made of (the file's bytes, the rule's text): equal identities give equal times.
    virtual std::string identity() const = 0;
};

} // namespace wrenlings
