#pragma once

#include <string>
#include <string_view>

namespace wrenlings {

// White space and line breaks in the Unicode sense: tab to carriage return, NEL, and the space, line and
// paragraph separators.
bool isWhitespaceOrNewline(char32_t c);

// `text` without leading and trailing white space and line breaks. Malformed UTF-8 is never trimmed.
std::string_view trimmedWhitespaceAndNewlines(std::string_view text);

// `bytes` as UTF-8 text, each malformed sequence replaced by U+FFFD.
std::string replacingInvalidUTF8(std::string_view bytes);

} // namespace wrenlings
