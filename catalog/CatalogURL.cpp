/*
 * Builds CatalogURL values and reworks them. parse copies the pieces that UriComponents::split
 * finds, keeps track of which optional pieces were present, and checks the port range. text joins
 * the pieces back together in RFC 3986 order. appending resolves a relative path against this URL
 * with removingDotSegments and drops the query and fragment. percentDecoded and lowercased are
 * standalone helpers.
 */
#include "catalog/CatalogURL.h"

#include "WrenlingsCore/UriComponents.h"

#include <algorithm>
#include <vector>

namespace wrenlings {

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

std::optional<CatalogURL> CatalogURL::parse(std::string_view text) {
    auto parts = UriComponents::split(text);
    if (!parts)
        return std::nullopt;
    CatalogURL url;
    url.scheme = std::move(parts->scheme);
    // Authority presence follows whether split reported a host, even an empty one.
    url.hasAuthority = parts->host.has_value();
    if (parts->user)
        url.userinfo = *parts->user + (parts->password ? ":" + *parts->password : std::string());
    url.host = parts->host.value_or("");
    // An empty port, as in "h:/", is dropped, so port stays absent.
    if (parts->port && !parts->port->empty()) {
        // The five-digit limit keeps stoi within int range before the range check; "65536" passes
        // the length test and fails the range test.
        if (parts->port->size() > 5 || std::stoi(*parts->port) > 65535)
            return std::nullopt;
        url.port = std::move(parts->port);
    }
    url.path = std::move(parts->path);
    url.query = std::move(parts->query);
    url.fragment = std::move(parts->fragment);
    return url;
}

std::string CatalogURL::text() const {
    std::string out = scheme + ":";
    // A present but empty query or fragment still writes its "?" or "#", so text reproduces what
    // parse read.
    if (hasAuthority) {
        out += "//";
        if (userinfo)
            out += *userinfo + "@";
        out += host;
        if (port)
            out += ":" + *port;
    }
    out += path;
    if (query)
        out += "?" + *query;
    if (fragment)
        out += "#" + *fragment;
    return out;
}

std::optional<int> CatalogURL::portNumber() const {
    if (!port || port->empty())
        return std::nullopt;
    return std::stoi(*port);
}

std::optional<std::string> CatalogURL::percentDecoded(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out.push_back(text[i]);
            continue;
        }
        // A "%" needs two more characters: "%4" at the end is rejected.
        if (i + 2 >= text.size() || hexValue(text[i + 1]) < 0 || hexValue(text[i + 2]) < 0)
            return std::nullopt;
        // The decoded byte can be any value, including NUL or "/".
        out.push_back(static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2])));
        i += 2;
    }
    return out;
}

std::string CatalogURL::removingDotSegments(std::string_view input) {
    std::string in(input);
    std::string out;
    while (!in.empty()) {
        if (in.starts_with("../")) {
            in.erase(0, 3);
        } else if (in.starts_with("./")) {
            in.erase(0, 2);
        } else if (in.starts_with("/./")) {
            in.erase(0, 2);
        } else if (in == "/.") {
            in = "/";
        } else if (in.starts_with("/../") || in == "/..") {
            in = in == "/.." ? std::string("/") : in.substr(3);
            // "/../" drops the last segment already in out. Example: out "/a/b" with in "/../c"
            // leaves out "/a" and in "/c", and the result is "/a/c".
            const auto last = out.rfind('/');
            out.erase(last == std::string::npos ? 0 : last);
        } else if (in == "." || in == "..") {
            in.clear();
        } else {
            // Each segment moves to out with its leading "/" and stops before the next one.
            const std::size_t next = in.find('/', in.front() == '/' ? 1 : 0);
            out += in.substr(0, next);
            in.erase(0, next == std::string::npos ? in.size() : next);
        }
    }
    return out;
}

std::string CatalogURL::lowercased(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    return out;
}

CatalogURL CatalogURL::appending(std::string_view relative) const {
    CatalogURL target = *this;
    const auto slash = path.rfind('/');
    std::string merged =
        slash == std::string::npos ? std::string(hasAuthority ? "/" : "") : path.substr(0, slash + 1);
    merged += relative;
    // Example: path "/catalog/index.json" with "pkg/a.json" gives "/catalog/pkg/a.json".
    target.path = removingDotSegments(merged);
    target.query.reset();
    target.fragment.reset();
    return target;
}

} // namespace wrenlings
