#pragma once

// A fresh Ed25519 key pair per test, and feeds built from items, for the updater's tests.

#include "updates/AppcastItem.h"
#include "updates/AppcastSignature.h"

#include <sodium.h>

#include <string>
#include <string_view>
#include <vector>

namespace wrenlings::testing {

inline std::string base64(const unsigned char* bytes, std::size_t size) {
    std::string out(sodium_base64_ENCODED_LEN(size, sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), bytes, size, sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1); // the terminating zero
    return out;
}

struct TestKey {
    unsigned char publicKey[crypto_sign_PUBLICKEYBYTES];
    unsigned char secretKey[crypto_sign_SECRETKEYBYTES];

    TestKey() {
        if (sodium_init() < 0) {
            std::abort();
        }
        crypto_sign_keypair(publicKey, secretKey);
    }
    std::string publicBase64() const { return base64(publicKey, sizeof publicKey); }
    std::optional<Ed25519PublicKey> key() const { return AppcastSignature::publicKey(publicBase64()); }

    // The 88-character signature text of `bytes`.
    std::string sign(std::string_view bytes) const {
        unsigned char signature[crypto_sign_BYTES];
        crypto_sign_detached(signature, nullptr, reinterpret_cast<const unsigned char*>(bytes.data()),
                             bytes.size(), secretKey);
        return base64(signature, sizeof signature);
    }

    // An item that describes `bytes` exactly.
    AppcastItem item(std::string_view bytes, std::int64_t build, std::string version, std::string url) const {
        return AppcastItem{std::move(version), build,
                           std::move(url),     static_cast<std::int64_t>(bytes.size()),
                           sign(bytes),        std::nullopt};
    }
};

// A feed holding one item per entry, written the way the update host publishes them.
inline std::string feedOf(const std::vector<AppcastItem>& items) {
    std::string xml =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
        "<rss version=\"2.0\" xmlns:sparkle=\"http://www.andymatuschak.org/xml-namespaces/sparkle\">\n"
        "<channel><title>Wrenlings</title>\n";
    for (const auto& item : items) {
        xml += "<item><title>" + item.version + "</title>\n";
        if (item.minimumSystemVersion) {
            xml += "<sparkle:minimumSystemVersion>" + *item.minimumSystemVersion +
                   "</sparkle:minimumSystemVersion>\n";
        }
        xml += "<enclosure url=\"" + item.url + "\" length=\"" + std::to_string(item.length) +
               "\" type=\"application/vnd.debian.binary-package\" sparkle:version=\"" +
               std::to_string(item.build) + "\" sparkle:shortVersionString=\"" + item.version +
               "\" sparkle:edSignature=\"" + item.edSignature + "\"/>\n</item>\n";
    }
    return xml + "</channel></rss>\n";
}

// Package bytes of a given size that differ from one build to the next.
inline std::string packageBytes(std::size_t size, char seed = 'a') {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>(seed + static_cast<char>(i % 23));
    }
    return bytes;
}

} // namespace wrenlings::testing
