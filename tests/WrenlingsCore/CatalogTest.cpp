/*
 * Tests the catalog decoder against a JSON fixture of moments. It covers field values after
 * loading, strict refusal of wrongly typed or missing fields, error text that names the key path,
 * moment lookup, the moments a theme needs, and round trips through toJson. Most tests parse a
 * fresh copy of the fixture and change one spot through a JSON pointer. They then decode it with
 * Catalog::fromJson, so each case differs from the valid fixture in that spot alone.
 */
#include "WrenlingsCore/Catalog.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>

using namespace wrenlings;

namespace {

// WRENLINGS_FIXTURES_DIR is supplied by the build, and every test in this file reads this one
// file.
const std::filesystem::path fixture = std::filesystem::path(WRENLINGS_FIXTURES_DIR) / "core" / "moments.json";

// Each call reads and parses the file again, so an edit made to one copy never leaks into another
// case.
json::Value fixtureValue() {
    std::ifstream in(fixture);
    return json::parse(std::string(std::istreambuf_iterator<char>(in), {})).value();
}

// Returns a reference inside root, so a caller can edit or erase a nested member in place, e.g. at
// "/themes/water/moments/sip/rule".
json::Value& at(json::Value& root, const char* pointer) {
    return root[json::Value::json_pointer(pointer)];
}

TEST(Catalog, DecodesTheFixture) {
    const auto catalog = Catalog::load(fixture).value();
    EXPECT_EQ(catalog.format, 1);
    // linesPerMoment decodes into a map of whole numbers, one per key, here "theme" and
    // "universal".
    EXPECT_EQ(catalog.linesPerMoment, (std::map<std::string, std::int64_t>{{"theme", 3}, {"universal", 2}}));
    EXPECT_EQ(catalog.universal.size(), 3u);
    EXPECT_EQ(catalog.themes.size(), 3u);
    // Comparing with a default Rule checks that "hello" decodes with no rule key filled in.
    EXPECT_EQ(catalog.universal.at("hello").rule, Rule{});
    const Rule& sip = catalog.themes.at("water").moments.at("sip").rule;
    EXPECT_EQ(sip.everyActiveMinutes, 45.0);
    EXPECT_EQ(sip.hours, (std::vector<double>{8, 22}));
    EXPECT_EQ(sip.active, true);
    // A key the fixture leaves out stays an empty optional rather than taking a default value.
    EXPECT_FALSE(sip.once.has_value());
    const Rule& charging = catalog.themes.at("water").moments.at("charging").rule;
    EXPECT_EQ(charging.battery, (Rule::Battery{100, true}));
    EXPECT_EQ(charging.withinMinutesOf, (std::map<std::string, double>{{"battery_low", 30}}));
}

// One StrictDecoding case: a label for the failure message, an edit made to a fresh fixture copy,
// and whether the edited document must still decode.
struct Mutation {
    const char* name;
    std::function<void(json::Value&)> apply;
    bool decodes;
};

// The table pins down strictness. Wrong types, fractional or infinite numbers, null in a required
// field, and a missing rule or theme name are refused. 1.0 counts as the integer 1, null is
// accepted for optional rule keys such as battery and idleMinutes, and unknown keys are ignored at
// every level.
TEST(Catalog, StrictDecoding) {
    const Mutation mutations[] = {
        {"format as a string", [](json::Value& j) { j["format"] = "1"; }, false},
        {"format 1.5", [](json::Value& j) { j["format"] = 1.5; }, false},
        {"format 1.0", [](json::Value& j) { j["format"] = 1.0; }, true},
        {"format null", [](json::Value& j) { j["format"] = nullptr; }, false},
        {"no themes", [](json::Value& j) { j.erase("themes"); }, false},
        {"linesPerMoment 2.5", [](json::Value& j) { j["linesPerMoment"]["theme"] = 2.5; }, false},
        {"linesPerMoment string", [](json::Value& j) { j["linesPerMoment"]["theme"] = "3"; }, false},
        {"hours as a string",
         [](json::Value& j) { at(j, "/themes/water/moments/sip/rule")["hours"] = "8-22"; }, false},
        {"hours with a bool",
         [](json::Value& j) {
             // The brace list builds a JSON array of a number and a boolean; the boolean must not
             // pass as an hour.
             at(j, "/themes/water/moments/sip/rule")["hours"] = {8, true};
         },
         false},
        {"active as a number", [](json::Value& j) { at(j, "/themes/water/moments/sip/rule")["active"] = 1; },
         false},
        {"once as a number", [](json::Value& j) { at(j, "/themes/water/moments/sip/rule")["once"] = 1; },
         false},
        {"rule not an object", [](json::Value& j) { at(j, "/themes/water/moments/sip")["rule"] = 1; }, false},
        {"rule missing", [](json::Value& j) { at(j, "/themes/water/moments/sip").erase("rule"); }, false},
        {"battery without charging",
         [](json::Value& j) {
             // This becomes an object holding only "below"; a battery object without "charging" is
             // refused.
             at(j, "/themes/water/moments/sip/rule")["battery"] = {{"below", 20}};
         },
         false},
        {"battery null", [](json::Value& j) { at(j, "/themes/water/moments/sip/rule")["battery"] = nullptr; },
         true},
        {"battery charging 1",
         [](json::Value& j) {
             // charging must be a JSON boolean, so the integer 1 is refused even though it could
             // read as true.
             at(j, "/themes/water/moments/sip/rule")["battery"] = {{"below", 20}, {"charging", 1}};
         },
         false},
        {"about null", [](json::Value& j) { at(j, "/themes/water/moments/sip")["about"] = nullptr; }, false},
        {"theme name missing", [](json::Value& j) { at(j, "/themes/water").erase("name"); }, false},
        {"idleMinutes null",
         [](json::Value& j) { at(j, "/universal/welcome_back/rule")["idleMinutes"] = nullptr; }, true},
        {"withinMinutesOf string value",
         [](json::Value& j) { at(j, "/themes/water/moments/charging/rule/withinMinutesOf")["x"] = "5"; },
         false},
        {"huge number",
         [](json::Value& j) { at(j, "/themes/water/moments/sip/rule")["uptimeDays"] = 1e308 * 10; }, false},
        {"unknown keys everywhere",
         [](json::Value& j) {
             // Unknown keys are added at the top level, inside a theme and inside a rule, each
             // with a different JSON type.
             j["extra"] = 1;
             at(j, "/themes/water")["extra"] = {1, 2};
             at(j, "/themes/water/moments/sip/rule")["extra"] = "x";
         },
         true},
        {"top level array", [](json::Value& j) { j = json::Value::array({1}); }, false},
    };
    // On an unexpected outcome the message names the case and, when decoding failed, adds the
    // decoder's own error text.
    for (const auto& m : mutations) {
        auto value = fixtureValue();
        m.apply(value);
        const auto result = Catalog::fromJson(value);
        EXPECT_EQ(result.has_value(), m.decodes) << m.name << (result ? "" : ": " + result.error());
    }
}

// An error reads as the dotted path from the root to the bad key, followed by the expected and
// found JSON types.
TEST(Catalog, ErrorsNameTheKeyPath) {
    auto value = fixtureValue();
    at(value, "/themes/water/moments/sip/rule")["active"] = 1;
    EXPECT_EQ(Catalog::fromJson(value).error(),
              "themes.water.moments.sip.rule.active: expected a boolean, found an integer");
    // decode takes raw text and load takes a path; both report a parse failure or a missing file
    // as an empty result.
    EXPECT_FALSE(Catalog::decode("not json").has_value());
    EXPECT_FALSE(Catalog::load(fixture.parent_path() / "no-such-file.json").has_value());
}

// 45 and 45.0 are stored as an integer and a float JSON value, yet the decoded catalogs compare
// equal.
TEST(Catalog, IntegralAndFractionalNumbersDecodeAlike) {
    auto a = fixtureValue();
    auto b = fixtureValue();
    at(a, "/themes/water/moments/sip/rule")["everyActiveMinutes"] = 45;
    at(b, "/themes/water/moments/sip/rule")["everyActiveMinutes"] = 45.0;
    EXPECT_EQ(Catalog::fromJson(a).value(), Catalog::fromJson(b).value());
}

// A moment found among the universal ones has no theme, one found inside a theme carries that
// theme's name, and an unknown id gives nullopt.
TEST(Catalog, MomentLookup) {
    const auto catalog = Catalog::load(fixture).value();
    const auto hello = catalog.moment("hello").value();
    EXPECT_EQ(hello.theme, std::nullopt);
    EXPECT_EQ(hello.def.label, "Hello");
    const auto veryLate = catalog.moment("very_late").value();
    EXPECT_EQ(veryLate.theme, "sleep");
    EXPECT_EQ(catalog.moment("nothing"), std::nullopt);
}

// requiredMoments joins the universal ids with the named theme's moments. An unknown theme name,
// and the fixture's "empty" theme, both yield only the universal set.
TEST(Catalog, RequiredMoments) {
    const auto catalog = Catalog::load(fixture).value();
    using Ids = std::set<std::string>;
    const Ids universal{"hello", "poke", "welcome_back"};
    EXPECT_EQ(catalog.requiredMoments("water"), (Ids{"charging", "hello", "poke", "sip", "welcome_back"}));
    EXPECT_EQ(catalog.requiredMoments("unknown"), universal);
    EXPECT_EQ(catalog.requiredMoments("empty"), universal);
}

// sip sets three rule keys, so toJson writes exactly three members, and an empty Rule writes an
// empty object. Writing, parsing and decoding again must give back an equal Rule, and an equal
// Catalog.
TEST(Catalog, RulesWriteOnlyTheirKeys) {
    const auto catalog = Catalog::load(fixture).value();
    const Rule& sip = catalog.themes.at("water").moments.at("sip").rule;
    const auto written = sip.toJson();
    EXPECT_EQ(written.size(), 3u);
    EXPECT_EQ(Rule::fromJson(json::parse(json::write(written).value()).value()).value(), sip);
    EXPECT_EQ(Rule{}.toJson(), json::Value::object());
    EXPECT_EQ(Catalog::fromJson(json::parse(json::write(catalog.toJson()).value()).value()).value(), catalog);
}

} // namespace
