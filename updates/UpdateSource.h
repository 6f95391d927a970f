#pragma once

#include "WrenlingsCore/FileStore.h"

#include <optional>
#include <string>
#include <string_view>

namespace wrenlings {

namespace net {
class Url;
}

// The one place the feed and the packages may come from: a scheme, a host and, only where the URLs spell
// one out, a port.
struct UpdateSource {
    std::string feedURL;
    std::string scheme;      // compared as stored: lower case
    std::string host;        // compared as stored: lower case
    std::optional<int> port; // absent: an allowed URL carries no port at all

    // Scheme and host (lower-cased from the URL) equal, the same explicit port or none on both sides, and
    // no user name or password. Path, query and fragment are not looked at. A relative reference or a URL
    // without a host never passes.
    bool allows(std::string_view url) const;
    bool allows(const net::Url& url) const;

    // HTTPS on the build's update host, default port, feed at "/appcast.xml".
    static const UpdateSource& live();
    // The source the application uses: `live`, whatever the environment and the kind of build.
    static UpdateSource resolve(const FileStore::Environment& environment, bool devBuild);

    friend bool operator==(const UpdateSource&, const UpdateSource&) = default;
};

} // namespace wrenlings
