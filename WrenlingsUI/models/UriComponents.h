#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace wrenlings {

// An absolute URI split strictly by the generic syntax of RFC 3986, without resolving anything and without
// decoding: every part keeps its percent-encoded form. A part that the text does not hold is absent, which
// tells "wrenlings://add/x" (no user) from "wrenlings://@add/x" (an empty user) and "x:/p" from "x:/p?".
struct UriComponents {
    std::string scheme; // as written; compare it lowercased
    std::optional<std::string> user;
    std::optional<std::string> password;
    std::optional<std::string> host; // present exactly when the URI has an authority ("//"); may be empty
    std::optional<std::string> port; // digits only, possibly empty ("host:")
    std::string path;
    std::optional<std::string> query;
    std::optional<std::string> fragment;

    friend bool operator==(const UriComponents&, const UriComponents&) = default;

    // Absent for anything that is not an absolute URI: no scheme, a character outside the syntax (spaces,
    // control characters, non-ASCII), a malformed percent escape, host, port or IP literal.
    static std::optional<UriComponents> split(std::string_view text);

    // The scheme at the start of a text that need not be a valid URI (letters, digits, "+", "-" and "." up
    // to the first ":", beginning with a letter), lowercased; absent when there is none.
    static std::optional<std::string> leadingScheme(std::string_view text);
};

} // namespace wrenlings
