/*
 * Tests the Pack decoder against the shared pack.json fixture. One test loads the file whole.
 * Another mutates a freshly parsed copy one key at a time to pin down which shapes decode. Others
 * check that the version key is dropped, that a written pack decodes back equal, and that an error
 * names the failing path. It also covers the ID and plain file name predicates and the expression
 * name mapping.
 */
#include "WrenlingsCore/Pack.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <unordered_set>

using namespace wrenlings;

namespace {

const std::filesystem::path fixture = std::filesystem::path(WRENLINGS_FIXTURES_DIR) / "core" / "pack.json";

// Parses the fixture again on each call, so every mutation starts from the untouched file; value()
// unwraps the parse result.
json::Value fixtureValue() {
    std::ifstream in(fixture);
    return json::parse(std::string(std::istreambuf_iterator<char>(in), {})).value();
}

TEST(Pack, DecodesTheFixture) {
    const auto pack = Pack::load(fixture).value();
    EXPECT_EQ(pack.id, "drip");
    EXPECT_EQ(pack.theme, "water");
    EXPECT_FALSE(pack.addOn);
    EXPECT_EQ(pack.expressions.columns, 4);
    EXPECT_EQ(pack.expressions.ledge, 0.25);
    // Frames must equal allExpressions in that exact order, so the fixture lists every expression
    // once.
    EXPECT_EQ(pack.expressions.frames, std::vector<Expression>(allExpressions.begin(), allExpressions.end()));
    EXPECT_EQ(pack.lines.at("hello").at(1), (Line{"Hi there.", Expression::love}));
}

TEST(Pack, StrictDecoding) {
    // Each row edits one key of a fresh fixture and states whether decoding must still succeed.
    // Wrong types fail: a string cell, columns of 4.5 or true, a null name, a non-array line list.
    // Values that are only out of range still decode: ledge 0, ten frames, empty lines. A null
    // addOn decodes but a string addOn does not.
    struct Mutation {
        const char* name;
        std::function<void(json::Value&)> apply;
        bool decodes;
    } const mutations[] = {
        {"capitalised expression", [](json::Value& j) { j["lines"]["hello"][0]["expression"] = "Happy"; },
         false},
        {"empty expression", [](json::Value& j) { j["lines"]["hello"][0]["expression"] = ""; }, false},
        {"unknown frame", [](json::Value& j) { j["expressions"]["frames"][3] = "bored"; }, false},
        {"ten frames",
         [](json::Value& j) {
             // Growing frames to ten with two repeats still decodes, so frame count and uniqueness
             // are not checked while decoding.
             j["expressions"]["frames"].push_back("love");
             j["expressions"]["frames"].push_back("happy");
         },
         true},
        {"ledge 0", [](json::Value& j) { j["expressions"]["ledge"] = 0; }, true},
        {"cell as a string", [](json::Value& j) { j["expressions"]["cell"] = "256"; }, false},
        {"columns 4.5", [](json::Value& j) { j["expressions"]["columns"] = 4.5; }, false},
        {"columns true", [](json::Value& j) { j["expressions"]["columns"] = true; }, false},
        {"no lines", [](json::Value& j) { j["lines"] = json::Value::object(); }, true},
        {"empty line list", [](json::Value& j) { j["lines"]["hello"] = json::Value::array(); }, true},
        {"line list not an array", [](json::Value& j) { j["lines"]["hello"] = "Hi"; }, false},
        {"line text missing", [](json::Value& j) { j["lines"]["hello"][0].erase("text"); }, false},
        {"addOn null", [](json::Value& j) { j["addOn"] = nullptr; }, true},
        {"addOn string", [](json::Value& j) { j["addOn"] = "yes"; }, false},
        {"name null", [](json::Value& j) { j["name"] = nullptr; }, false},
        {"atlas as a list", [](json::Value& j) { j["expressions"] = json::Value::array(); }, false},
        {"vibe missing", [](json::Value& j) { j.erase("vibe"); }, false},
    };
    for (const auto& m : mutations) {
        auto value = fixtureValue();
        m.apply(value);
        const auto result = Pack::fromJson(value);
        // The decoder's error text is appended only when decoding failed, to show why a case that
        // should pass did not.
        EXPECT_EQ(result.has_value(), m.decodes) << m.name << (result ? "" : ": " + result.error());
    }
}

TEST(Pack, VersionKeyIsIgnoredAndAddOnIsWritten) {
    auto withVersion = fixtureValue();
    auto without = withVersion;
    // Both decodes must give equal packs, so the version key adds nothing to the decoded value.
    without.erase("version");
    const auto pack = Pack::fromJson(withVersion).value();
    EXPECT_EQ(pack, Pack::fromJson(without).value());

    const auto written = pack.toJson();
    // The written object has 9 keys, and addOn is written even when it is false.
    EXPECT_EQ(written.size(), 9u);
    EXPECT_EQ(written["addOn"], false);
    // Round trip through text: writing and then decoding must give back an equal pack.
    EXPECT_EQ(Pack::decode(json::write(written).value()).value(), pack);
}

TEST(Pack, ErrorNamesTheLine) {
    auto value = fixtureValue();
    value["lines"]["hello"][1]["expression"] = "Love";
    // The path in the error gives map keys with dots and list indexes in brackets, then quotes the
    // rejected value.
    EXPECT_EQ(Pack::fromJson(value).error(), "lines.hello[1].expression: \"Love\" is not an expression");
}

TEST(Pack, IDsAndFileNames) {
    struct Case {
        std::string_view text;
        bool packID;
        bool plainFileName;
    };
    // The 40-character string is an ID and the 41-character one is not. Uppercase, an underscore
    // and a dot fail as IDs but are fine in file names. Empty text, "." and "..", any slash, and
    // an embedded NUL (built with an explicit length of 6) fail both.
    const Case cases[] = {
        {"mirchi", true, true},
        {"sir-pounce", true, true},
        {"a", true, true},
        {std::string_view("0123456789012345678901234567890123456789"), true, true},
        {std::string_view("01234567890123456789012345678901234567890"), false, true},
        {"", false, false},
        {"Mirchi", false, true},
        {"sir_pounce", false, true},
        {"atlas.png", false, true},
        {".", false, false},
        {"..", false, false},
        {"../atlas.png", false, false},
        {"/etc/passwd", false, false},
        {std::string_view("at\0las", 6), false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isPackID(c.text), c.packID) << c.text;
        EXPECT_EQ(isPlainFileName(c.text), c.plainFileName) << c.text;
    }
}

TEST(Pack, Expressions) {
    const char* names[] = {"happy", "curious", "caring", "sleepy", "annoyed", "angry", "proud", "love"};
    // The order of allExpressions matches the names list, and lookup is exact: a changed case or a
    // trailing space finds nothing.
    for (std::size_t i = 0; i < allExpressions.size(); ++i) {
        EXPECT_EQ(rawValue(allExpressions[i]), names[i]);
        EXPECT_EQ(expressionFromRawValue(names[i]), allExpressions[i]);
    }
    EXPECT_EQ(expressionFromRawValue("Love"), std::nullopt);
    EXPECT_EQ(expressionFromRawValue("love "), std::nullopt);

    // Line is hashed and compared on both text and expression, so the repeated happy line
    // collapses and the set holds 2.
    const std::unordered_set<Line> lines{
        {"Hi", Expression::happy}, {"Hi", Expression::love}, {"Hi", Expression::happy}};
    EXPECT_EQ(lines.size(), 2u);
}

} // namespace
