/*
 * Checks a parsed Pack against a Catalog and gathers every problem as a message instead of
 * stopping at the first. validate checks the atlas frames and grid first, then the theme and its
 * required moments, then each required moment's line count. Only a moment with the right count has
 * its lines passed to lineProblems. lineProblems decodes the text to code points once and checks
 * the line's frame, blankness, UTF-16 length, dashes and pictographs.
 */
#include "WrenlingsCore/PackValidator.h"

#include "WrenlingsCore/UnicodeText.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <set>
#include <string_view>

namespace wrenlings {

namespace {

// Counted as UTF-16 units: 79 ASCII characters plus U+1F600 make 81 units and fail, though they
// are only 80 code points.
constexpr std::size_t maximumLineLength = 80; // UTF-16 code units

// The code points of a UTF-8 text; a malformed sequence reads as U+FFFD.
std::vector<UChar32> codePoints(std::string_view text) {
    std::vector<UChar32> result;
    // Each code point takes at least one byte, so the byte count bounds the result.
    result.reserve(text.size());
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int64_t>(text.size());
    std::int64_t at = 0;
    while (at < length) {
        UChar32 c = 0;
        U8_NEXT(bytes, at, length, c);
        // U8_NEXT yields a negative value for a malformed sequence; storing U+FFFD keeps it one
        // character for the length and property checks.
        result.push_back(c < 0 ? 0xfffd : c);
    }
    return result;
}

std::size_t utf16Length(const std::vector<UChar32>& text) {
    std::size_t units = 0;
    for (UChar32 c : text) {
        // A code point above U+FFFF takes a surrogate pair.
        units += c >= 0x10000 ? 2 : 1;
    }
    return units;
}

// Stands in for the "\p{Extended_Pictographic}" search: a match is any single code point with the property.
bool hasPictographic(const std::vector<UChar32>& text) {
    for (UChar32 c : text) {
        if (u_hasBinaryProperty(c, UCHAR_EXTENDED_PICTOGRAPHIC)) {
            return true;
        }
    }
    return false;
}

std::vector<std::string> lineProblems(const Line& line, const std::string& moment,
                                      const std::set<Expression>& frames) {
    std::vector<std::string> problems;
    if (!frames.contains(line.expression)) {
        problems.push_back(moment + ": expression " + std::string(rawValue(line.expression)) +
                           " has no frame");
    }
    const auto text = codePoints(line.text);
    bool blank = true;
    for (UChar32 c : text) {
        if (!UnicodeText::isWhitespaceOrNewline(static_cast<char32_t>(c))) {
            blank = false;
            break;
        }
    }
    // An empty or whitespace-only text skips the length, dash and emoji checks, so it yields at
    // most two problems.
    if (blank) {
        problems.push_back(moment + ": empty text");
        return problems;
    }
    if (utf16Length(text) > maximumLineLength) {
        problems.push_back(moment + ": over 80 chars: " + line.text);
    }
    for (UChar32 c : text) {
        if (c == 0x2013 || c == 0x2014) {
            // Reported once per line, however many dashes it holds.
            problems.push_back(moment + ": em/en dash: " + line.text);
            break;
        }
    }
    if (hasPictographic(text)) {
        problems.push_back(moment + ": emoji: " + line.text);
    }
    return problems;
}

// columns × rows can hold count frames; a product beyond 64 bits holds any list.
bool gridHolds(std::int64_t columns, std::int64_t rows, std::size_t count) {
    std::int64_t product = 0;
    // A product past 64 bits is far larger than any list, so overflow counts as holding; the
    // caller has already ruled out a zero or negative side.
    if (__builtin_mul_overflow(columns, rows, &product)) {
        return true;
    }
    return static_cast<std::uint64_t>(product) >= count;
}

} // namespace

std::vector<std::string> validate(const Pack& pack, const Catalog& catalog) {
    std::vector<std::string> problems;
    const auto& atlas = pack.expressions;
    const std::set<Expression> frames(atlas.frames.begin(), atlas.frames.end());
    const std::size_t frameCount = atlas.frames.size();

    // Eight frames with one repeated form a set of seven and fail; nine frames fail on the count
    // even when all eight names appear.
    if (frameCount != allExpressions.size() || frames.size() != allExpressions.size()) {
        std::string names;
        for (Expression e : allExpressions) {
            names += names.empty() ? "" : ", ";
            names += rawValue(e);
        }
        problems.push_back("expressions: frames must hold each of " + names + " once, got " +
                           std::to_string(frameCount));
    }

    // Measured against the frames listed: a 3x3 grid holds 8, while a 2x3 grid's 6 does not.
    if (atlas.columns <= 0 || atlas.rows <= 0 || !gridHolds(atlas.columns, atlas.rows, frameCount)) {
        problems.push_back("expressions: a " + std::to_string(atlas.columns) + "x" +
                           std::to_string(atlas.rows) + " grid cannot hold " + std::to_string(frameCount) +
                           " frames");
    }

    const bool themeKnown = catalog.themes.contains(pack.theme);
    if (!themeKnown) {
        problems.push_back("unknown theme \"" + pack.theme + "\"");
    }

    // Asked even for an unknown theme; the missing and extra checks below run only for a known
    // theme, but the per-moment loop still uses whatever this set holds.
    const std::set<std::string> required = catalog.requiredMoments(pack.theme);

    if (themeKnown) {
        for (const auto& id : required) {
            if (!pack.lines.contains(id)) {
                problems.push_back(id + ": missing");
            }
        }
        for (const auto& [id, lines] : pack.lines) {
            if (!required.contains(id)) {
                problems.push_back(id + ": not a moment of theme " + pack.theme);
            }
        }
    }

    for (const auto& id : required) {
        const auto found = pack.lines.find(id);
        if (found == pack.lines.end()) {
            continue;
        }
        const auto& lines = found->second;
        // Moments in catalog.universal take the "universal" count; all others take the "theme"
        // count.
        const auto count =
            catalog.linesPerMoment.find(catalog.universal.contains(id) ? "universal" : "theme");
        if (count == catalog.linesPerMoment.end()) {
            problems.push_back(id + ": needs exactly ? lines");
            continue;
        }
        // A wrong or negative count skips that moment's line checks, and lines of moments outside
        // required are never checked at all.
        if (count->second < 0 || static_cast<std::uint64_t>(count->second) != lines.size()) {
            problems.push_back(id + ": needs exactly " + std::to_string(count->second) + " lines");
            continue;
        }
        for (const auto& line : lines) {
            auto more = lineProblems(line, id, frames);
            problems.insert(problems.end(), std::make_move_iterator(more.begin()),
                            std::make_move_iterator(more.end()));
        }
    }
    return problems;
}

} // namespace wrenlings
