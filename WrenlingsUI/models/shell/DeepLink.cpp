/*
 * Reads links of the application's own scheme. `components` splits a length-bounded text, `parse`
 * accepts only the add form, `link` falls back to Browse by the scheme alone, and `redacted`
 * builds a form that is fit for logs.
 */
#include "WrenlingsUI/models/shell/DeepLink.h"

#include "WrenlingsCore/Pack.h"
#include "WrenlingsCore/UriComponents.h"

#include <algorithm>

namespace wrenlings {

namespace {

// Lowers ASCII A-Z only, so other bytes, UTF-8 included, pass through unchanged.
std::string lowercased(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; });
    return out;
}

// The scheme of a text that is not a valid URI, read from its first `maxLength` bytes only.
std::optional<std::string> schemeOf(std::string_view url) {
    return UriComponents::leadingScheme(url.substr(0, DeepLink::maxLength));
}

// Over-long text gives nothing here, so `parse` rejects it and `redacted` falls back to `schemeOf`
// over the prefix.
std::optional<UriComponents> components(std::string_view url) {
    if (url.size() > DeepLink::maxLength)
        return std::nullopt;
    return UriComponents::split(url);
}

} // namespace

std::optional<DeepLink> DeepLink::parse(std::string_view url) {
    const auto parts = components(url);
    if (!parts || lowercased(parts->scheme) != scheme)
        return std::nullopt;
    if (!parts->host || lowercased(*parts->host) != "add")
        return std::nullopt;
    if (parts->user || parts->password || parts->port || parts->query || parts->fragment)
        return std::nullopt;
    if (!parts->path.starts_with('/'))
        return std::nullopt;
    // Only the leading slash is dropped: "/red-fox" gives "red-fox", and any further slash stays
    // in the id for `isPackID` to judge.
    std::string id = parts->path.substr(1);
    if (!isPackID(id))
        return std::nullopt;
    return add(std::move(id));
}

std::optional<DeepLink> DeepLink::link(std::string_view url) {
    if (auto parsed = parse(url))
        return parsed;
    // A malformed or over-long text of the scheme still opens Browse, since only the scheme of its
    // prefix is read.
    if (schemeOf(url) == scheme)
        return browse();
    return std::nullopt;
}

std::string DeepLink::redacted(std::string_view url) {
    const auto parts = components(url);
    const std::string s = parts ? lowercased(parts->scheme) : schemeOf(url).value_or("");
    // No host, or an empty one ("mailto:x", or input too long to split), leaves only the scheme
    // and a colon.
    if (!parts || !parts->host || parts->host->empty())
        return s + ":";
    const std::string host = lowercased(*parts->host);
    const bool plain = std::all_of(host.begin(), host.end(), [](char c) {
        return c == '-' || c == '.' || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    });
    return s + "://" + (plain ? host : "(host)");
}

} // namespace wrenlings
