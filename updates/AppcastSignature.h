#pragma once

#include "updates/AppcastItem.h"

#include <array>
#include <optional>
#include <string_view>

namespace wrenlings {

// The 32 raw bytes of an Ed25519 public key (RFC 8032 encoding).
struct Ed25519PublicKey {
    std::array<unsigned char, 32> bytes{};
    friend bool operator==(const Ed25519PublicKey&, const Ed25519PublicKey&) = default;
};

// Every package carries an Ed25519 signature over all its bytes; the feed itself is not signed. The
// trusted key is always an argument: executables decide which key they trust, this library never does.
namespace AppcastSignature {

// The key from its standard, padded base64 text (44 characters); absent when the text does not decode to
// 32 bytes or the bytes are not a valid curve point.
std::optional<Ed25519PublicKey> publicKey(std::string_view base64);

// Whether `archive` is exactly the package `item` describes and the key's owner signed: a key, a strict
// base64 signature of 64 bytes, a positive declared length equal to the archive's size, and a valid
// pure-Ed25519 signature over the whole archive. Pure; every defect yields false.
bool verify(std::string_view archive, const AppcastItem& item, const std::optional<Ed25519PublicKey>& key);

} // namespace AppcastSignature

} // namespace wrenlings
