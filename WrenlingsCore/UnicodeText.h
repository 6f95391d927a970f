#pragma once

#include <string>
#include <string_view>

namespace wrenlings {

// Text rules that follow Unicode alone, never the user's locale: comparisons of canonically equivalent
// text, case mappings, white space and malformed UTF-8. Input that is not valid UTF-8 is compared and
// mapped byte for byte as far as ICU can read it.
namespace UnicodeText {

// The canonically composed form (NFC).
std::string canonical(std::string_view text);
// Canonically equivalent texts are equal; upper and lower case differ.
bool same(std::string_view a, std::string_view b);
// By the Unicode scalar values of the canonical forms.
bool less(std::string_view a, std::string_view b);

std::string lowercased(std::string_view text);
// The first character (grapheme) in upper case, the rest unchanged: "rests your eyes" -> "Rests your eyes".
std::string uppercasingFirst(std::string_view text);
// Every word (runs between white space) with its first character in upper case and the rest in lower
// case: "late snack" -> "Late Snack".
std::string capitalizedWords(std::string_view text);

// White space and line breaks: tab to carriage return, NEL, and the space, line and paragraph separators.
bool isWhitespaceOrNewline(char32_t c);
// `text` without leading and trailing white space and line breaks. Malformed UTF-8 is never trimmed.
std::string_view trimmedWhitespaceAndNewlines(std::string_view text);
// `text` without the leading and trailing characters for which `trim` answers true; trimming stops at
// malformed UTF-8.
std::string_view trimmedWhere(std::string_view text, bool (*trim)(char32_t));
// `bytes` as UTF-8 text, each malformed sequence replaced by U+FFFD.
std::string replacingInvalidUTF8(std::string_view bytes);

} // namespace UnicodeText

} // namespace wrenlings
