// Parses arbitrary bytes as an appcast feed. Whatever parses must hold only items with a build and a URL
// reference, must survive the signature check, and must read back unchanged once written out again.
#include "updates/Appcast.h"
#include "updates/AppcastSignature.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

// Text as XML character data: the markup characters and the white space a parser would normalise become
// character references.
std::string escaped(std::string_view text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\t':
            out += "&#9;";
            break;
        case '\n':
            out += "&#10;";
            break;
        case '\r':
            out += "&#13;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

std::string feedOf(const std::vector<wrenlings::AppcastItem>& items) {
    std::string xml = "<rss><channel>";
    for (const auto& item : items) {
        xml += "<item><sparkle:version>" + std::to_string(item.build) + "</sparkle:version>";
        if (item.minimumSystemVersion) {
            xml += "<sparkle:minimumSystemVersion>" + escaped(*item.minimumSystemVersion) +
                   "</sparkle:minimumSystemVersion>";
        }
        xml += "<enclosure url=\"" + escaped(item.url) + "\" length=\"" + std::to_string(item.length) +
               "\" sparkle:shortVersionString=\"" + escaped(item.version) + "\" sparkle:edSignature=\"" +
               escaped(item.edSignature) + "\"/></item>";
    }
    return xml + "</channel></rss>";
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const auto items = wrenlings::Appcast::parse(bytes);
    if (!items) {
        return 0;
    }
    if (items->empty()) {
        std::abort();
    }
    // The base point: a valid key that signed nothing here.
    static const auto key =
        wrenlings::AppcastSignature::publicKey("WGZmZmZmZmZmZmZmZmZmZmZmZmZmZmZmZmZmZmZmZmY=");
    for (const auto& item : *items) {
        if (item.version.empty() || !wrenlings::Appcast::isURLReference(item.url)) {
            std::abort();
        }
        (void)wrenlings::AppcastSignature::verify(bytes, item, key);
    }
    const auto again = wrenlings::Appcast::parse(feedOf(*items));
    if (!again || *again != *items) {
        std::abort();
    }
    return 0;
}
