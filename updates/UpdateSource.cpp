/*
 * Decides whether a URL belongs to the update source. The string overload parses with net::Url and
 * hands off to the Url overload. That overload compares the lower-cased scheme and host with the
 * stored ones, needs a port on both sides or on neither with equal decimal values, and rejects any
 * credentials.
 */
#include "updates/UpdateSource.h"

#include "updates/UpdateChecker.h"

#include "net/Url.h"

#include "WrenlingsCore/DecimalInteger.h"

#include <algorithm>

namespace wrenlings {

namespace {

// Lowers only ASCII A–Z, so the comparison never depends on the locale.
std::string lowered(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : char(c); });
    return text;
}

} // namespace

bool UpdateSource::allows(std::string_view url) const {
    const auto parsed = net::Url::parse(url);
    return parsed && allows(*parsed);
}

bool UpdateSource::allows(const net::Url& url) const {
    const auto urlScheme = url.part(CURLUPART_SCHEME);
    if (!urlScheme || lowered(*urlScheme) != scheme) {
        return false;
    }
    const auto urlHost = url.part(CURLUPART_HOST);
    // An empty host fails even if the stored host were empty.
    if (!urlHost || urlHost->empty() || lowered(*urlHost) != host) {
        return false;
    }
    const auto urlPort = url.part(CURLUPART_PORT);
    // A URL that reports a port fails against a source without one, and the reverse.
    if (urlPort.has_value() != port.has_value()) {
        return false;
    }
    // A port that doesn't parse yields absent, which never equals an engaged port, so it fails.
    if (urlPort && parseDecimalInteger(*urlPort) != std::optional<std::int64_t>(*port)) {
        return false;
    }
    // Any user information at all, also an empty user name or a password alone.
    return !url.hasCredentials();
}

const UpdateSource& UpdateSource::live() {
    // Built once on first call and shared by every caller.
    static const UpdateSource source{UpdateChecker::liveFeedURL(), "https", UpdateChecker::allowedHost(),
                                     std::nullopt};
    return source;
}

// Both arguments are ignored.
UpdateSource UpdateSource::resolve(const FileStore::Environment&, bool) {
    return live();
}

} // namespace wrenlings
