#pragma once

#include <string>
#include <string_view>

namespace wrenlings {

// The text rules of the Browse window's search and order, without any locale.
namespace SearchText {

// Which characters a trim removes at both ends.
enum class Trim {
    // Unicode white space (general category Z), tab and the line breaks U+000A to U+000D and U+0085.
    whitespaceAndNewlines,
    // Space separators (general category Zs) and tab only: line breaks stay.
    spaces,
};

// The text without the characters of `set` at both ends. Malformed UTF-8 is kept as it is.
std::string trimmed(std::string_view text, Trim set);

// The form a search compares: canonical decomposition, nonspacing marks dropped, full case folding and
// composition again, so that "CAFE" finds "café". A malformed byte reads as U+FFFD.
std::string folded(std::string_view text);

// Whether `text` contains `query`, both compared in their folded forms.
bool matches(std::string_view text, std::string_view query);
// The same for a query already folded.
bool containsFolded(std::string_view text, std::string_view foldedQuery);

// Lower case by the Unicode default mapping (the same in every locale), canonically composed.
std::string lowercased(std::string_view text);

} // namespace SearchText

} // namespace wrenlings
