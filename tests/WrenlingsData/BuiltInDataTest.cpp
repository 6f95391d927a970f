// The data the app ships with: the moments catalog and the built-in characters, read from the source
// tree exactly as the app reads its bundle.

#include "WrenlingsCore/Calendar.h"
#include "WrenlingsCore/Catalog.h"
#include "WrenlingsCore/Pack.h"
#include "WrenlingsCore/Scheduler.h"
#include "WrenlingsCore/SimulatedDay.h"
#include "WrenlingsData/PackLoader.h"
#include "WrenlingsData/SchedulerSelfTest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace wrenlings {
namespace {

namespace fs = std::filesystem;

// Every path below is built from this root, so moments.json and the Packs folder must sit directly
// under resources.
const fs::path resources = fs::path(WRENLINGS_SOURCE_DIR) / "resources";

// Holds the three IHDR fields the atlas test needs; readPngHeader either fills all of them or
// returns nothing, so the defaults never reach a test.
struct PngHeader {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    int colourType = -1;
};

// Reads only the first 26 bytes: the 8-byte PNG signature, then the 4-byte length and 4-byte type
// of the first chunk, which must be IHDR, then width at 16, height at 20, bit depth at 24 and
// colour type at 25. A file shorter than 26 bytes fails the read and yields nothing.
std::optional<PngHeader> readPngHeader(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::array<unsigned char, 26> bytes{};
    if (!in.read(reinterpret_cast<char*>(bytes.data()), bytes.size()))
        return std::nullopt;
    constexpr std::array<unsigned char, 8> signature{0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a};
    if (!std::equal(signature.begin(), signature.end(), bytes.begin()) || bytes[12] != 'I' ||
        bytes[13] != 'H' || bytes[14] != 'D' || bytes[15] != 'R')
        return std::nullopt;
    // PNG stores integers big-endian, so the bytes 00 00 01 00 at offset 16 give a width of 256.
    auto be32 = [&](int at) {
        return static_cast<std::uint32_t>(bytes[at]) << 24 | static_cast<std::uint32_t>(bytes[at + 1]) << 16 |
               static_cast<std::uint32_t>(bytes[at + 2]) << 8 | static_cast<std::uint32_t>(bytes[at + 3]);
    };
    return PngHeader{be32(16), be32(20), bytes[25]};
}

// The folder is kept beside the decoded pack because atlas file names are resolved relative to it.
struct LoadedPack {
    fs::path folder;
    Pack pack;
};

class BuiltInData : public testing::Test {
  protected:
    // Loads the catalog and every pack once for the whole suite, and the tests only read this
    // shared data. An ASSERT failure returns from here early: a bad moments.json leaves both
    // pointers null, and a bad pack leaves packs holding only the folders sorted before it.
    static void SetUpTestSuite() {
        auto decoded = Catalog::load(resources / "moments.json");
        ASSERT_TRUE(decoded.has_value()) << decoded.error();
        catalog = new Catalog(*decoded);
        packs = new std::vector<LoadedPack>();
        std::vector<fs::path> folders;
        // Only subfolders count as packs; stray files in Packs are skipped.
        for (const auto& entry : fs::directory_iterator(resources / "Packs"))
            if (entry.is_directory())
                folders.push_back(entry.path());
        // directory_iterator gives no fixed order, so the folders are sorted. This makes the load
        // order, and the first match that find returns, the same on every run.
        std::sort(folders.begin(), folders.end());
        for (const auto& folder : folders) {
            auto pack = Pack::load(folder / "pack.json");
            ASSERT_TRUE(pack.has_value()) << folder.filename() << ": " << pack.error();
            packs->push_back({folder, *pack});
        }
    }
    // Deleting a null pointer does nothing, so teardown also works after a failed set-up.
    static void TearDownTestSuite() {
        delete catalog;
        delete packs;
    }

    // A linear search that returns the first pack with that id, or nullptr; the pointer points
    // into the shared vector and stays valid until TearDownTestSuite.
    static const Pack* find(const std::string& id) {
        for (const auto& loaded : *packs)
            if (loaded.pack.id == id)
                return &loaded.pack;
        return nullptr;
    }

    static inline Catalog* catalog = nullptr;
    static inline std::vector<LoadedPack>* packs = nullptr;
};

// The theme set must match exactly, so adding a theme to moments.json or dropping one fails here
// until the list is updated. Every theme and moment needs display text, and both line-count
// entries must ask for more than one line; at() throws on a missing key, which gtest reports as a
// failure.
TEST_F(BuiltInData, CatalogHoldsTheTenThemesWithNamesAndLineCounts) {
    const std::set<std::string> expected{"water", "meals", "posture", "eyes",     "sleep",
                                         "focus", "care",  "tech",    "schedule", "movement"};
    std::set<std::string> themes;
    for (const auto& [id, theme] : catalog->themes) {
        themes.insert(id);
        EXPECT_FALSE(theme.name.empty()) << id;
        EXPECT_FALSE(theme.about.empty()) << id;
        EXPECT_FALSE(theme.moments.empty()) << id;
        for (const auto& [moment, def] : theme.moments) {
            EXPECT_FALSE(def.label.empty()) << moment;
            EXPECT_FALSE(def.about.empty()) << moment;
        }
    }
    EXPECT_EQ(themes, expected);
    EXPECT_GT(catalog->linesPerMoment.at("universal"), 1);
    EXPECT_GT(catalog->linesPerMoment.at("theme"), 1);
}

// The scheduler looks these ids up in fixed places: greetings and answers to any character among the
// universal moments, the rest in the theme whose crew member speaks them.
TEST_F(BuiltInData, MomentsWithAFixedRoleStandWhereTheSchedulerLooksForThem) {
    // nullopt marks a universal moment, one with no theme; every other entry names the theme that
    // must hold it.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases{
        {"hello", std::nullopt},      {"welcome_back", std::nullopt},
        {"birthday", std::nullopt},   {"poke", std::nullopt},
        {"thanks", std::nullopt},     {"snoozed", std::nullopt},
        {"breakfast", "meals"},       {"lunch", "meals"},
        {"snack", "meals"},           {"dinner", "meals"},
        {"very_late", "sleep"},       {"focus_start", "focus"},
        {"focus_done", "focus"},      {"charging", "tech"},
        {"battery_low", "tech"},      {"battery_critical", "tech"},
        {"meeting_soon", "schedule"},
    };
    for (const auto& [id, theme] : cases) {
        const auto found = catalog->moment(id);
        // ASSERT stops at the first missing id, because found is dereferenced on the next line.
        ASSERT_TRUE(found.has_value()) << id;
        EXPECT_EQ(found->theme, theme) << id;
    }
}

TEST_F(BuiltInData, OnlyEventRepliesCarryATrigger) {
    // The check runs both ways: each listed reply must have a trigger, and every other moment must
    // have none.
    const std::set<std::string> replies{"poke", "thanks", "snoozed", "focus_start", "focus_done", "charging"};
    auto check = [&](const std::string& id, const MomentDef& def) {
        EXPECT_EQ(def.rule.trigger.has_value(), replies.contains(id)) << id;
    };
    for (const auto& [id, def] : catalog->universal)
        check(id, def);
    for (const auto& [theme, def] : catalog->themes)
        for (const auto& [id, moment] : def.moments)
            check(id, moment);
}

// Lists of another length and unknown words are silently ignored by the scheduler, so a slip there
// would quietly make a moment fire at any hour.
TEST_F(BuiltInData, RulesAreWellFormed) {
    // Universal ids go in unchecked; each theme moment must then be new, so an id reused from the
    // universal moments or shared by two themes fails. The set is complete before any rule is
    // checked, so withinMinutesOf may name a moment of any theme.
    std::set<std::string> ids;
    for (const auto& [id, def] : catalog->universal)
        ids.insert(id);
    for (const auto& [theme, def] : catalog->themes)
        for (const auto& [id, moment] : def.moments)
            EXPECT_TRUE(ids.insert(id).second) << id << " is defined twice";

    // Each optional list is a two-number range; for hours, e.g. [7, 10.5], both ends must lie in
    // [0, 24).
    auto checkRule = [&](const std::string& id, const Rule& rule) {
        for (const auto& list :
             {rule.hours, rule.beforeBedtimeMinutes, rule.afterBedtimeMinutes, rule.calendarStartsInMinutes})
            if (list) {
                EXPECT_EQ(list->size(), 2u) << id;
            }
        if (rule.hours) {
            for (double hour : *rule.hours)
                EXPECT_TRUE(hour >= 0 && hour < 24) << id;
        }
        // once and days accept only the spellings listed here; any other value fails.
        if (rule.once) {
            EXPECT_TRUE(*rule.once == "day" || *rule.once == "week" || *rule.once == "discharge") << id;
        }
        if (rule.days) {
            EXPECT_TRUE(*rule.days == "weekdays" || *rule.days == "weekends") << id;
        }
        if (rule.withinMinutesOf)
            for (const auto& [other, minutes] : *rule.withinMinutesOf) {
                EXPECT_TRUE(ids.contains(other)) << id << " waits for unknown " << other;
                EXPECT_GT(minutes, 0) << id;
            }
    };
    for (const auto& [id, def] : catalog->universal)
        checkRule(id, def.rule);
    for (const auto& [theme, def] : catalog->themes)
        for (const auto& [id, moment] : def.moments)
            checkRule(id, moment.rule);

    for (const char* meal : {"breakfast", "lunch", "snack", "dinner"})
        EXPECT_TRUE(catalog->moment(meal)->def.rule.hours.has_value()) << meal << " needs a default window";
    const Rule charging = catalog->moment("charging")->def.rule;
    ASSERT_TRUE(charging.withinMinutesOf.has_value());
    EXPECT_FALSE(charging.withinMinutesOf->empty()) << "the charger would never be answered";
    const Rule low = catalog->moment("battery_low")->def.rule,
               critical = catalog->moment("battery_critical")->def.rule;
    ASSERT_TRUE(low.battery && critical.battery);
    // Critical must trigger at a lower level than low, e.g. below 10 against below 20, so a
    // draining battery meets low first; neither may fire while charging.
    EXPECT_LT(critical.battery->below, low.battery->below);
    EXPECT_FALSE(low.battery->charging);
    EXPECT_FALSE(critical.battery->charging);
    EXPECT_TRUE(catalog->moment("meeting_soon")->def.rule.calendarStartsInMinutes.has_value());
}

TEST_F(BuiltInData, PackLoaderLoadsEveryPackWithNoProblems) {
    std::vector<std::string> logged;
    // std::nullopt goes in as the second argument, and every log line is collected; a clean load
    // means ten packs, no invalid entries and no log output at all.
    const PackLoad load = PackLoader::load(resources / "Packs", std::nullopt, *catalog,
                                           [&](std::string_view line) { logged.emplace_back(line); });
    EXPECT_EQ(load.packs.size(), 10u);
    EXPECT_EQ(load.invalid, (std::map<std::string, std::vector<std::string>>{}));
    EXPECT_EQ(logged, std::vector<std::string>{});
    for (const Pack& pack : load.packs) {
        // directories and versions are keyed by pack id; each folder name must equal its pack's
        // id, and every built-in pack must be at 1.0.0 and not an add-on.
        EXPECT_EQ(load.directories.at(pack.id).filename().string(), pack.id);
        EXPECT_EQ(load.versions.at(pack.id), "1.0.0");
        EXPECT_FALSE(pack.name.empty() || pack.tagline.empty() || pack.vibe.empty()) << pack.id;
        EXPECT_FALSE(pack.addOn) << pack.id;
    }
}

TEST_F(BuiltInData, SchedulerSelfTestPassesInBothModes) {
    // Mode "1" must count no invalid packs and mode "fixture" exactly one; both must exit with
    // status 0.
    for (const auto& [mode, invalid] : {std::pair{"1", 0}, std::pair{"fixture", 1}}) {
        std::vector<std::string> output, diagnostics;
        const auto status = SelfTest::run(
            {{"WRENLINGS_SELFTEST", mode}}, resources,
            [&](std::string_view line) { output.emplace_back(line); },
            [&](std::string_view line) { diagnostics.emplace_back(line); });
        EXPECT_EQ(status, 0) << mode;
        ASSERT_EQ(output.size(), 1u) << mode;
        // In fixture mode the expected prefix is {"packs":10,"invalid":1, so only the start of the
        // single JSON line and the hello time at its end are pinned.
        const std::string prefix = "{\"packs\":10,\"invalid\":" + std::to_string(invalid) + ",";
        EXPECT_EQ(output[0].substr(0, prefix.size()), prefix) << output[0];
        // 08:55 agrees with the hello window that the acceptance-day test below expects.
        EXPECT_TRUE(output[0].ends_with(",\"hello\":\"08:55\"}")) << output[0];
    }
}

TEST_F(BuiltInData, EachThemeHasExactlyOneCharacterAndTheNamedOnesServeTheirThemes) {
    std::map<std::string, std::vector<std::string>> byTheme;
    std::set<std::string> ids;
    for (const auto& [folder, pack] : *packs) {
        byTheme[pack.theme].push_back(pack.id);
        EXPECT_TRUE(ids.insert(pack.id).second) << pack.id;
    }
    // byTheme[theme] inserts an empty list for a theme no pack serves, so that theme fails with
    // size 0; packs that name a theme outside the catalog are not checked here.
    for (const auto& [theme, def] : catalog->themes)
        EXPECT_EQ(byTheme[theme].size(), 1u) << theme;
    // The acceptance-day test below relies on four of these ids.
    const std::vector<std::pair<std::string, std::string>> named{
        {"mirchi", "meals"}, {"sir-pounce", "posture"}, {"snooze", "sleep"},
        {"kapi", "care"},    {"roru", "eyes"},          {"melo", "water"},
    };
    for (const auto& [id, theme] : named) {
        const Pack* pack = find(id);
        ASSERT_NE(pack, nullptr) << id;
        EXPECT_EQ(pack->theme, theme) << id;
    }
}

// Lines are remembered by their text, so a text used twice in one pack shares one repeat history and
// the character would fall silent on a moment sooner than its line count promises.
TEST_F(BuiltInData, LinesAreDistinctPlainTextWithoutDashes) {
    for (const auto& [folder, pack] : *packs) {
        // There is one set per pack, so a text may repeat across packs but not across the moments
        // of one pack.
        std::set<std::string> texts;
        for (const auto& [moment, lines] : pack.lines)
            for (const Line& line : lines) {
                EXPECT_TRUE(texts.insert(line.text).second) << pack.id << ": " << line.text;
                EXPECT_EQ(line.text.find('-'), std::string::npos) << pack.id << ": " << line.text;
                // The cast to unsigned char makes bytes of 0x80 and up compare as large, so any
                // UTF-8 character, tab or newline fails; only printable ASCII from space to tilde
                // passes.
                EXPECT_TRUE(std::all_of(line.text.begin(), line.text.end(),
                                        [](unsigned char c) { return c >= 0x20 && c < 0x7f; }))
                    << pack.id << ": " << line.text;
            }
    }
}

TEST_F(BuiltInData, AtlasesAreTransparentPngsWithBigEnoughSquareCells) {
    for (const auto& [folder, pack] : *packs) {
        const AtlasInfo& atlas = pack.expressions;
        // The atlas must be a bare file name inside the pack's folder.
        EXPECT_EQ(atlas.file.find('/'), std::string::npos) << pack.id;
        const auto header = readPngHeader(folder / atlas.file);
        ASSERT_TRUE(header.has_value()) << pack.id << ": " << atlas.file;
        // In PNG, colour type 6 is truecolour with alpha.
        EXPECT_EQ(header->colourType, 6) << pack.id << ": needs an alpha channel";
        ASSERT_GT(atlas.columns, 0);
        // Cells are square: with a width of 1536 pixels and 6 columns, cell is 256. That value
        // must equal the declared cell, meet the 256 minimum, and make the height equal to rows
        // times 256.
        const std::int64_t cell = header->width / atlas.columns;
        EXPECT_EQ(cell, atlas.cell) << pack.id;
        EXPECT_GE(cell, 256) << pack.id;
        EXPECT_EQ(static_cast<std::int64_t>(header->height), atlas.rows * cell) << pack.id;
        EXPECT_GT(atlas.ledge, 0.5) << pack.id;
        EXPECT_LT(atlas.ledge, 1.0) << pack.id;
    }
}

// The day the headless self-test runs: the named crew must greet, remind and get through its day.
TEST_F(BuiltInData, AcceptanceDayGreetsAndRemindsWithTheBuiltInCrew) {
    // The scheduler takes packs keyed by id, copied by value out of the shared list; emplace keeps
    // the first pack of each id.
    std::map<std::string, Pack> byID;
    for (const auto& [folder, pack] : *packs)
        byID.emplace(pack.id, pack);
    const Scheduler scheduler(*catalog, byID);
    const auto visits =
        SimulatedDay::run(scheduler, AcceptanceDay::bundledCrew(), AcceptanceDay::settings(13.5),
                          AcceptanceDay::script(), AcceptanceDay::calendar(), 1);
    ASSERT_FALSE(visits.empty());

    // find_if takes the first hello in the returned visits; it must fall between 08:55 and 08:56
    // and come from mirchi.
    const auto hello = std::find_if(visits.begin(), visits.end(),
                                    [](const TimedVisit& v) { return v.visit.momentID == "hello"; });
    ASSERT_NE(hello, visits.end());
    EXPECT_TRUE(AcceptanceDay::within(hello->time, AcceptanceDay::at(8, 55, 0), AcceptanceDay::at(8, 56, 0)));
    EXPECT_EQ(hello->visit.packID, "mirchi");

    const auto lunch = std::find_if(visits.begin(), visits.end(),
                                    [](const TimedVisit& v) { return v.visit.momentID == "lunch"; });
    ASSERT_NE(lunch, visits.end()) << "lunch never came";
    EXPECT_TRUE(
        AcceptanceDay::within(lunch->time, AcceptanceDay::at(12, 30, 0), AcceptanceDay::at(14, 30, 0)));

    std::set<std::string> speakers;
    for (const auto& [time, visit] : visits) {
        speakers.insert(visit.packID);
        // The sleep moments belong to the night, whatever their windows grow to with the user's bedtime.
        if (visit.packID == "snooze") {
            EXPECT_FALSE(AcceptanceDay::within(time, AcceptanceDay::at(6, 0, 0), AcceptanceDay::at(20, 0, 0)))
                << visit.momentID;
        }
        // Only the four named crew members may speak, and the count after the loop requires each
        // of them to speak at least once.
        EXPECT_TRUE(visit.packID == "mirchi" || visit.packID == "sir-pounce" || visit.packID == "snooze" ||
                    visit.packID == "kapi")
            << visit.packID;
    }
    EXPECT_EQ(speakers.size(), 4u) << "every crew member should speak at least once";
}

} // namespace
} // namespace wrenlings
