/*
 * Implements the search text rules with ICU. Trimming passes one of two character tests to
 * UnicodeText::trimmedWhere. Folding turns text into the form a search compares. `matches` folds
 * the query and hands it to `containsFolded`, which folds the text the same way and then does a
 * plain substring find. A caller testing many texts against one query can fold the query once and
 * call `containsFolded` directly. All-ASCII input skips ICU in both folding and searching, and the
 * ICU path falls back to plain case folding when a normalizer can't be had.
 */
#include "WrenlingsUI/models/browse/SearchText.h"

#include "WrenlingsCore/UnicodeText.h"
#include "WrenlingsUI/models/shell/TextOrder.h"

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/stringpiece.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>

namespace wrenlings::SearchText {

namespace {

// Tab and the space separators; line breaks stay.
bool isSpace(char32_t c) {
    // 0x09 is tab. U+000A to U+000D have general category Cc, not Zs, so line breaks fail this
    // test and are kept.
    return c == 0x09 || u_charType(static_cast<UChar32>(c)) == U_SPACE_SEPARATOR;
}

icu::UnicodeString unicode(std::string_view text) {
    // ICU takes an int32_t length, so the size is narrowed to that type.
    return icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
}

std::string utf8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

} // namespace

std::string trimmed(std::string_view text, Trim set) {
    return std::string(
        UnicodeText::trimmedWhere(text, set == Trim::spaces ? isSpace : UnicodeText::isWhitespaceOrNewline));
}

std::string folded(std::string_view text) {
    // Plain ASCII has no marks to drop and folds to lower case: the common case, without ICU.
    if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        std::string out(text);
        for (char& c : out)
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
        return out;
    }
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    // One status covers both lookups. Without the normalizers the text is only case folded and
    // keeps its marks.
    if (U_FAILURE(status))
        return utf8(unicode(text).foldCase(U_FOLD_CASE_DEFAULT));
    // Decomposing splits an accented letter into base and mark: "é" (U+00E9) becomes "e" followed
    // by U+0301.
    icu::UnicodeString decomposed = nfd->normalize(unicode(text), status);
    if (U_FAILURE(status))
        return utf8(unicode(text).foldCase(U_FOLD_CASE_DEFAULT));
    icu::UnicodeString bare;
    for (std::int32_t i = 0; i < decomposed.length();) {
        const UChar32 c = decomposed.char32At(i);
        // Only nonspacing marks (Mn) are dropped, so U+0301 goes and "e" stays.
        if (u_charType(c) != U_NON_SPACING_MARK)
            bare.append(c);
        // Steps over one or two UTF-16 units, so a supplementary character is read once and not as
        // two halves.
        i += U16_LENGTH(c);
    }
    bare.foldCase(U_FOLD_CASE_DEFAULT);
    // If composing fails, the folded but still decomposed text is returned instead.
    icu::UnicodeString composed = nfc->normalize(bare, status);
    return utf8(U_SUCCESS(status) ? composed : bare);
}

bool matches(std::string_view text, std::string_view query) {
    return containsFolded(text, folded(query));
}

bool containsFolded(std::string_view text, std::string_view foldedQuery) {
    // Only the text is tested for ASCII, and the query is taken as already folded. Each text byte
    // is lowered and compared with the query byte as it is, so a non-ASCII query never matches
    // ASCII text. An empty query matches any non-empty text, but on an empty text this branch
    // returns false.
    if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        // Plain ASCII folds letter by letter, so it is searched in place.
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        return std::search(text.begin(), text.end(), foldedQuery.begin(), foldedQuery.end(),
                           [&](char a, char b) { return lower(a) == b; }) != text.end();
    }
    // Non-ASCII text is folded whole on every call, which is the ICU round trip the ASCII branch
    // avoids.
    return folded(text).find(foldedQuery) != std::string::npos;
}

std::string lowercased(std::string_view text) {
    // The root locale means no language-specific lowercase rule applies, and TextOrder::composed
    // puts the result back into composed form.
    return TextOrder::composed(utf8(unicode(text).toLower(icu::Locale::getRoot())));
}

} // namespace wrenlings::SearchText
