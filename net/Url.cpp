/*
 * Wraps a curl URL handle as a value type that owns its handle. `parse` first splits the text and
 * refuses it unless a non-empty host is found, then hands it to `adopt`, which lets curl parse it
 * and checks curl's normalised result again. Copies duplicate the handle, and `resolve` sets a
 * reference on such a duplicate so curl resolves it against this URL. `resolvedPath`, `sameOrigin`
 * and `inside` build on the parts curl reports to compare origins and decoded paths.
 */
#include "net/Url.h"

#include "WrenlingsCore/UriComponents.h"

#include <algorithm>
#include <string>
#include <vector>

namespace wrenlings::net {

namespace {

// No scheme guessing (a relative reference stays unparsed) and schemes curl does not speak still parse,
// so that the caller's check, not the parser, refuses them.
constexpr unsigned int parseFlags = CURLU_NON_SUPPORT_SCHEME;

// The general syntax, read strictly: curl lets broken escapes, raw non-ASCII and a bad scheme through.
bool strictlyValid(std::string_view text) {
    const auto parts = UriComponents::split(text);
    // Valid only when the split succeeds and finds a host of at least one character.
    return parts && parts->host && !parts->host->empty();
}

} // namespace

std::optional<Url> Url::parse(std::string_view text) {
    const auto parts = UriComponents::split(text);
    if (!parts || !parts->host || parts->host->empty()) {
        return std::nullopt;
    }
    // `adopt` stores curl's host; it is replaced here with the spelling from the text, while
    // `host()` keeps curl's form.
    auto url = adopt(curl_url(), text);
    if (url) {
        url->writtenHost_ = *parts->host;
    }
    return url;
}

// Each copy gets its own duplicated handle, because `url_` frees its handle on destruction.
Url::Url(const Url& other) : url_(curl_url_dup(other.url_.get())), writtenHost_(other.writtenHost_) {}

Url& Url::operator=(const Url& other) {
    if (this != &other) {
        url_.reset(curl_url_dup(other.url_.get()));
        writtenHost_ = other.writtenHost_;
    }
    return *this;
}

std::optional<Url> Url::adopt(CURLU* handle, std::string_view text) {
    if (handle == nullptr) {
        return std::nullopt;
    }
    // The Url owns the handle from here, so every early return below frees it.
    Url url(handle);
    // The view is copied because curl needs a NUL-terminated string. The normalised result is
    // checked again, so a reference that resolves to text without a host is refused.
    if (curl_url_set(handle, CURLUPART_URL, std::string(text).c_str(), parseFlags) != CURLUE_OK ||
        !strictlyValid(url.text())) {
        return std::nullopt;
    }
    url.writtenHost_ = url.host();
    return url;
}

std::string Url::text() const {
    return part(CURLUPART_URL).value_or("");
}

std::optional<std::string> Url::part(CURLUPart which) const {
    char* value = nullptr;
    // curl allocates the returned text; it is copied into a std::string and then released with
    // curl_free.
    if (!url_ || curl_url_get(url_.get(), which, &value, 0) != CURLUE_OK || value == nullptr) {
        return std::nullopt;
    }
    std::string result(value);
    curl_free(value);
    return result;
}

std::optional<int> Url::port() const {
    if (const auto explicitPort = part(CURLUPART_PORT)) {
        return std::stoi(*explicitPort);
    }
    const auto name = scheme();
    if (name == "https") {
        return 443;
    }
    if (name == "http") {
        return 80;
    }
    return std::nullopt;
}

bool Url::hasCredentials() const {
    return part(CURLUPART_USER).has_value() || part(CURLUPART_PASSWORD).has_value();
}

std::optional<Url> Url::resolve(std::string_view reference) const {
    return adopt(curl_url_dup(url_.get()), reference);
}

std::optional<std::string> Url::resolvedPath() const {
    char* value = nullptr;
    // Decoding comes first, so "%2e%2e" counts as ".." and "%2f" counts as a separator in the
    // split below.
    if (curl_url_get(url_.get(), CURLUPART_PATH, &value, CURLU_URLDECODE) != CURLUE_OK || value == nullptr) {
        return std::nullopt;
    }
    const std::string decoded(value);
    curl_free(value);
    std::vector<std::string> stack;
    std::size_t start = 0;
    // The `<=` lets a trailing "/" yield a final empty piece; the break on npos ends the loop.
    while (start <= decoded.size()) {
        const auto slash = decoded.find('/', start);
        const auto piece =
            decoded.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        // For "/a/./b/../c" the pieces are "", "a", ".", "b", "..", "c". Empties and "." are
        // dropped and ".." pops "b", which gives "/a/c".
        if (piece.empty() || piece == ".") {
            // dropped
        } else if (piece == "..") {
            // A ".." at the top is ignored, so "/../etc" becomes "/etc" and the path never climbs
            // above the root.
            if (!stack.empty()) {
                stack.pop_back();
            }
        } else {
            stack.push_back(piece);
        }
        if (slash == std::string::npos) {
            break;
        }
        start = slash + 1;
    }
    std::string result = "/";
    for (std::size_t i = 0; i < stack.size(); ++i) {
        if (i > 0) {
            result += "/";
        }
        result += stack[i];
    }
    // A trailing slash is kept only when a piece remains: "/a/b/" stays "/a/b/", while "/a/../"
    // gives "/".
    if (decoded.ends_with('/') && !stack.empty()) {
        result += "/";
    }
    return result;
}

bool Url::sameOrigin(const Url& other) const {
    const auto a = host();
    const auto b = other.host();
    return !scheme().empty() && scheme() == other.scheme() && !a.empty() && lowercased(a) == lowercased(b) &&
           port() == other.port();
}

bool Url::inside(const Url& folder) const {
    if (!sameOrigin(folder)) {
        return false;
    }
    char* value = nullptr;
    if (curl_url_get(folder.url_.get(), CURLUPART_PATH, &value, CURLU_URLDECODE) != CURLUE_OK ||
        value == nullptr) {
        return false;
    }
    std::string base(value);
    curl_free(value);
    // The folder path is made to end in "/", so folder "/docs" admits "/docs/a" but not "/docsx"
    // or "/docs" itself.
    if (!base.ends_with('/')) {
        base += "/";
    }
    const auto path = resolvedPath();
    // This URL's path is resolved, so "/docs/../etc" is tested as "/etc"; the folder's path is
    // only decoded.
    return path && path->starts_with(base);
}

std::string Url::lowercased(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    return out;
}

} // namespace wrenlings::net
