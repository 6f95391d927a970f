#include "updates/AppcastSignature.h"

#include <sodium.h>

#include <algorithm>

#include <cstdint>

namespace wrenlings {

namespace {

// Standard alphabet, padding required, nothing ignored: white space or a line break anywhere fails, and so
// does anything left over after the last group.
template <std::size_t N>
std::optional<std::size_t> decodeBase64(std::string_view text, std::array<unsigned char, N>& out) {
    std::size_t length = 0;
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) != 0) {
        return std::nullopt;
    }
    return length;
}

} // namespace

std::optional<Ed25519PublicKey> AppcastSignature::publicKey(std::string_view base64) {
    // One byte of room, so that a 33-byte text is told from a 32-byte one.
    std::array<unsigned char, crypto_sign_PUBLICKEYBYTES + 1> raw{};
    const auto length = decodeBase64(base64, raw);
    if (!length || *length != crypto_sign_PUBLICKEYBYTES ||
        crypto_core_ed25519_is_valid_point(raw.data()) != 1) {
        return std::nullopt;
    }
    Ed25519PublicKey key;
    std::copy_n(raw.begin(), key.bytes.size(), key.bytes.begin());
    return key;
}

bool AppcastSignature::verify(std::string_view archive, const AppcastItem& item,
                              const std::optional<Ed25519PublicKey>& key) {
    if (!key) {
        return false;
    }
    std::array<unsigned char, crypto_sign_BYTES + 1> signature{};
    const auto length = decodeBase64(item.edSignature, signature);
    if (!length || *length != crypto_sign_BYTES) {
        return false;
    }
    if (item.length <= 0 || static_cast<std::uint64_t>(item.length) != archive.size()) {
        return false;
    }
    return crypto_sign_verify_detached(signature.data(),
                                       reinterpret_cast<const unsigned char*>(archive.data()), archive.size(),
                                       key->bytes.data()) == 0;
}

} // namespace wrenlings
