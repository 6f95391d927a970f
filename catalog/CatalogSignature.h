#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace wrenlings {

// A raw 32-byte Ed25519 public key.
using PublicKey = std::array<unsigned char, 32>;

// The one check that decides whether an index may be trusted: an Ed25519 signature, as standard base64
// text in "index.json.sig", over the exact bytes of "index.json". Nothing here logs or throws; every
// failure is false. Call sodium_init() once before use.
namespace CatalogSignature {

// The key that 44 characters of standard base64 encode; absent for anything else.
std::optional<PublicKey> publicKey(std::string_view base64);

// True only when a key is given, the signature file is UTF-8 whose text, trimmed of white space and line
// ends at both ends, is strict standard base64 of exactly 64 bytes, and those bytes sign `index` under
// the key.
bool verify(std::string_view index, std::string_view signature, const std::optional<PublicKey>& key);

// Strict standard base64 (RFC 4648 alphabet, "=" padding required, nothing else inside); absent otherwise.
std::optional<std::string> decodeBase64(std::string_view text);

// Whether the bytes are well-formed UTF-8 (no overlong forms, surrogates or values above U+10FFFF).
bool isUTF8(std::string_view bytes);

// The text without Unicode white space, line and paragraph separators at either end. Expects UTF-8.
std::string_view trimmed(std::string_view text);

} // namespace CatalogSignature

// SHA-256 of the bytes as 64 lower-case hexadecimal digits.
std::string sha256Hex(std::string_view bytes);

} // namespace wrenlings
