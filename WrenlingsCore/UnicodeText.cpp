/*
 * Provides text operations that follow Unicode rather than the user's locale. Normalization and
 * case mapping convert UTF-8 to ICU UTF-16 strings, work in the root locale, and convert back.
 * Trimming and replacement walk the UTF-8 bytes directly with ICU's U8_NEXT, so trimming returns a
 * view into the original bytes. Comparisons go through canonical(), which returns the input
 * unchanged when the NFC normalizer is unavailable or fails. Upper-casing a first character and
 * capitalizing words share upperFirst, which upper-cases the first grapheme cluster found by a
 * root-locale character break iterator.
 */
#include "WrenlingsCore/UnicodeText.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <memory>

namespace wrenlings::UnicodeText {

namespace {

icu::UnicodeString fromUtf8(std::string_view text) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string toUtf8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

// Length in UTF-16 units of the first grapheme of `text`.
int32_t firstGraphemeLength(const icu::UnicodeString& text) {
    // Empty text has no grapheme, and a length of 0 leaves upperFirst with an empty head.
    if (text.isEmpty()) {
        return 0;
    }
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status) || !it) {
        // Without a break iterator the head falls back to one code point; moveIndex32 steps over a
        // surrogate pair, so an emoji outside the BMP gives 2 units.
        return text.moveIndex32(0, 1);
    }
    it->setText(text);
    const int32_t end = it->following(0);
    // DONE means no boundary follows 0, and the whole text is then taken as a single grapheme.
    return end == icu::BreakIterator::DONE ? text.length() : end;
}

icu::UnicodeString upperFirst(const icu::UnicodeString& text, bool lowerRest) {
    const int32_t n = firstGraphemeLength(text);
    // The head is units [0, n) and the rest is everything from n, so a base letter with its
    // combining accent stays together in the head.
    icu::UnicodeString head(text, 0, n);
    icu::UnicodeString rest(text, n);
    // Root-locale full case mapping can change the length of the head, as "ß" becomes "SS"; the
    // head is built separately so this cannot shift the rest.
    head.toUpper(icu::Locale::getRoot());
    if (lowerRest) {
        rest.toLower(icu::Locale::getRoot());
    }
    return head + rest;
}

} // namespace

std::string canonical(std::string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    // The NFC instance is a shared ICU singleton and must not be deleted here.
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status) || nfc == nullptr) {
        // On failure the text is returned unchanged, so same() and less() fall back to comparing
        // raw bytes.
        return std::string(text);
    }
    const icu::UnicodeString normalized = nfc->normalize(fromUtf8(text), status);
    if (U_FAILURE(status)) {
        return std::string(text);
    }
    return toUtf8(normalized);
}

bool same(std::string_view a, std::string_view b) {
    // Byte-equal texts return early without normalizing; otherwise a precomposed "é" and "e"
    // followed by U+0301 both become the same NFC bytes.
    return a == b || canonical(a) == canonical(b);
}

bool less(std::string_view a, std::string_view b) {
    // UTF-8 byte order is the order of the scalar values.
    return canonical(a) < canonical(b);
}

std::string lowercased(std::string_view text) {
    icu::UnicodeString s = fromUtf8(text);
    // The root locale leaves out language-specific mappings such as the Turkish dotless i.
    s.toLower(icu::Locale::getRoot());
    return toUtf8(s);
}

std::string uppercasingFirst(std::string_view text) {
    return toUtf8(upperFirst(fromUtf8(text), false));
}

std::string capitalizedWords(std::string_view text) {
    const icu::UnicodeString s = fromUtf8(text);
    icu::UnicodeString out;
    int32_t i = 0;
    // The text is cut into alternating runs, each ending at the first code point whose white-space
    // status differs from the run's first code point.
    while (i < s.length()) {
        int32_t j = i;
        const bool space = u_isUWhiteSpace(s.char32At(i));
        while (j < s.length() && static_cast<bool>(u_isUWhiteSpace(s.char32At(j))) == space) {
            j = s.moveIndex32(j, 1);
        }
        const icu::UnicodeString run(s, i, j - i);
        // White-space runs are copied unchanged and every other run is upper-cased first and
        // lowered after it: "hELLO wORLD" gives "Hello World".
        out += space ? run : upperFirst(run, true);
        i = j;
    }
    return toUtf8(out);
}

bool isWhitespaceOrNewline(char32_t c) {
    // Tab, LF, VT, FF, CR and NEL are control characters (category Cc), not separators, so they
    // are tested by value.
    if (c == 0x09 || (c >= 0x0a && c <= 0x0d) || c == 0x85) {
        return true;
    }
    const auto type = u_charType(static_cast<UChar32>(c));
    // Zs, Zl and Zp are the space, line and paragraph separator categories.
    return type == U_SPACE_SEPARATOR || type == U_LINE_SEPARATOR || type == U_PARAGRAPH_SEPARATOR;
}

std::string_view trimmedWhitespaceAndNewlines(std::string_view text) {
    return trimmedWhere(text, isWhitespaceOrNewline);
}

std::string_view trimmedWhere(std::string_view text, bool (*trim)(char32_t)) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int64_t>(text.size());
    std::int64_t begin = 0;
    while (begin < length) {
        std::int64_t next = begin;
        UChar32 c = 0;
        U8_NEXT(bytes, next, length, c);
        // U8_NEXT yields a negative code point for a malformed sequence, and trimming stops there,
        // so malformed bytes are never removed.
        if (c < 0 || !trim(static_cast<char32_t>(c))) {
            break;
        }
        begin = next;
    }
    std::int64_t end = length;
    while (end > begin) {
        // Back to the lead byte of the last character, then decoded forwards: it must end exactly here.
        std::int64_t previous = end - 1;
        // The loop steps back over at most three trail bytes, because a UTF-8 character has at
        // most four bytes, and it never steps below begin.
        while (previous > begin && end - previous < 4 && U8_IS_TRAIL(bytes[previous])) {
            --previous;
        }
        std::int64_t next = previous;
        UChar32 c = 0;
        U8_NEXT(bytes, next, end, c);
        // If next stops short of end, the bytes before end are not one whole character, for
        // example stray trail bytes, and trimming stops.
        if (c < 0 || next != end || !trim(static_cast<char32_t>(c))) {
            break;
        }
        end = previous;
    }
    // begin never exceeds end because the backward loop stops at begin, so the length cannot wrap.
    return text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

std::string replacingInvalidUTF8(std::string_view text) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int64_t>(text.size());
    std::string out;
    out.reserve(text.size());
    std::int64_t at = 0;
    while (at < length) {
        const std::int64_t start = at;
        UChar32 c = 0;
        // U8_NEXT always moves at forward by at least one byte, even over a malformed sequence, so
        // the loop ends.
        U8_NEXT(bytes, at, length, c);
        if (c < 0) {
            // These three bytes are U+FFFD in UTF-8; one replacement is written for each malformed
            // sequence that U8_NEXT reports.
            out.append("\xEF\xBF\xBD");
        } else {
            out.append(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(at - start)));
        }
    }
    return out;
}

} // namespace wrenlings::UnicodeText
