#pragma once

#include "updates/AppcastItem.h"

#include <expected>
#include <string_view>
#include <vector>

namespace wrenlings {

enum class AppcastError {
    malformedFeed, // not well-formed XML, or a feed that declares entities
    noItems,       // well-formed, but no item with both a URL and a build
};

// The appcast feed: an RSS document whose items carry "sparkle:" enclosures. Names are matched exactly as
// written, prefix included; namespaces are never resolved and nothing external is ever loaded.
namespace Appcast {

// Parses the whole feed on the caller's thread. Accepted items come in document order, never an empty
// list. Any parser error discards the items read before it.
std::expected<std::vector<AppcastItem>, AppcastError> parse(std::string_view feed);

// Whether an attribute value can stand for a URL: a non-empty URI reference, absolute or relative, made
// only of the characters RFC 3986 allows (with well-formed percent escapes).
bool isURLReference(std::string_view text);

} // namespace Appcast

} // namespace wrenlings
