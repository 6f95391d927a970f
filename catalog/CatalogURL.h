#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace wrenlings {

// An absolute URL as RFC 3986 reads it (split by `UriComponents`), kept as written: the catalog compares
// schemes and hosts without regard to case but never rewrites them. Presence matters: "http://h/?" has an
// empty query that is present.
struct CatalogURL {
    std::string scheme;
    bool hasAuthority = false;
    std::optional<std::string> userinfo;
    std::string host;                // as written; an IPv6 literal keeps its brackets
    std::optional<std::string> port; // the digits as written; absent when none are given
    std::string path;                // percent escapes as written
    std::optional<std::string> query;
    std::optional<std::string> fragment;

    friend bool operator==(const CatalogURL&, const CatalogURL&) = default;

    // A URL with a scheme; absent for anything RFC 3986 does not allow (spaces, controls, non-ASCII,
    // broken percent escapes, a port above 65535).
    static std::optional<CatalogURL> parse(std::string_view text);

    std::string text() const;

    // This URL with a relative path of plain segments (no ".", "..", "?" or "#") read against it: the
    // path up to its last "/" followed by `relative`, dot segments removed.
    CatalogURL appending(std::string_view relative) const;

    // The port number: the explicit one when given and valid, else absent.
    std::optional<int> portNumber() const;

    // Percent escapes decoded; absent for a "%" not followed by two hexadecimal digits.
    static std::optional<std::string> percentDecoded(std::string_view text);

    // RFC 3986 remove_dot_segments.
    static std::string removingDotSegments(std::string_view path);

    // ASCII lower case.
    static std::string lowercased(std::string_view text);
};

} // namespace wrenlings
