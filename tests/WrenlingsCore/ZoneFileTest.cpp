#include "WrenlingsCore/Calendar.h"
#include "WrenlingsCore/TimeZone.h"

#include "support/CLibraryTime.h"
#include "support/TempDir.h"

#include <date/date.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

using namespace wrenlings;

namespace {

// The parts of a zone file, written out with the counts they hold unless a row says otherwise.
struct ZoneFile {
    struct Type {
        std::int32_t offset = 0;
        std::uint8_t daylight = 0;
        std::uint8_t index = 0;
    };
    char version = '2';
    std::vector<std::int64_t> times;
    std::vector<std::uint8_t> typeOf;
    std::vector<Type> types;
    std::string characters;
    std::vector<std::pair<std::int64_t, std::int32_t>> leaps;
    std::string standardWall, utLocal; // a byte per type, or none
    std::string footer = "\n\n";       // after the data, from version 2 on
    // Counts written in the header of the data in place of the true ones; the header's order.
    std::optional<std::uint32_t> utLocalCount, standardWallCount, leapCount, timeCount, typeCount,
        characterCount;
    std::optional<std::size_t> keep; // the file cut to its first bytes

    std::string bytes() const {
        std::string out;
        const auto put32 = [&](std::uint32_t v) {
            for (int shift = 24; shift >= 0; shift -= 8)
                out += char(v >> shift);
        };
        const auto put64 = [&](std::int64_t v) {
            put32(std::uint32_t(std::uint64_t(v) >> 32));
            put32(std::uint32_t(v));
        };
        const auto header = [&](char v, std::uint32_t ut, std::uint32_t sw, std::uint32_t leap,
                                std::uint32_t time, std::uint32_t type, std::uint32_t character) {
            out += "TZif";
            out += v;
            out += std::string(15, '\0');
            for (const auto count : {ut, sw, leap, time, type, character})
                put32(count);
        };
        const auto data = [&](bool wide) {
            header(version, utLocalCount.value_or(std::uint32_t(utLocal.size())),
                   standardWallCount.value_or(std::uint32_t(standardWall.size())),
                   leapCount.value_or(std::uint32_t(leaps.size())),
                   timeCount.value_or(std::uint32_t(times.size())),
                   typeCount.value_or(std::uint32_t(types.size())),
                   characterCount.value_or(std::uint32_t(characters.size())));
            for (const auto t : times)
                wide ? put64(t) : put32(std::uint32_t(t));
            for (const auto type : typeOf)
                out += char(type);
            for (const auto& type : types) {
                put32(std::uint32_t(type.offset));
                out += char(type.daylight);
                out += char(type.index);
            }
            out += characters;
            for (const auto& [t, correction] : leaps) {
                wide ? put64(t) : put32(std::uint32_t(t));
                put32(std::uint32_t(correction));
            }
            out += standardWall + utLocal;
        };
        if (version == '\0') {
            data(false);
        } else {
            // The 32-bit data left empty, as zic writes it by default.
            header(version, 0, 0, 0, 0, 1, 1);
            out += std::string(6, '\0') + '\0';
            data(true);
            out += footer;
        }
        return keep ? out.substr(0, *keep) : out;
    }
};

constexpr std::int32_t hour = 3600;
constexpr std::int64_t t1 = 1'000'000'000, t2 = 1'010'000'000, t3 = 1'020'000'000, t4 = 1'030'000'000;

// Standard time an hour ahead of UTC and summer time two, four changes and the rule that goes on from
// them.
ZoneFile valid() {
    ZoneFile f;
    f.times = {t1, t2, t3, t4};
    f.typeOf = {1, 0, 1, 0};
    f.types = {{hour, 0, 0}, {2 * hour, 1, 4}};
    f.characters = std::string("AAA\0BBB\0", 8);
    f.footer = "\nAAA-1BBB,M3.5.0,M10.5.0/3\n";
    return f;
}

template <typename Change> ZoneFile valid(Change change) {
    ZoneFile f = valid();
    change(f);
    return f;
}

std::int64_t unixOf(int y, unsigned m, unsigned d) {
    return std::int64_t{date::sys_days{date::year{y} / date::month{m} / date::day{d}}.time_since_epoch() /
                        std::chrono::seconds{1}};
}

// What becomes of a file: refused by the reader (TZ naming it is UTC, as in the C library), or read as
// the C library reads it, or read where the C library refuses it or reads it in a way of its own, with
// the offsets given.
enum class Outcome { refused, asTheCLibrary, read };

struct Row {
    const char* what;
    ZoneFile file;
    Outcome outcome;
    // Where the outcome is `read`: instants and the offset each must show.
    std::vector<std::pair<std::int64_t, std::int64_t>> offsets = {};
    // Whether the C library may be asked about a refused file at all (it trusts some counts).
    bool askTheCLibrary = true;
};

// Instants to compare at: a second either side of each change of the file and each leap, and a sweep of
// 1900-2100.
std::vector<std::int64_t> instantsFor(const ZoneFile& file) {
    std::vector<std::int64_t> instants;
    for (std::int64_t t = unixOf(1900, 1, 1); t < unixOf(2100, 1, 1); t += 9 * 86400 + 3661)
        instants.push_back(t);
    for (const auto t : file.times)
        for (const auto d : {-1, 0, 1})
            instants.push_back(t + d);
    // Not the leap second itself, which the C library shows as a second 60 (or a second repeated) that
    // a calendar does not have.
    for (const auto& [t, correction] : file.leaps) {
        instants.erase(std::remove(instants.begin(), instants.end(), t), instants.end());
        for (const auto d : {-2, -1, 1, 2})
            instants.push_back(t + d);
    }
    return instants;
}

TEST(ZoneFile, CraftedHeadersCountsIndicesAndOffsets) {
    constexpr std::int32_t most = 2'147'483'647;
    const Row rows[] = {
        {"valid, version 2", valid(), Outcome::asTheCLibrary},
        {"valid, version 3", valid([](ZoneFile& f) { f.version = '3'; }), Outcome::asTheCLibrary},
        {"valid, version 1 with no footer", valid([](ZoneFile& f) { f.version = '\0'; }),
         Outcome::asTheCLibrary},
        {"timecnt 0: one type throughout", valid([](ZoneFile& f) {
             f.times.clear();
             f.typeOf.clear();
             f.footer = "\n<+01>-1\n";
         }),
         Outcome::asTheCLibrary},
        // The rule holds for every instant of a file with no transitions; the C library (2.36) takes the
        // first type throughout.
        {"timecnt 0 and a rule with summer time",
         valid([](ZoneFile& f) {
             f.times.clear();
             f.typeOf.clear();
         }),
         Outcome::read,
         {{unixOf(1900, 1, 1), hour}, {unixOf(1900, 7, 1), 2 * hour}, {unixOf(2030, 7, 1), 2 * hour}}},
        {"timecnt 2^32-1", valid([](ZoneFile& f) { f.timeCount = 0xffffffff; }), Outcome::refused},
        {"timecnt one past what the file holds", valid([](ZoneFile& f) {
             f.version = '\0';
             f.timeCount = 5;
         }),
         Outcome::refused},
        {"typecnt 0", valid([](ZoneFile& f) { f.typeCount = 0; }), Outcome::refused, {}, false},
        {"typecnt 0 and nothing else",
         valid([](ZoneFile& f) {
             f = ZoneFile();
             f.characters = std::string(1, '\0');
         }),
         Outcome::refused,
         {},
         false},
        {"typecnt 256, the last type in use", valid([](ZoneFile& f) {
             f.types.resize(256, {3 * hour, 0, 0});
             f.types[255] = {-7 * hour, 0, 0};
             f.typeOf[2] = 255;
         }),
         Outcome::asTheCLibrary},
        {"typecnt 257", valid([](ZoneFile& f) {
             f.types.resize(257, {3 * hour, 0, 0});
         }),
         Outcome::asTheCLibrary},
        {"typecnt one past what the file holds", valid([](ZoneFile& f) {
             f.version = '\0';
             f.typeCount = 3;
         }),
         Outcome::refused},
        {"typecnt 2^32-1", valid([](ZoneFile& f) { f.typeCount = 0xffffffff; }), Outcome::refused},
        {"a transition's type at typecnt", valid([](ZoneFile& f) { f.typeOf[1] = 2; }), Outcome::refused},
        {"a transition's type at 255", valid([](ZoneFile& f) { f.typeOf[3] = 255; }), Outcome::refused},
        {"charcnt 0",
         valid([](ZoneFile& f) {
             f.characters.clear();
             f.types[1].index = 0;
         }),
         Outcome::read,
         {{t1, 2 * hour}, {t2, hour}}},
        {"charcnt one past what the file holds", valid([](ZoneFile& f) {
             f.version = '\0';
             f.characterCount = 9;
         }),
         Outcome::refused},
        {"charcnt 2^32-1", valid([](ZoneFile& f) { f.characterCount = 0xffffffff; }), Outcome::refused},
        {"an abbreviation at charcnt",
         valid([](ZoneFile& f) { f.types[1].index = 8; }),
         Outcome::read,
         {{t1, 2 * hour}, {t2, hour}}},
        {"an abbreviation past charcnt", valid([](ZoneFile& f) { f.types[1].index = 9; }), Outcome::refused},
        {"a daylight flag of 2", valid([](ZoneFile& f) { f.types[1].daylight = 2; }), Outcome::refused},
        {"leapcnt 0 with isstdcnt and isutcnt at typecnt", valid([](ZoneFile& f) {
             f.standardWall = std::string("\1\0", 2);
             f.utLocal = std::string("\1\0", 2);
         }),
         Outcome::asTheCLibrary},
        {"isstdcnt one past typecnt", valid([](ZoneFile& f) { f.standardWall = std::string(3, '\0'); }),
         Outcome::refused},
        {"isutcnt one past typecnt", valid([](ZoneFile& f) { f.utLocal = std::string(3, '\0'); }),
         Outcome::refused},
        {"isstdcnt 2^32-1", valid([](ZoneFile& f) { f.standardWallCount = 0xffffffff; }), Outcome::refused},
        {"leap seconds", valid([](ZoneFile& f) {
             f.leaps = {{78'796'800, 1}, {94'694'401, 2}, {t2, 3}};
         }),
         Outcome::asTheCLibrary},
        {"leap seconds taken back", valid([](ZoneFile& f) {
             f.leaps = {{78'796'800, 1}, {t2, 0}};
         }),
         Outcome::asTheCLibrary},
        {"leap seconds out of order",
         valid([](ZoneFile& f) {
             f.leaps = {{t2, 1}, {78'796'800, 2}};
         }),
         Outcome::refused,
         {},
         false},
        {"leapcnt one past what the file holds", valid([](ZoneFile& f) {
             f.version = '\0';
             f.leaps = {{78'796'800, 1}};
             f.leapCount = 2;
         }),
         Outcome::refused},
        {"leapcnt 2^32-1", valid([](ZoneFile& f) { f.leapCount = 0xffffffff; }), Outcome::refused},
        {"the 64-bit data cut short", valid([](ZoneFile& f) { f.keep = 44 + 7 + 44 + 4 * 8 + 2; }),
         Outcome::refused},
        {"the 64-bit header cut short", valid([](ZoneFile& f) { f.keep = 44 + 7 + 30; }), Outcome::refused},
        {"only a header", valid([](ZoneFile& f) { f.keep = 44; }), Outcome::refused},
        {"only a header of no counts",
         valid([](ZoneFile& f) {
             f = ZoneFile();
             f.version = '\0';
         }),
         Outcome::refused,
         {},
         false},
        {"no footer at all", valid([](ZoneFile& f) { f.footer.clear(); }), Outcome::refused},
        {"a footer of one newline", valid([](ZoneFile& f) { f.footer = "\n"; }), Outcome::refused},
        {"an empty footer", valid([](ZoneFile& f) { f.footer = "\n\n"; }), Outcome::asTheCLibrary},
        {"a footer with no newline before it",
         valid([](ZoneFile& f) { f.footer = "AAA-1BBB,M3.5.0,M10.5.0/3\n"; }), Outcome::asTheCLibrary},
        // The C library drops the last byte whatever it is; the rule is not read, and the last
        // transition's type goes on.
        {"a footer with no newline after it",
         valid([](ZoneFile& f) { f.footer = "\nAAA-1BBB,M3.5.0,M10.5.0/3"; }),
         Outcome::read,
         {{t4, hour}, {unixOf(2030, 7, 1), hour}}},
        // The C library takes an unreadable rule as UTC; the last transition's type goes on.
        {"a footer with an invalid rule",
         valid([](ZoneFile& f) { f.footer = "\nAAA\n"; }),
         Outcome::read,
         {{t4, hour}, {unixOf(2030, 7, 1), hour}}},
        {"offsets at +(2^31-1) and -(2^31-1)", valid([](ZoneFile& f) {
             f.types = {{most, 0, 0}, {-most, 1, 4}};
             f.footer = "\n\n";
         }),
         Outcome::asTheCLibrary},
        {"transitions out of order",
         valid([](ZoneFile& f) { std::swap(f.times[1], f.times[2]); }),
         Outcome::refused,
         {},
         false},
        {"a transition repeated", valid([](ZoneFile& f) {
             f.times = {t1, t2, t2, t3};
             f.typeOf = {1, 0, 1, 0};
         }),
         Outcome::asTheCLibrary},
    };
    const wrenlings::testing::TZ tz;
    const wrenlings::testing::TempDir folder;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const std::string bytes = row.file.bytes();
        const auto zone = TimeZone::fromFile(bytes, {});
        switch (row.outcome) {
        case Outcome::refused:
            EXPECT_EQ(zone, nullptr);
            break;
        case Outcome::asTheCLibrary:
            EXPECT_NE(zone, nullptr);
            break;
        case Outcome::read:
            ASSERT_NE(zone, nullptr);
            for (const auto& [t, offset] : row.offsets)
                EXPECT_EQ(zone->info(date::sys_seconds{std::chrono::seconds{t}}).offset.count(), offset) << t;
            continue;
        }
        if (!row.askTheCLibrary)
            continue;
        // The file as TZ names it, read by the calendar and by the C library; a path of its own, as the C
        // library keeps what it read from a path that looks unchanged.
        const auto path = folder.write("zone-" + std::to_string(&row - rows), bytes);
        tz.set(path.c_str());
        const Calendar calendar = Calendar::current();
        int mismatches = 0;
        for (const auto t : instantsFor(row.file)) {
            const auto expected = wrenlings::testing::libcComponents(t);
            const Date at = Date::fromUnix(double(t));
            const auto got = calendar.components(at);
            if (got != expected && ++mismatches <= 3)
                ADD_FAILURE() << "at " << t << " the C library says " << expected.year << "-"
                              << expected.month << "-" << expected.day << " " << expected.hour << ":"
                              << expected.minute << ":" << expected.second << ", the calendar " << got.year
                              << "-" << got.month << "-" << got.day << " " << got.hour << ":" << got.minute
                              << ":" << got.second;
            // The wall time shown maps back to its first instant.
            const auto back = calendar.settingTime(at, int(got.hour), int(got.minute), int(got.second));
            if ((!back || calendar.components(*back) != got || *back > at) && ++mismatches <= 3)
                ADD_FAILURE() << "the wall time at " << t << " does not map back";
        }
        EXPECT_EQ(mismatches, 0);
    }
}

} // namespace
