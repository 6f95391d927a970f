// Reads arbitrary bytes as a signature file (and, split, as an index and its signature). Nothing random
// may verify, and the text helpers must keep their promises.
#include "catalog/CatalogSignature.h"

#include <sodium.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

struct Keys {
    wrenlings::PublicKey publicKey{};
    unsigned char secretKey[crypto_sign_SECRETKEYBYTES]{};
    Keys() {
        if (sodium_init() < 0)
            std::abort();
        unsigned char seed[crypto_sign_SEEDBYTES] = {7};
        crypto_sign_seed_keypair(publicKey.data(), secretKey, seed);
    }
};

const Keys& keys() {
    static const Keys made;
    return made;
}

std::string base64(std::string_view bytes) {
    std::string text(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(text.data(), text.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                      bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    text.resize(text.size() - 1);
    return text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace wrenlings;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const auto& k = keys();

    // Random signature files never verify.
    if (CatalogSignature::verify("{\"format\": 1}", bytes, k.publicKey))
        std::abort();

    if (CatalogSignature::isUTF8(bytes)) {
        const auto trimmed = CatalogSignature::trimmed(bytes);
        if (trimmed.size() > bytes.size() || !CatalogSignature::isUTF8(trimmed))
            std::abort();
        if (CatalogSignature::trimmed(trimmed) != trimmed)
            std::abort();
    }
    if (const auto decoded = CatalogSignature::decodeBase64(bytes)) {
        if (base64(*decoded) != bytes) // strict: only canonical text decodes
            std::abort();
    }
    (void)CatalogSignature::publicKey(bytes);

    // A real signature of the input, wrapped in white space taken from the input, always verifies; with
    // the index changed it never does.
    unsigned char signature[crypto_sign_BYTES];
    crypto_sign_detached(signature, nullptr, data, size, k.secretKey);
    const std::string text =
        base64(std::string_view(reinterpret_cast<const char*>(signature), sizeof signature));
    std::string padding;
    for (const char c : bytes.substr(0, 8))
        padding += " \t\r\n"[static_cast<unsigned char>(c) % 4];
    if (!CatalogSignature::verify(bytes, padding + text + padding, k.publicKey))
        std::abort();
    if (CatalogSignature::verify(std::string(bytes) + "x", text, k.publicKey))
        std::abort();
    if (CatalogSignature::verify(bytes, text, std::nullopt))
        std::abort();
    return 0;
}
