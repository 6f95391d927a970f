/*
 * Checks how CatalogIndex::decode turns JSON index text into a CatalogIndex or an
 * IndexDecodeError, and which inputs fail the whole document and which only drop single entries.
 * Helpers build entries and documents with nlohmann::json and send log output to a LogLines sink,
 * so tests can assert exact lines. CatalogEntry::problems is also tested on hand-built entries.
 * InternetDate parsing is checked against the same whole-second, zoned timestamp rules that the
 * generated field must meet.
 */
#include "catalog/CatalogIndex.h"

#include "LogLines.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

namespace {

using namespace wrenlings;
using wrenlings::testing::LogLines;

// A 64-character lower-case hex string, the shape problems() requires of a sha256; 63 characters
// or an upper-case letter is reported as bad.
const std::string digest(64, 'a');

// Builds one entry that carries every field the decoder requires, so the default entry passes.
// Tests erase or overwrite a single field to produce exactly one defect. The only file is
// pack.json, which problems() insists on.
nlohmann::json entryJson(const std::string& id, const std::string& version = "1.0") {
    return {{"id", id},
            {"name", "Name " + id},
            {"theme", "water"},
            {"tagline", "t"},
            {"vibe", "v"},
            {"addOn", false},
            {"version", version},
            {"sample", {{"text", "Hi"}, {"expression", "happy"}}},
            {"files", {{"pack.json", {{"sha256", digest}, {"size", 10}}}}}};
}

// Wraps packs in the top-level object. format is a json value so tests can pass 1.0 or other
// types, and generated defaults to a valid whole-second UTC timestamp.
std::string document(const nlohmann::json& packs, const nlohmann::json& format = 1,
                     const std::string& generated = "2025-01-31T08:00:00Z") {
    return nlohmann::json{{"format", format}, {"generated", generated}, {"packs", packs}}.dump();
}

// Runs the real decoder with a log function. When the caller passes no LogLines, output goes to a
// local sink that is thrown away, so every call still has a valid function.
std::expected<CatalogIndex, IndexDecodeError> decode(const std::string& bytes, LogLines* lines = nullptr) {
    LogLines ignored;
    return CatalogIndex::decode(bytes, (lines ? lines : &ignored)->function());
}

// Unknown keys such as extra are ignored, and last is read when present and is false when absent.
TEST(CatalogIndexDecode, AcceptsAWellFormedIndex) {
    auto e = entryJson("bo", "1.2");
    e["last"] = true;
    e["extra"] = "ignored";
    const auto index = decode(document(nlohmann::json::array({e, entryJson("fox")})));
    ASSERT_TRUE(index) << index.error().description();
    EXPECT_EQ(index->format, 1);
    EXPECT_EQ(index->generated, *InternetDate::parse("2025-01-31T08:00:00Z"));
    ASSERT_EQ(index->packs.size(), 2u);
    const auto& bo = index->packs[0];
    EXPECT_EQ(bo.id, "bo");
    EXPECT_EQ(bo.name, "Name bo");
    EXPECT_TRUE(bo.last);
    EXPECT_EQ(bo.sample, (Line{"Hi", Expression::happy}));
    EXPECT_EQ(bo.files.at("pack.json"), (FileRef{digest, 10}));
    // path joins packs, id, version and file name with slashes, so version 1.2 of bo yields the
    // shown path.
    EXPECT_EQ(bo.path("pack.json"), "packs/bo/1.2/pack.json");
    EXPECT_FALSE(index->packs[1].last);
    // entry compares ids exactly, so a different case finds nothing. It returns the address of the
    // element inside packs, which is why pointer equality holds.
    EXPECT_EQ(index->entry("fox"), &index->packs[1]);
    EXPECT_EQ(index->entry("Fox"), nullptr);
}

// format is checked first, so malformed generated and packs values never raise their own error.
// The reason holds a CatalogIndexError rather than a string.
TEST(CatalogIndexDecode, OtherFormatsAreRefusedBeforeAnythingElseIsRead) {
    const auto index = decode(R"({"format": 2, "generated": 17, "packs": "garbage"})");
    ASSERT_FALSE(index);
    EXPECT_EQ(index.error().reason, (std::variant<std::string, CatalogIndexError>{CatalogIndexError{2}}));
    EXPECT_EQ(index.error().description(), "unsupportedFormat(2)");
}

// Each case must fail the whole decode with a string reason, unlike rule problems, which only drop
// one entry. A structural defect in any entry, even one that follows a good entry, makes the whole
// document malformed.
TEST(CatalogIndexDecode, MalformedDocumentsFailWhole) {
    auto withoutAddOn = entryJson("bo");
    withoutAddOn.erase("addOn");
    auto withoutSample = entryJson("bo");
    withoutSample.erase("sample");
    auto withoutFiles = entryJson("bo");
    withoutFiles.erase("files");
    auto badExpression = entryJson("bo");
    badExpression["sample"]["expression"] = "grumpy";
    auto stringLast = entryJson("bo");
    stringLast["last"] = "true";
    auto nullName = entryJson("bo");
    nullName["name"] = nullptr;
    auto sizeAsText = entryJson("bo");
    sizeAsText["files"]["pack.json"]["size"] = "10";
    auto fractionalSize = entryJson("bo");
    fractionalSize["files"]["pack.json"]["size"] = 1.5;

    // Types are strict: format as text, last as text, size as text and a fractional size all fail
    // rather than being converted.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"not JSON", "{"},
        {"not an object", "[1]"},
        {"format as text", R"({"format": "1", "generated": "2025-01-31T08:00:00Z", "packs": []})"},
        {"format missing", R"({"generated": "2025-01-31T08:00:00Z", "packs": []})"},
        {"format null", R"({"format": null, "generated": "2025-01-31T08:00:00Z", "packs": []})"},
        {"packs missing", R"({"format": 1, "generated": "2025-01-31T08:00:00Z"})"},
        {"fractional seconds", document(nlohmann::json::array(), 1, "2025-01-31T08:00:00.5Z")},
        {"no zone", document(nlohmann::json::array(), 1, "2025-01-31T08:00:00")},
        {"not a date", document(nlohmann::json::array(), 1, "yesterday")},
        {"entry without addOn", document(nlohmann::json::array({entryJson("ok"), withoutAddOn}))},
        {"entry without sample", document(nlohmann::json::array({withoutSample}))},
        {"entry without files", document(nlohmann::json::array({withoutFiles}))},
        {"unknown expression", document(nlohmann::json::array({badExpression}))},
        {"last as text", document(nlohmann::json::array({stringLast}))},
        {"null name", document(nlohmann::json::array({nullName}))},
        {"size as text", document(nlohmann::json::array({sizeAsText}))},
        {"fractional size", document(nlohmann::json::array({fractionalSize}))},
    };
    for (const auto& [name, bytes] : cases) {
        const auto index = decode(bytes);
        ASSERT_FALSE(index) << name;
        // The string alternative separates malformed JSON or shapes from the unsupported-format
        // CatalogIndexError.
        EXPECT_TRUE(std::holds_alternative<std::string>(index.error().reason)) << name;
    }
}

// By contrast, a format of 1.0 is taken as the integer 1, and a null last reads as false, the same
// as an absent one.
TEST(CatalogIndexDecode, IntegralFloatFormatAndNullLastAreAccepted) {
    auto e = entryJson("bo");
    e["last"] = nullptr;
    const auto index = decode(document(nlohmann::json::array({e}), 1.0));
    ASSERT_TRUE(index);
    EXPECT_FALSE(index->packs.at(0).last);
}

// Entries that parse but break a rule are dropped with one log line each, prefixed with their id.
// The surviving entries keep their order.
TEST(CatalogIndexDecode, DropsEntriesWithProblemsAndLogsEachOnce) {
    auto badVersion = entryJson("cy", "1..2");
    auto noPack = entryJson("dee");
    noPack["files"] = nlohmann::json::object();
    LogLines lines;
    const auto index = decode(document(nlohmann::json::array({entryJson("bo"), badVersion, noPack,
                                                              entryJson("Upper"), entryJson("ok")})),
                              &lines);
    ASSERT_TRUE(index);
    ASSERT_EQ(index->packs.size(), 2u);
    EXPECT_EQ(index->packs[0].id, "bo");
    EXPECT_EQ(index->packs[1].id, "ok");
    EXPECT_EQ(lines.lines(), (std::vector<std::string>{
                                 "catalog: dropped entry cy: version \"1..2\" is not dotted numbers",
                                 "catalog: dropped entry dee: no pack.json",
                                 "catalog: dropped entry Upper: id \"Upper\" is not 1-40 of a-z, 0-9 and -",
                             }));
}

// Only the first entry for an id can be kept. Here the second bo also has its own version problem,
// and both reasons are joined with "; " into a single line.
TEST(CatalogIndexDecode, TheFirstEntryOfAnIdDecides) {
    {
        LogLines lines;
        const auto index =
            decode(document(nlohmann::json::array({entryJson("bo"), entryJson("bo", "x")})), &lines);
        ASSERT_TRUE(index);
        ASSERT_EQ(index->packs.size(), 1u);
        EXPECT_EQ(index->packs[0].version, "1.0");
        EXPECT_EQ(lines.lines(),
                  (std::vector<std::string>{"catalog: dropped entry bo: version \"x\" is not dotted "
                                            "numbers; a second entry for bo"}));
    }
    {
        // The first bo is dropped for its version, yet its id still counts as seen. The later
        // valid bo is therefore dropped as a second entry and no bo remains, which gives two log
        // lines.
        LogLines lines;
        const auto index =
            decode(document(nlohmann::json::array({entryJson("bo", "bad"), entryJson("bo")})), &lines);
        ASSERT_TRUE(index);
        EXPECT_TRUE(index->packs.empty());
        EXPECT_EQ(lines.lines().size(), 2u);
        EXPECT_EQ(lines.lines().back(), "catalog: dropped entry bo: a second entry for bo");
    }
}

// problems() lists every rule an entry breaks, in the order id, version, missing pack.json, then
// per file its name and its ref. It returns an empty list when all the rules hold.
TEST(CatalogEntryProblems, FollowTheCharacterRules) {
    struct Case {
        std::string id;
        std::string version;
        std::map<std::string, FileRef> files;
        std::vector<std::string> problems;
    };
    // A size of 0 is allowed; only the negative size case below fails.
    const FileRef good{digest, 0};
    // forty is the longest allowed id. name64 has 64 characters and is accepted, while name64 plus
    // one character is refused.
    const std::string forty(40, 'a');
    const std::string name64 = "a" + std::string(63, 'b');
    const std::vector<Case> cases = {
        {"a", "1.0.2", {{"pack.json", good}}, {}},
        {forty, "1", {{"pack.json", good}, {"thumb.webp", good}, {"atlas_2.png", good}, {name64, good}}, {}},
        {"", "1", {{"pack.json", good}}, {"id \"\" is not 1-40 of a-z, 0-9 and -"}},
        {forty + "a", "1", {{"pack.json", good}}, {"id \"" + forty + "a\" is not 1-40 of a-z, 0-9 and -"}},
        {"a_b", "1", {{"pack.json", good}}, {"id \"a_b\" is not 1-40 of a-z, 0-9 and -"}},
        {"bo", "", {{"pack.json", good}}, {"version \"\" is not dotted numbers"}},
        {"bo", "1.a", {{"pack.json", good}}, {"version \"1.a\" is not dotted numbers"}},
        {"bo", "1", {}, {"no pack.json"}},
        {"BO",
         "x",
         {},
         {"id \"BO\" is not 1-40 of a-z, 0-9 and -", "version \"x\" is not dotted numbers", "no pack.json"}},
        {"bo", "1", {{"pack.json", good}, {".hidden", good}}, {"file name \".hidden\" is not a plain name"}},
        {"bo", "1", {{"pack.json", good}, {"a/b", good}}, {"file name \"a/b\" is not a plain name"}},
        {"bo", "1", {{"pack.json", good}, {"", good}}, {"file name \"\" is not a plain name"}},
        {"bo",
         "1",
         {{"pack.json", good}, {name64 + "c", good}},
         {"file name \"" + name64 + "c\" is not a plain name"}},
        {"bo", "1", {{"pack.json", FileRef{digest, -1}}}, {"pack.json: bad size or sha256"}},
        {"bo", "1", {{"pack.json", FileRef{std::string(63, 'a'), 1}}}, {"pack.json: bad size or sha256"}},
        {"bo",
         "1",
         {{"pack.json", FileRef{"A" + std::string(63, 'a'), 1}}},
         {"pack.json: bad size or sha256"}},
        {"bo",
         "1",
         {{"pack.json", good}, {"../x", FileRef{"", -1}}},
         {"file name \"../x\" is not a plain name", "../x: bad size or sha256"}},
    };
    // Only id, version and files are set; the display fields stay default-constructed.
    for (const auto& c : cases) {
        CatalogEntry entry;
        entry.id = c.id;
        entry.version = c.version;
        entry.files = c.files;
        EXPECT_EQ(entry.problems(), c.problems) << "id " << c.id << " version " << c.version;
    }
    // Empty display texts still give no problems, because problems() checks only id, version and
    // files.
    CatalogEntry unnamed;
    unnamed.id = "bo";
    unnamed.version = "1";
    unnamed.files = {{"pack.json", good}};
    EXPECT_TRUE(unnamed.problems().empty()) << "display texts are not validated";
}

// Offsets are applied to reach one instant: 09:30 at +01:30 and 06:00 at -02:00 both equal 08:00
// UTC, so all three values compare equal. logText prints the UTC time with a +0000 zone.
TEST(InternetDate, ParsesRfc3339WithWholeSeconds) {
    const auto utc = InternetDate::parse("2025-01-31T08:00:00Z");
    ASSERT_TRUE(utc);
    EXPECT_EQ(utc->unixSeconds(), 1738310400.0);
    EXPECT_EQ(InternetDate::parse("2025-01-31T09:30:00+01:30"), utc);
    EXPECT_EQ(InternetDate::parse("2025-01-31T06:00:00-02:00"), utc);
    EXPECT_EQ(InternetDate::logText(*utc), "2025-01-31 08:00:00 +0000");
    // Refused, in order: an impossible day, month 13, hour 24, minute 60, a space instead of T, a
    // lower-case z, an offset without a colon, fractional seconds, a two-digit year and empty
    // text.
    for (const char* bad : {"2025-02-30T00:00:00Z", "2025-13-01T00:00:00Z", "2025-01-01T24:00:00Z",
                            "2025-01-01T00:60:00Z", "2025-01-01 00:00:00Z", "2025-01-01T00:00:00z",
                            "2025-01-01T00:00:00+0100", "2025-01-01T00:00:00.000Z", "25-01-01T00:00:00Z", ""})
        EXPECT_FALSE(InternetDate::parse(bad)) << bad;
}

} // namespace
