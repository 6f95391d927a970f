#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace wrenlings {

// One package the appcast offers, as read from the feed.
struct AppcastItem {
    std::string version;     // display version; the decimal build when the feed gives none
    std::int64_t build = 0;  // the only field versions are compared by
    std::string url;         // the enclosure's URL reference as written (may be relative)
    std::int64_t length = 0; // declared package size in bytes; 0 when missing or unreadable
    std::string edSignature; // base64 Ed25519 signature; empty when missing
    std::optional<std::string> minimumSystemVersion; // trimmed; absent when the feed gives none

    friend bool operator==(const AppcastItem&, const AppcastItem&) = default;
};

} // namespace wrenlings
