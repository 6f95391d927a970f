#include "WrenlingsCore/Calendar.h"
#include "WrenlingsCore/LocalZone.h"

#include "support/CLibraryTime.h"
#include "support/TempDir.h"

#include <date/date.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

using namespace wrenlings;

namespace {

namespace fs = std::filesystem;
using wrenlings::testing::libcComponents;
using wrenlings::testing::TZ;

// An instant given as a UTC wall time.
Date utc(int y, unsigned m, unsigned d, int h = 0, int mi = 0, int s = 0) {
    const auto day = date::sys_days{date::year{y} / date::month{m} / date::day{d}};
    const auto unix = day.time_since_epoch() / std::chrono::seconds{1} + h * 3600 + mi * 60 + s;
    return Date::fromUnix(static_cast<double>(unix));
}

Calendar zone(const char* name) {
    auto calendar = Calendar::gregorian(name);
    EXPECT_TRUE(calendar.has_value()) << name;
    return calendar.value_or(Calendar::utc());
}

TEST(Calendar, IsoWeekKeys) {
    struct Case {
        Date at;
        const char* expected;
    } const cases[] = {
        {utc(2021, 1, 3, 12), "2020-W53"},   {utc(2021, 1, 4, 12), "2021-W01"},
        {utc(2024, 12, 30, 12), "2025-W01"}, {utc(2027, 1, 1, 12), "2026-W53"},
        {utc(2024, 12, 29, 20), "2024-W52"},
    };
    const auto calendar = Calendar::utc();
    for (const auto& c : cases)
        EXPECT_EQ(calendar.weekKey(c.at), c.expected);
    // Late on Sunday in UTC is already Monday, and the next ISO week, in Tokyo.
    EXPECT_EQ(zone("Asia/Tokyo").weekKey(utc(2024, 12, 29, 20)), "2025-W01");
}

TEST(Calendar, DayKeysFollowTheZone) {
    const auto kolkata = zone("Asia/Kolkata");
    EXPECT_EQ(kolkata.dayKey(utc(2024, 3, 5, 18, 0)), "2024-03-05");  // 23:30 local
    EXPECT_EQ(kolkata.dayKey(utc(2024, 3, 5, 18, 40)), "2024-03-06"); // 00:10 local
    EXPECT_EQ(Calendar::utc().dayKey(utc(2024, 3, 5, 18, 40)), "2024-03-05");
    EXPECT_EQ(zone("America/Los_Angeles").dayKey(utc(2024, 1, 1, 5)), "2023-12-31");
}

TEST(Calendar, ComponentsOfTheAcceptanceDay) {
    const auto kolkata = zone("Asia/Kolkata");
    const Date morning{814'158'000};
    EXPECT_EQ(morning.unixSeconds(), 1'792'465'200);
    EXPECT_EQ(kolkata.components(morning), (DateComponents{2026, 10, 20, 8, 30, 0, 3}));
    EXPECT_EQ(kolkata.components(Date{814'213'740}), (DateComponents{2026, 10, 20, 23, 59, 0, 3}));
    // Fractions of a second do not round up into the next second, before or after the epoch.
    EXPECT_EQ(Calendar::utc().components(utc(2021, 1, 3, 23, 59, 59).adding(0.999)),
              (DateComponents{2021, 1, 3, 23, 59, 59, 1}));
    EXPECT_EQ(Calendar::utc().components(Date::fromUnix(-0.5)),
              (DateComponents{1969, 12, 31, 23, 59, 59, 4}));
}

TEST(Calendar, UnplaceableDatesGiveZeroComponents) {
    const auto calendar = Calendar::utc();
    for (const double bad :
         {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
          -std::numeric_limits<double>::infinity(), 1e300}) {
        EXPECT_EQ(calendar.components(Date{bad}), DateComponents{});
        EXPECT_EQ(calendar.dayKey(Date{bad}), "0000-00-00");
        EXPECT_EQ(calendar.weekKey(Date{bad}), "0000-W00");
        EXPECT_EQ(calendar.settingTime(Date{bad}, 5, 0, 0), std::nullopt);
    }
    // The distant past is still a real (proleptic gregorian) date.
    EXPECT_EQ(calendar.dayKey(Date::distantPast()), "0000-12-30");
}

TEST(Calendar, SettingTimeOfDayAcrossDaylightSavingChanges) {
    struct Case {
        const char* zone;
        Date day;
        int hour, minute;
        Date expected;
    } const cases[] = {
        // Skipped: 02:30 does not exist, the transition (03:00 local) is the next time that does.
        {"Europe/Berlin", utc(2024, 3, 31, 10), 2, 30, utc(2024, 3, 31, 1, 0)},
        {"America/New_York", utc(2024, 3, 10, 15), 2, 30, utc(2024, 3, 10, 7, 0)},
        // Repeated: the first 02:30 (still summer time) wins.
        {"Europe/Berlin", utc(2024, 10, 27, 10), 2, 30, utc(2024, 10, 27, 0, 30)},
        {"America/New_York", utc(2024, 11, 3, 15), 1, 30, utc(2024, 11, 3, 5, 30)},
        // Ordinary days.
        {"Europe/Berlin", utc(2024, 7, 1, 10), 5, 0, utc(2024, 7, 1, 3, 0)},
        {"Asia/Kolkata", utc(2026, 10, 20, 0), 8, 30, Date{814'158'000}},
        // The local day of `day`, not its UTC day.
        {"Asia/Kolkata", utc(2024, 3, 5, 18, 40), 0, 0, utc(2024, 3, 5, 18, 30)},
    };
    for (const auto& c : cases) {
        const auto result = zone(c.zone).settingTime(c.day, c.hour, c.minute, 0);
        ASSERT_TRUE(result.has_value()) << c.zone;
        EXPECT_EQ(*result, c.expected) << c.zone << " " << c.hour << ":" << c.minute;
    }
    EXPECT_EQ(Calendar::utc().settingTime(utc(2024, 1, 1), 24, 0, 0), std::nullopt);
    EXPECT_EQ(Calendar::utc().settingTime(utc(2024, 1, 1), 0, 60, 0), std::nullopt);
    EXPECT_EQ(Calendar::utc().settingTime(utc(2024, 1, 1), -1, 0, 0), std::nullopt);
}

TEST(Calendar, StartOfDayWhenMidnightIsSkipped) {
    // Chile moves its clocks from 24:00 to 01:00.
    const auto santiago = zone("America/Santiago");
    EXPECT_EQ(santiago.startOfDay(utc(2024, 9, 8, 16)), utc(2024, 9, 8, 4));
    EXPECT_EQ(zone("Europe/Berlin").startOfDay(utc(2024, 3, 31, 10)), utc(2024, 3, 30, 23));
}

TEST(Calendar, AddingDaysKeepsTheWallTime) {
    const auto berlin = zone("Europe/Berlin");
    // 12:00 CET + 1 day is 12:00 CEST, 23 hours later.
    EXPECT_EQ(berlin.addingDays(utc(2024, 3, 30, 11), 1), utc(2024, 3, 31, 10));
    EXPECT_EQ(berlin.addingDays(utc(2024, 3, 31, 10), -1), utc(2024, 3, 30, 11));
    // A wall time that the next day skips moves forward by the gap.
    EXPECT_EQ(berlin.addingDays(utc(2024, 3, 30, 1, 30), 1), utc(2024, 3, 31, 1, 30));
    EXPECT_EQ(berlin.addingDays(utc(2024, 3, 30, 11).adding(0.25), 1), utc(2024, 3, 31, 10).adding(0.25));
}

TEST(Calendar, NextDateStrictlyAfter) {
    const auto berlin = zone("Europe/Berlin");
    EXPECT_EQ(berlin.nextDate(utc(2024, 3, 31, 2), 5, 0, 0), utc(2024, 3, 31, 3));
    EXPECT_EQ(berlin.nextDate(utc(2024, 3, 31, 3), 5, 0, 0), utc(2024, 4, 1, 3));
    EXPECT_EQ(berlin.nextDate(utc(2024, 3, 30, 22), 2, 30, 0), utc(2024, 3, 31, 1));
}

// Every form of TZ the C library reads gives the same local times through the current calendar: a zone's
// name, a path with or without the colon, a rule with or without daylight saving, and values that are
// none of these (UTC).
TEST(Calendar, CurrentReadsEveryFormOfTZAsTheCLibraryDoes) {
    const TZ tz;
    struct Case {
        const char* tz;
        const char* zoneName; // null where the name is not the point
    } const cases[] = {
        {"Asia/Kolkata", "Asia/Kolkata"},
        {":Europe/Berlin", "Europe/Berlin"},
        {"/usr/share/zoneinfo/America/New_York", "America/New_York"},
        {":/usr/share/zoneinfo/Australia/Lord_Howe", "Australia/Lord_Howe"},
        {"UTC+12", "UTC+12"},
        {"XYZ+12", "XYZ+12"},
        {":UTC-14", "UTC-14"},
        {"<-0330>3:30", nullptr},
        {"EST5EDT,M3.2.0,M11.1.0", nullptr},
        {"CET-1CEST,M3.5.0,M10.5.0/3", nullptr},
        {"AEST-10AEDT,M10.1.0,M4.1.0/3", nullptr},
        {"NZST-12NZDT-13,M9.5.0,M4.1.0/3", nullptr},
        {"<-03>3<-02>,M3.5.0/-2,M10.5.0/-1", nullptr},
        {"<+0330>-3:30<+0430>,J79/24,J263/24", nullptr},
        {"ABC+5DEF+4,80/2,300/1:30", nullptr},
        {"GMT0BST,M3.5.0/1,M10.5.0", nullptr},
        {"XYZ5ABC6,M4.1.0/26,M10.5.0/-3", nullptr},
        // Daylight saving all year, its end pushed past the turn of the UTC year; and changes that
        // coincide, which cancel out.
        {"EST5EDT,0/0,J365/25", nullptr},
        {"EST5EDT,J100/2,J100/3", nullptr},
        {"", "Etc/UTC"},
        {"Not/AZone", "Etc/UTC"},
        {"/nonexistent/zone", "Etc/UTC"},
        {"ab+3", "Etc/UTC"},
    };
    std::vector<std::int64_t> instants;
    const auto unixOf = [](int y, unsigned m, unsigned d) {
        return std::int64_t{date::sys_days{date::year{y} / date::month{m} / date::day{d}}.time_since_epoch() /
                            std::chrono::seconds{1}};
    };
    for (std::int64_t t = unixOf(1971, 1, 1); t < unixOf(2100, 1, 1); t += 3 * 86400 + 3660 + 7)
        instants.push_back(t);
    // Every quarter of an hour of two years, across each change.
    for (std::int64_t t = unixOf(2026, 1, 1); t < unixOf(2028, 1, 1); t += 900)
        instants.push_back(t);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tz);
        tz.set(c.tz);
        const Calendar calendar = Calendar::current();
        if (c.zoneName != nullptr) {
            EXPECT_EQ(calendar.zoneName(), c.zoneName);
        }
        int mismatches = 0;
        for (const auto t : instants) {
            const Date at = Date::fromUnix(static_cast<double>(t));
            const auto expected = libcComponents(t);
            if (calendar.components(at) != expected && ++mismatches <= 3)
                ADD_FAILURE() << "at " << t << " the C library says " << calendar.dayKey(at) << " vs "
                              << expected.year << "-" << expected.month << "-" << expected.day << " "
                              << expected.hour << ":" << expected.minute << ", calendar hour "
                              << calendar.components(at).hour;
            // A local wall time that exists maps back to its first instant.
            const auto c2 = calendar.components(at);
            const auto back = calendar.settingTime(at, int(c2.hour), int(c2.minute), int(c2.second));
            if ((!back || calendar.components(*back) != c2 || *back > at) && ++mismatches <= 3)
                ADD_FAILURE() << "wall time of " << t << " does not map back";
        }
        EXPECT_EQ(mismatches, 0);
    }
    // Daylight saving with no changes named takes the United States' rule, the C library's own default
    // (where a posixrules file is installed it copies that file's instants instead, and past its last
    // one even its offsets).
    tz.set("XYZ3ABC");
    const Calendar unnamed = Calendar::current();
    tz.set("XYZ3ABC,M3.2.0/2,M11.1.0/2");
    const Calendar named = Calendar::current();
    for (const auto t : instants) {
        const Date at = Date::fromUnix(static_cast<double>(t));
        ASSERT_EQ(unnamed.components(at), named.components(at)) << t;
    }
}

TEST(Calendar, UnknownZonesAreAbsent) {
    EXPECT_FALSE(Calendar::gregorian("Mars/Olympus").has_value());
    EXPECT_FALSE(Calendar::gregorian("../../etc/passwd").has_value());
}

// The system's zone switched under a running copy, the ways a system does it, in a private folder
// standing for /etc.
TEST(Calendar, FollowsTheSystemZoneWhenItChanges) {
    using Put = void (*)(const wrenlings::testing::TempDir& etc, const std::string& zone);
    struct Case {
        const char* how;
        Put put;
        bool exactName; // false where several files of the database hold the same bytes
    } const cases[] = {
        {"a new link renamed over the old one, as timedated does",
         [](const wrenlings::testing::TempDir& etc, const std::string& zone) {
             fs::create_symlink("/usr/share/zoneinfo/" + zone, etc / "localtime.new");
             fs::rename(etc / "localtime.new", etc / "localtime");
         },
         true},
        {"a relative link",
         [](const wrenlings::testing::TempDir& etc, const std::string& zone) {
             fs::remove(etc / "localtime");
             fs::create_symlink("../usr/share/zoneinfo/" + zone, etc / "localtime");
         },
         true},
        {"a copy of the zone file, written over the last one",
         [](const wrenlings::testing::TempDir& etc, const std::string& zone) {
             fs::copy_file("/usr/share/zoneinfo/" + zone, etc / "localtime",
                           fs::copy_options::overwrite_existing);
         },
         false},
        {"a copy and its name in timezone",
         [](const wrenlings::testing::TempDir& etc, const std::string& zone) {
             fs::copy_file("/usr/share/zoneinfo/" + zone, etc / "localtime",
                           fs::copy_options::overwrite_existing);
             etc.write("timezone", zone + "\n");
         },
         true},
        {"only a name in timezone",
         [](const wrenlings::testing::TempDir& etc, const std::string& zone) {
             etc.write("timezone", zone + "\n");
         },
         true},
        {"a link to a link, the second one switched",
         [](const wrenlings::testing::TempDir& etc, const std::string& zone) {
             fs::create_directories(etc / "X");
             fs::create_symlink("/usr/share/zoneinfo/" + zone, etc / "X/cur.new");
             fs::rename(etc / "X/cur.new", etc / "X/cur");
             if (!fs::is_symlink(etc / "localtime"))
                 fs::create_symlink("X/cur", etc / "localtime");
         },
         true},
        {"links to a zone file renamed over by another",
         [](const wrenlings::testing::TempDir& etc, const std::string& zone) {
             fs::create_directories(etc / "X");
             fs::copy_file("/usr/share/zoneinfo/" + zone, etc / "X/zone.new");
             fs::rename(etc / "X/zone.new", etc / "X/zone");
             if (!fs::is_symlink(etc / "localtime")) {
                 fs::create_symlink("zone", etc / "X/cur");
                 fs::create_symlink(etc / "X/cur", etc / "localtime");
             }
         },
         false},
        {"a zone file of the database written over in place behind its link, as a bind mount shows it",
         [](const wrenlings::testing::TempDir& etc, const std::string& zone) {
             // The file keeps its name (the link still says Kiritimati); what it holds is the zone.
             fs::create_directories(etc / "zoneinfo/Pacific");
             fs::copy_file("/usr/share/zoneinfo/" + zone, etc / "zoneinfo/Pacific/Kiritimati",
                           fs::copy_options::overwrite_existing);
             if (!fs::is_symlink(etc / "localtime"))
                 fs::create_symlink(etc / "zoneinfo/Pacific/Kiritimati", etc / "localtime");
         },
         false},
        {"an empty localtime and the name in timezone",
         [](const wrenlings::testing::TempDir& etc, const std::string& zone) {
             etc.write("localtime", "");
             etc.write("timezone", zone + "\n");
         },
         true},
        {"a localtime that is no zone file and the name in timezone",
         [](const wrenlings::testing::TempDir& etc, const std::string& zone) {
             etc.write("localtime", "# not a zone\n");
             etc.write("timezone", zone + "\n");
         },
         true},
    };
    // 02:00 UTC is 10:00 on the 15th eight hours ahead, and 14:00 on the 14th twelve hours behind.
    const Date at = utc(2026, 12, 15, 2);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        wrenlings::testing::TempDir etc;
        c.put(etc, "Etc/GMT-8");
        const auto zone = std::make_shared<LocalZone>(etc.path());
        const Calendar calendar = Calendar::following(zone);
        const Calendar copy = calendar; // as the session and the snapshot source each hold one
        EXPECT_EQ(calendar.dayKey(at), "2026-12-15");
        EXPECT_EQ(calendar.components(at).hour, 10);
        if (c.exactName) {
            EXPECT_EQ(calendar.zoneName(), "Etc/GMT-8");
        }
        EXPECT_FALSE(calendar.refreshZone()) << "nothing changed";

        c.put(etc, "Etc/GMT+12");
        EXPECT_TRUE(calendar.refreshZone());
        for (const Calendar* each : {&calendar, &copy}) {
            EXPECT_EQ(each->dayKey(at), "2026-12-14");
            EXPECT_EQ(each->components(at).hour, 14);
            EXPECT_EQ(each->settingTime(at, 8, 0, 0), utc(2026, 12, 14, 20));
            if (c.exactName) {
                EXPECT_EQ(each->zoneName(), "Etc/GMT+12");
            }
        }
        EXPECT_FALSE(copy.refreshZone()) << "one look serves every copy";
    }
}

TEST(Calendar, AZoneCaughtWhileItIsReplacedKeepsTheLastOne) {
    wrenlings::testing::TempDir etc;
    fs::create_symlink("/usr/share/zoneinfo/Asia/Kolkata", etc / "localtime");
    const Calendar calendar = Calendar::following(std::make_shared<LocalZone>(etc.path()));
    EXPECT_EQ(calendar.zoneName(), "Asia/Kolkata");
    struct Step {
        const char* what;
        std::function<void()> change;
        const char* expected;
    } const steps[] = {
        {"removed", [&] { fs::remove(etc / "localtime"); }, "Asia/Kolkata"},
        {"a link to no zone",
         [&] { fs::create_symlink("/usr/share/zoneinfo/Mars/Olympus", etc / "localtime"); }, "Asia/Kolkata"},
        {"a copy of no zone",
         [&] {
             fs::remove(etc / "localtime");
             etc.write("localtime", "TZif garbage");
         },
         "Asia/Kolkata"},
        {"a link again",
         [&] {
             fs::remove(etc / "localtime");
             fs::create_symlink("/usr/share/zoneinfo/Europe/Berlin", etc / "localtime");
         },
         "Europe/Berlin"},
    };
    for (const auto& step : steps) {
        step.change();
        calendar.refreshZone();
        EXPECT_EQ(calendar.zoneName(), step.expected) << step.what;
    }
    // A folder naming nothing at the first look gives UTC.
    wrenlings::testing::TempDir empty;
    EXPECT_EQ(Calendar::following(std::make_shared<LocalZone>(empty.path())).dayKey(utc(2024, 1, 1, 23)),
              "2024-01-01");
}

} // namespace
