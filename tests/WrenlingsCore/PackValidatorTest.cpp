/*
 * Tests validate(pack, catalog). Each case builds a pack that passes against a small catalog,
 * applies one change, and compares the full list of problem messages, order included. In the
 * catalog, universal moments need 1 line each and water theme moments 2 each; the quiet theme has
 * no moments. PackCases covers frames, grid size, themes, line counts and moment sets. LineTexts
 * changes only the first drink line to test each text rule alone. Problems about moments come out
 * sorted by moment id, after any theme, frame and grid messages.
 */
#include "WrenlingsCore/PackValidator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace wrenlings {
namespace {

using Problems = std::vector<std::string>;

// Start of the frames problem; each case appends the frame count it found, for example
// framesMessage + "8".
const std::string framesMessage = "expressions: frames must hold each of happy, curious, caring, sleepy, "
                                  "annoyed, angry, proud, love once, got ";

// Builds a moment with a default Rule; the label feeds only its name and description.
MomentDef moment(std::string label) {
    return MomentDef{label, "About " + label + ".", Rule{}};
}

Catalog makeCatalog() {
    Catalog catalog;
    catalog.format = 1;
    // Counts are keyed by the kind of moment, not by moment id: "universal" sets the count for
    // hello and welcome_back, and "theme" sets it for the theme's own moments.
    catalog.linesPerMoment = {{"universal", 1}, {"theme", 2}};
    catalog.universal = {{"hello", moment("Hello")}, {"welcome_back", moment("Welcome back")}};
    catalog.themes["water"] =
        ThemeDef{"Water", "Drinking.", {{"drink", moment("Drink")}, {"refill", moment("Refill")}}};
    catalog.themes["quiet"] = ThemeDef{"Quiet", "No moments of its own.", {}};
    return catalog;
}

Pack makePack() {
    Pack pack;
    pack.format = 1;
    pack.id = "pip";
    pack.name = "Pip";
    pack.tagline = "Small.";
    pack.theme = "water";
    pack.vibe = "calm";
    // A 4-column, 2-row grid holds exactly 8 cells, which matches the eight frames, each
    // expression once.
    pack.expressions =
        AtlasInfo{"atlas.png", 4, 2, 128, 0.25, {allExpressions.begin(), allExpressions.end()}};
    // Each moment has exactly the number of lines its kind needs, and every expression used here
    // has a frame.
    pack.lines = {
        {"hello", {{"Hello there.", Expression::happy}}},
        {"welcome_back", {{"You are back.", Expression::love}}},
        {"drink", {{"Have a sip.", Expression::caring}, {"Glass time.", Expression::curious}}},
        {"refill", {{"Fill it up.", Expression::proud}, {"Bottle's empty.", Expression::annoyed}}},
    };
    return pack;
}

struct PackCase {
    std::string name;
    std::function<void(Pack&, Catalog&)> change;
    Problems expected;
};

class PackCases : public ::testing::TestWithParam<PackCase> {};

// Comparing the whole vector checks both which problems appear and the order they appear in.
TEST_P(PackCases, ReportsExactlyTheseProblems) {
    Pack pack = makePack();
    Catalog catalog = makeCatalog();
    GetParam().change(pack, catalog);
    EXPECT_EQ(validate(pack, catalog), GetParam().expected);
}

void dropLove(Pack& pack) {
    // Eight entries, one repeated, so "love" has no frame; no line of the base pack uses love except one.
    pack.expressions.frames.back() = Expression::happy;
    // With this line also switched to happy, dropLove produces only the frames problem and no line
    // problem.
    pack.lines["welcome_back"] = {{"You are back.", Expression::happy}};
}

// The last argument names each generated test after its case's name field, so those names must be
// unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Validator, PackCases,
    ::testing::Values(
        PackCase{"Valid", [](Pack&, Catalog&) {}, {}},
        PackCase{"FramesInAnyOrder",
                 [](Pack& p, Catalog&) {
                     // Reversed frames still pass, so frames are checked as each expression once,
                     // in any order.
                     std::reverse(p.expressions.frames.begin(), p.expressions.frames.end());
                 },
                 {}},
        PackCase{"EightFramesOneRepeated", [](Pack& p, Catalog&) { dropLove(p); }, {framesMessage + "8"}},
        PackCase{"NineFramesOverflowTheGrid",
                 [](Pack& p, Catalog&) { p.expressions.frames.push_back(Expression::happy); },
                 {framesMessage + "9", "expressions: a 4x2 grid cannot hold 9 frames"}},
        PackCase{"NoFramesAtAll",
                 [](Pack& p, Catalog&) {
                     p.expressions.frames.clear();
                     // The hello line is flagged because its expression has no frame, and the
                     // emptied lists fail their count rather than being reported as missing.
                     p.lines = {{"hello", {{"Hi.", Expression::happy}}},
                                {"welcome_back", {}},
                                {"drink", {}},
                                {"refill", {}}};
                 },
                 {framesMessage + "0", "drink: needs exactly 2 lines", "hello: expression happy has no frame",
                  "refill: needs exactly 2 lines", "welcome_back: needs exactly 1 lines"}},
        PackCase{"GridTooSmall", [](Pack& p, Catalog&) { p.expressions.columns = 3; },
                 {"expressions: a 3x2 grid cannot hold 8 frames"}},
        PackCase{"ZeroColumnsFailEvenWithoutFrames",
                 [](Pack& p, Catalog&) {
                     // A 0x2 grid is reported even when holding 0 frames, so a grid side of zero
                     // is a problem in itself, not only a shortage of cells.
                     p.expressions.columns = 0;
                     p.expressions.frames.clear();
                     // An empty lines map reports every required moment as missing.
                     p.lines.clear();
                 },
                 {framesMessage + "0", "expressions: a 0x2 grid cannot hold 0 frames", "drink: missing",
                  "hello: missing", "refill: missing", "welcome_back: missing"}},
        PackCase{"NegativeRows", [](Pack& p, Catalog&) { p.expressions.rows = -1; },
                 {"expressions: a 4x-1 grid cannot hold 8 frames"}},
        PackCase{"GridBeyondSixtyFourBitsHoldsEverything",
                 [](Pack& p, Catalog&) {
                     // The product of these sides overflows 64 bits, and the empty result shows
                     // the capacity must not wrap around to a small or negative number.
                     p.expressions.columns = std::numeric_limits<std::int64_t>::max();
                     p.expressions.rows = std::numeric_limits<std::int64_t>::max();
                 },
                 {}},
        PackCase{"SmallestColumnsAndNegativeRows",
                 [](Pack& p, Catalog&) {
                     // The minimum times -1 is one past the int64 maximum; the grid is still
                     // reported, and the message prints the minimum in full.
                     p.expressions.columns = std::numeric_limits<std::int64_t>::min();
                     p.expressions.rows = -1;
                 },
                 {"expressions: a -9223372036854775808x-1 grid cannot hold 8 frames"}},
        PackCase{"UnknownThemeStillJudgesUniversalMoments",
                 [](Pack& p, Catalog&) {
                     // Fire is not in the catalog, so only universal moments are checked: hello
                     // now has 2 lines against a count of 1, welcome_back's dash is flagged, and
                     // drink and refill raise nothing.
                     p.theme = "fire";
                     p.lines["hello"].push_back({"Again.", Expression::happy});
                     p.lines["welcome_back"] = {{"Back \xe2\x80\x94 finally.", Expression::love}};
                     p.lines["drink"] = {{"\xe2\x98\x95", Expression::happy}}; // not required: never judged
                 },
                 {"unknown theme \"fire\"", "hello: needs exactly 1 lines",
                  "welcome_back: em/en dash: Back \xe2\x80\x94 finally."}},
        PackCase{"ThemeWithoutMomentsNeedsOnlyUniversalOnes",
                 [](Pack& p, Catalog&) {
                     // Quiet has no moments, so removing both water moments leaves nothing to
                     // report.
                     p.theme = "quiet";
                     p.lines.erase("drink");
                     p.lines.erase("refill");
                 },
                 {}},
        PackCase{"MissingMomentsSortedById",
                 [](Pack& p, Catalog&) {
                     // Missing moments are listed by id, not in the catalog's universal-then-theme
                     // order.
                     p.lines.erase("welcome_back");
                     p.lines.erase("drink");
                 },
                 {"drink: missing", "welcome_back: missing"}},
        PackCase{"ExtraMomentsAreNotJudged",
                 [](Pack& p, Catalog&) {
                     // Ids outside the theme get only the not-a-moment message; their line text,
                     // empty in one case, is not checked.
                     p.lines["zz_nap"] = {{"", Expression::happy}};
                     p.lines["aa_stretch"] = {{"\xf0\x9f\x98\x80", Expression::love}};
                 },
                 {"aa_stretch: not a moment of theme water", "zz_nap: not a moment of theme water"}},
        PackCase{"NoThemeCountInCatalog",
                 [](Pack& p, Catalog& c) {
                     // Without a theme count, each theme moment fails with "?" for the number, and
                     // the empty drink text set below adds no message of its own.
                     c.linesPerMoment.erase("theme");
                     p.lines["drink"][0].text = ""; // not judged one by one
                 },
                 {"drink: needs exactly ? lines", "refill: needs exactly ? lines"}},
        PackCase{"NoCountsAtAll", [](Pack&, Catalog& c) { c.linesPerMoment.clear(); },
                 {"drink: needs exactly ? lines", "hello: needs exactly ? lines", "refill: needs exactly ? lines",
                  "welcome_back: needs exactly ? lines"}},
        PackCase{"OtherCountKeysAreIgnored",
                 [](Pack&, Catalog& c) {
                     // Only the keys "universal" and "theme" are read; using a moment id or a
                     // theme name as a key changes nothing.
                     c.linesPerMoment["drink"] = 5;
                     c.linesPerMoment["water"] = 5;
                 },
                 {}},
        PackCase{"EmptyListWithCountTwo", [](Pack& p, Catalog&) { p.lines["drink"].clear(); },
                 {"drink: needs exactly 2 lines"}},
        PackCase{"EmptyListsWithCountZeroPass",
                 [](Pack& p, Catalog& c) {
                     // A count of 0 is met by empty lists.
                     c.linesPerMoment["theme"] = 0;
                     p.lines["drink"].clear();
                     p.lines["refill"].clear();
                 },
                 {}},
        PackCase{"NegativeCount", [](Pack&, Catalog& c) { c.linesPerMoment["universal"] = -1; },
                 {"hello: needs exactly -1 lines", "welcome_back: needs exactly -1 lines"}},
        PackCase{"UniversalCountAppliesToUniversalIdsOnly",
                 [](Pack& p, Catalog& c) {
                     // Raising the universal count to 2 fixes hello, which now has 2 lines, and
                     // leaves welcome_back failing with its single line.
                     c.linesPerMoment["universal"] = 2;
                     p.lines["hello"].push_back({"Hi again.", Expression::happy});
                 },
                 {"welcome_back: needs exactly 2 lines"}},
        PackCase{"UniversalIdHidesThemeIdOfTheSameName",
                 [](Pack& p, Catalog& c) {
                     // hello is both a universal and a water moment; it is judged by the universal
                     // count of 1 only, so its 2 lines give one message, not two.
                     c.themes["water"].moments["hello"] = moment("Theme hello");
                     p.lines["hello"].push_back({"Hi again.", Expression::happy});
                 },
                 {"hello: needs exactly 1 lines"}},
        PackCase{"LineWithoutFrameAndBlankText",
                 [](Pack& p, Catalog&) {
                     dropLove(p);
                     // Whitespace-only text counts as empty; the line's frame problem is listed
                     // before its text problem.
                     p.lines["drink"][0] = {" \t\n ", Expression::love};
                 },
                 {framesMessage + "8", "drink: expression love has no frame", "drink: empty text"}},
        PackCase{"LineWithEveryFault",
                 [](Pack& p, Catalog&) {
                     dropLove(p);
                     // One line that breaks the length, dash and emoji rules gets one message per
                     // rule, in that order, each quoting the whole text, after the frame message.
                     p.lines["refill"][1] = {std::string(80, 'a') + " \xe2\x80\x93 \xf0\x9f\x92\xa7 zz",
                                             Expression::love};
                 },
                 {framesMessage + "8", "refill: expression love has no frame",
                  "refill: over 80 chars: " + std::string(80, 'a') + " \xe2\x80\x93 \xf0\x9f\x92\xa7 zz",
                  "refill: em/en dash: " + std::string(80, 'a') + " \xe2\x80\x93 \xf0\x9f\x92\xa7 zz",
                  "refill: emoji: " + std::string(80, 'a') + " \xe2\x80\x93 \xf0\x9f\x92\xa7 zz"}},
        PackCase{"LinesJudgedInIdThenListOrder",
                 [](Pack& p, Catalog&) {
                     p.lines["welcome_back"][0].text = "";
                     p.lines["drink"][1].text = "\xe2\x84\xa2";
                     // Line [0] is set after [1], yet its message comes first, so messages follow
                     // the list order within a moment.
                     p.lines["drink"][0].text = "\xc2\xa9";
                 },
                 {"drink: emoji: \xc2\xa9", "drink: emoji: \xe2\x84\xa2", "welcome_back: empty text"}}),
    [](const auto& info) { return info.param.name; });

// One line of the moment "drink"; the other line of that moment is clean.
struct TextCase {
    std::string name;
    std::string text;
    std::vector<std::string> expected; // message suffixes after "drink: "
};

class LineTexts : public ::testing::TestWithParam<TextCase> {};

TEST_P(LineTexts, AreJudgedOnTheirOwn) {
    Pack pack = makePack();
    // Only drink's first line changes; its second line and every other moment stay as makePack
    // built them, so any problem comes from this text alone.
    pack.lines["drink"][0].text = GetParam().text;
    Problems expected;
    for (const auto& suffix : GetParam().expected) {
        expected.push_back("drink: " + suffix);
    }
    EXPECT_EQ(validate(pack, makeCatalog()), expected);
}

const std::string astral = "\xf0\x9d\x90\x80"; // U+1D400, two UTF-16 units, not pictographic

// Length is counted on the untrimmed text in UTF-16 units: 78 x's plus the astral character make
// 80 and pass, 79 plus it make 81 and fail, and two leading spaces push 79 x's to 81. Unicode
// spaces and separators count as blank, but a zero-width space is text. Both dash kinds together
// still give a single message. Digits, "#", "*" and flag letters are not flagged as emoji, and
// malformed bytes raise no problem.
INSTANTIATE_TEST_SUITE_P(
    Validator, LineTexts,
    ::testing::Values(
        TextCase{"Empty", "", {"empty text"}}, TextCase{"AsciiBlanks", " \t\r\n\v\f ", {"empty text"}},
        TextCase{"NoBreakAndIdeographicSpaces", "\xc2\xa0\xe3\x80\x80", {"empty text"}},
        TextCase{"NextLineAndSeparators", "\xc2\x85\xe2\x80\xa8\xe2\x80\xa9", {"empty text"}},
        TextCase{"ZeroWidthSpaceIsText", "\xe2\x80\x8b", {}}, TextCase{"Exactly80", std::string(80, 'x'), {}},
        TextCase{"Over80", std::string(81, 'x'), {"over 80 chars: " + std::string(81, 'x')}},
        TextCase{"AstralCountsTwo", std::string(78, 'x') + astral, {}},
        TextCase{"AstralPushesOver",
                 std::string(79, 'x') + astral,
                 {"over 80 chars: " + std::string(79, 'x') + astral}},
        TextCase{"LengthIsOfUntrimmedText",
                 "  " + std::string(79, 'x'),
                 {"over 80 chars: " + std::string(2, ' ') + std::string(79, 'x')}},
        TextCase{"EightyMultiByteCharsPass",
                 [] {
                     // Eighty two-byte characters are 160 bytes but still pass, so length is not
                     // counted in bytes.
                     std::string s;
                     for (int i = 0; i < 80; ++i)
                         s += "\xc3\xa9";
                     return s;
                 }(),
                 {}},
        TextCase{"HyphenPasses", "Sit up - now.", {}},
        TextCase{"EnDash", "Sit up \xe2\x80\x93 now.", {"em/en dash: Sit up \xe2\x80\x93 now."}},
        TextCase{"EmDash", " Sit up \xe2\x80\x94 now. ", {"em/en dash:  Sit up \xe2\x80\x94 now. "}},
        TextCase{"BothDashesOnce",
                 "a \xe2\x80\x93 b \xe2\x80\x94 c",
                 {"em/en dash: a \xe2\x80\x93 b \xe2\x80\x94 c"}},
        TextCase{"Copyright", "\xc2\xa9 me", {"emoji: \xc2\xa9 me"}},
        TextCase{"Registered", "brand\xc2\xae", {"emoji: brand\xc2\xae"}},
        TextCase{"TradeMark", "Tea\xe2\x84\xa2", {"emoji: Tea\xe2\x84\xa2"}},
        TextCase{"HotBeverage", "Tea \xe2\x98\x95", {"emoji: Tea \xe2\x98\x95"}},
        TextCase{"Face", "\xf0\x9f\x98\x80", {"emoji: \xf0\x9f\x98\x80"}},
        TextCase{"DigitsHashStar", "#1 * 2", {}},
        TextCase{"FlagLetters", "\xf0\x9f\x87\xa9\xf0\x9f\x87\xaa", {}},
        TextCase{"MalformedUtf8IsNotAFault", "ok \xff\xfe", {}}),
    [](const auto& info) { return info.param.name; });

} // namespace
} // namespace wrenlings
