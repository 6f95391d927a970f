/*
 * Parses an appcast XML feed with expat into AppcastItem values. All of expat's callbacks share
 * one Delegate. onStart resets the item's fields at each item and reads an enclosure's attributes,
 * onText gathers character data, and onEnd takes element text for the version fields. At the end
 * of each item, onEnd keeps it only if it has a usable URL and a build number. Any entity
 * declaration stops the parse. parse reports malformedFeed when expat fails and noItems when no
 * item qualified.
 */
#include "updates/Appcast.h"

#include "WrenlingsCore/DecimalInteger.h"
#include "WrenlingsCore/UnicodeText.h"

#include <expat.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <optional>
#include <string>

namespace wrenlings {

namespace {

// Character data is collected in pieces between tags; the state of the item being read.
struct Delegate {
    // Kept so that onEntityDeclaration can stop this parser.
    XML_Parser parser = nullptr;
    std::vector<AppcastItem> items;
    // True between an item's start and end tags. Version elements and enclosures outside an item
    // are ignored.
    bool inItem = false;
    // Cleared at every start and end tag, so at an end tag it holds only the text since the last
    // tag: "12" for <sparkle:version>12</sparkle:version>.
    std::string text;
    // Stays empty if no build number parses, and the item is then dropped.
    std::optional<std::int64_t> build;
    std::string version;
    std::optional<std::string> url;
    std::string signature;
    // 0 when the length attribute is missing or does not parse.
    std::int64_t length = 0;
    std::optional<std::string> minimumSystem;
};

const char* attribute(const XML_Char** attributes, const char* name) {
    // Expat passes attributes as name/value pairs ending in a null name. The first match wins, and
    // null means absent.
    for (const XML_Char** a = attributes; a[0] != nullptr; a += 2) {
        if (std::strcmp(a[0], name) == 0) {
            return a[1];
        }
    }
    return nullptr;
}

void XMLCALL onStart(void* data, const XML_Char* name, const XML_Char** attributes) {
    auto& d = *static_cast<Delegate*>(data);
    d.text.clear();
    if (std::strcmp(name, "item") == 0) {
        d.inItem = true;
        d.build.reset();
        d.version.clear();
        d.url.reset();
        d.signature.clear();
        d.length = 0;
        d.minimumSystem.reset();
        return;
    }
    if (!d.inItem || std::strcmp(name, "enclosure") != 0) {
        return;
    }
    const char* url = attribute(attributes, "url");
    // A URL that fails isURLReference counts as no URL, which drops the item. A later enclosure in
    // the same item overwrites the URL, signature and length.
    d.url = url != nullptr && Appcast::isURLReference(url) ? std::optional<std::string>(url) : std::nullopt;
    const char* signature = attribute(attributes, "sparkle:edSignature");
    d.signature = signature != nullptr ? signature : "";
    const char* length = attribute(attributes, "length");
    d.length = length != nullptr ? parseDecimalInteger(length).value_or(0) : 0;
    // Enclosure attributes fill the build and version only when these are still unset. Element
    // text read in onEnd, however, overwrites them whether it comes before or after the enclosure.
    if (!d.build) {
        if (const char* build = attribute(attributes, "sparkle:version")) {
            d.build = parseDecimalInteger(build);
        }
    }
    if (d.version.empty()) {
        const char* version = attribute(attributes, "sparkle:shortVersionString");
        d.version = version != nullptr ? version : "";
    }
}

void XMLCALL onEnd(void* data, const XML_Char* name) {
    auto& d = *static_cast<Delegate*>(data);
    // Whitespace and newlines around the element text are trimmed, so "\n  12\n" parses as 12.
    const std::string_view value = UnicodeText::trimmedWhitespaceAndNewlines(d.text);
    if (d.inItem) {
        if (std::strcmp(name, "sparkle:version") == 0) {
            // Text that does not parse leaves any earlier build in place.
            if (const auto build = parseDecimalInteger(value)) {
                d.build = build;
            }
        } else if (std::strcmp(name, "sparkle:shortVersionString") == 0) {
            d.version = value;
        } else if (std::strcmp(name, "sparkle:minimumSystemVersion") == 0) {
            d.minimumSystem = std::string(value);
        }
    }
    if (std::strcmp(name, "item") == 0) {
        d.inItem = false;
        if (d.url && d.build) {
            // Without a short version, the version falls back to the build's decimal text: build
            // 150 becomes "150".
            d.items.push_back(AppcastItem{d.version.empty() ? std::to_string(*d.build) : d.version, *d.build,
                                          *d.url, d.length, d.signature, d.minimumSystem});
        }
    }
    d.text.clear();
}

void XMLCALL onText(void* data, const XML_Char* text, int length) {
    // Expat may deliver one element's text across several calls, so pieces are appended.
    static_cast<Delegate*>(data)->text.append(text, static_cast<std::size_t>(length));
}

// A feed has no use for entities of its own; refusing their declarations keeps expansion ("billion
// laughs") out of the parse altogether.
void XMLCALL onEntityDeclaration(void* data, const XML_Char*, int, const XML_Char*, int, const XML_Char*,
                                 const XML_Char*, const XML_Char*, const XML_Char*) {
    // Non-resumable stop. The pending XML_Parse then fails, which parse reports as malformedFeed.
    XML_StopParser(static_cast<Delegate*>(data)->parser, XML_FALSE);
}

bool isHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

} // namespace

// Accepts only ASCII letters, digits, the listed URI punctuation and complete percent escapes.
// Empty text, spaces, quotes, angle brackets and non-ASCII bytes all fail.
bool Appcast::isURLReference(std::string_view text) {
    if (text.empty()) {
        return false;
    }
    static constexpr std::string_view allowed = "-._~:/?#[]@!$&'()*+,;=";
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '%') {
            // A '%' needs two hex digits after it: "a%2F" passes, while "a%2" fails because i + 2
            // equals the size.
            if (i + 2 >= text.size() || !isHex(text[i + 1]) || !isHex(text[i + 2])) {
                return false;
            }
            i += 2;
        } else if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                     allowed.find(c) != std::string_view::npos)) {
            return false;
        }
    }
    return true;
}

std::expected<std::vector<AppcastItem>, AppcastError> Appcast::parse(std::string_view feed) {
    Delegate delegate;
    // Names as written ("sparkle:version"), never resolved against their namespace.
    XML_Parser parser = XML_ParserCreate(nullptr);
    if (parser == nullptr) {
        return std::unexpected(AppcastError::malformedFeed);
    }
    delegate.parser = parser;
    XML_SetUserData(parser, &delegate);
    XML_SetElementHandler(parser, onStart, onEnd);
    XML_SetCharacterDataHandler(parser, onText);
    XML_SetEntityDeclHandler(parser, onEntityDeclaration);
    // External parameter entities are never parsed.
    XML_SetParamEntityParsing(parser, XML_PARAM_ENTITY_PARSING_NEVER);

    bool wellFormed = true;
    do {
        // XML_Parse takes an int length, so the feed is fed in pieces of at most INT_MAX bytes,
        // and only the last piece is marked final. An empty feed still makes one final call.
        const std::size_t piece = std::min<std::size_t>(feed.size(), INT_MAX);
        const bool last = piece == feed.size();
        if (XML_Parse(parser, feed.data(), static_cast<int>(piece), last ? 1 : 0) != XML_STATUS_OK) {
            wellFormed = false;
            break;
        }
        feed.remove_prefix(piece);
    } while (!feed.empty());
    // The parser is freed on both the success and failure paths before any result is returned.
    XML_ParserFree(parser);

    if (!wellFormed) {
        return std::unexpected(AppcastError::malformedFeed);
    }
    // A well-formed feed in which no item had both a URL and a build number is reported separately
    // from a malformed one.
    if (delegate.items.empty()) {
        return std::unexpected(AppcastError::noItems);
    }
    return std::move(delegate.items);
}

} // namespace wrenlings
