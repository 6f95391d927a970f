/*
 * Checks a detached Ed25519 signature over the exact index bytes with libsodium, reading the
 * signature text through its own strict UTF-8 and base64 readers so that one signature has only
 * one accepted text form. verify rejects a missing key or non-UTF-8 text, then trims Unicode white
 * space from both ends using codePointAt and isSpace, then decodes strict base64 and requires
 * exactly crypto_sign_BYTES bytes before libsodium checks them. publicKey uses the same decoder
 * and requires exactly crypto_sign_PUBLICKEYBYTES bytes. sha256Hex is separate: it hashes any
 * bytes and writes the digest as hexadecimal.
 */
#include "catalog/CatalogSignature.h"

#include <sodium.h>

#include <cstdint>

namespace wrenlings {

namespace CatalogSignature {

namespace {

// The code point of the UTF-8 sequence starting at `at`, with its length; absent for a broken sequence.
std::optional<std::pair<char32_t, std::size_t>> codePointAt(std::string_view s, std::size_t at) {
    // Requires at < s.size(); every caller checks this before calling.
    const auto b0 = static_cast<unsigned char>(s[at]);
    if (b0 < 0x80)
        return std::pair{char32_t(b0), std::size_t(1)};
    std::size_t length = 0;
    char32_t value = 0;
    char32_t minimum = 0;
    // The lead bytes 0xC0 and 0xC1 could only start overlong two-byte forms, and lead bytes from
    // 0xF5 up could only give values above U+10FFFF, so both fall through to the broken case.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        length = 2, value = b0 & 0x1F, minimum = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        length = 3, value = b0 & 0x0F, minimum = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        length = 4, value = b0 & 0x07, minimum = 0x10000;
    } else {
        return std::nullopt;
    }
    // A sequence cut short by the end of the text is broken, not read past the end.
    if (at + length > s.size())
        return std::nullopt;
    for (std::size_t i = 1; i < length; ++i) {
        const auto b = static_cast<unsigned char>(s[at + i]);
        if ((b & 0xC0) != 0x80)
            return std::nullopt;
        value = (value << 6) | (b & 0x3F);
    }
    // Example: E0 80 80 decodes to 0, which is below the three-byte minimum 0x800, so it is
    // rejected as overlong; ED A0 80 decodes to 0xD800, a surrogate.
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return std::nullopt;
    return std::pair{value, length};
}

bool isSpace(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

} // namespace

bool isUTF8(std::string_view bytes) {
    // Empty input is valid, and any broken sequence stops the scan at once.
    for (std::size_t at = 0; at < bytes.size();) {
        const auto point = codePointAt(bytes, at);
        if (!point)
            return false;
        at += point->second;
    }
    return true;
}

std::string_view trimmed(std::string_view text) {
    // Leading: walk forward code point by code point.
    std::size_t start = 0;
    while (start < text.size()) {
        const auto point = codePointAt(text, start);
        // A broken sequence ends the leading walk, so invalid bytes are kept rather than trimmed.
        if (!point || !isSpace(point->first))
            break;
        start += point->second;
    }
    // Trailing: step back to the start of each code point.
    std::size_t end = text.size();
    while (end > start) {
        std::size_t begin = end - 1;
        // The backward walk stops at start, so it never reaches into the prefix that was already
        // trimmed.
        while (begin > start && (static_cast<unsigned char>(text[begin]) & 0xC0) == 0x80)
            --begin;
        const auto point = codePointAt(text, begin);
        // The code point must end exactly at end; stray continuation bytes fail this test and stop
        // the trim. Example: "a" followed by E3 80 80 (U+3000) steps back from 4 to 1, reads three
        // bytes, 1+3=4, and end becomes 1.
        if (!point || begin + point->second != end || !isSpace(point->first))
            break;
        end = begin;
    }
    return text.substr(start, end - start);
}

std::optional<std::string> decodeBase64(std::string_view text) {
    // Written out rather than left to libsodium, whose decoder takes some bytes outside the alphabet.
    const auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z')
            return c - 'A';
        if (c >= 'a' && c <= 'z')
            return c - 'a' + 26;
        if (c >= '0' && c <= '9')
            return c - '0' + 52;
        if (c == '+')
            return 62;
        if (c == '/')
            return 63;
        return -1;
    };
    // Empty text passes and gives an empty string; any length that is not a multiple of four
    // fails.
    if (text.size() % 4 != 0)
        return std::nullopt;
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t at = 0; at < text.size(); at += 4) {
        const bool last = at + 4 == text.size();
        // Padding is recognised only in the last group; an "=" anywhere else is outside the
        // alphabet and fails value().
        const int padding = last ? (text[at + 3] == '=' ? (text[at + 2] == '=' ? 2 : 1) : 0) : 0;
        int v[4] = {0, 0, 0, 0};
        for (int i = 0; i < 4 - padding; ++i) {
            v[i] = value(text[at + static_cast<std::size_t>(i)]);
            if (v[i] < 0)
                return std::nullopt;
        }
        // Example: "TWE=" gives 19, 22, 4, with 0 for the pad, so the group yields the bytes 0x4D
        // 0x61 ("Ma") and a zero low byte. "TWF=" leaves 0x40 in the low byte and is rejected.
        const std::uint32_t group =
            (static_cast<std::uint32_t>(v[0]) << 18) | (static_cast<std::uint32_t>(v[1]) << 12) |
            (static_cast<std::uint32_t>(v[2]) << 6) | static_cast<std::uint32_t>(v[3]);
        // The bits below the last whole byte must be zero: one text for each byte string.
        if ((padding == 2 && (group & 0xFFFF) != 0) || (padding == 1 && (group & 0xFF) != 0))
            return std::nullopt;
        out.push_back(static_cast<char>((group >> 16) & 0xFF));
        if (padding < 2)
            out.push_back(static_cast<char>((group >> 8) & 0xFF));
        if (padding < 1)
            out.push_back(static_cast<char>(group & 0xFF));
    }
    return out;
}

std::optional<PublicKey> publicKey(std::string_view base64) {
    const auto bytes = decodeBase64(base64);
    // The length check makes the copy fill the 32-byte PublicKey exactly.
    if (!bytes || bytes->size() != crypto_sign_PUBLICKEYBYTES)
        return std::nullopt;
    PublicKey key{};
    std::copy(bytes->begin(), bytes->end(), key.begin());
    return key;
}

bool verify(std::string_view index, std::string_view signature, const std::optional<PublicKey>& key) {
    if (!key)
        return false;
    // Checked before trimming, because trimmed expects UTF-8.
    if (!isUTF8(signature))
        return false;
    // Trimming first lets the signature file end with a line break.
    const auto decoded = decodeBase64(trimmed(signature));
    if (!decoded || decoded->size() != crypto_sign_BYTES)
        return false;
    // libsodium returns 0 only when the signature matches.
    return crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(decoded->data()),
                                       reinterpret_cast<const unsigned char*>(index.data()), index.size(),
                                       key->data()) == 0;
}

} // namespace CatalogSignature

std::string sha256Hex(std::string_view bytes) {
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    // One extra byte holds the terminating NUL that sodium_bin2hex writes; the returned string
    // leaves it out.
    char hex[crypto_hash_sha256_BYTES * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
    return std::string(hex, crypto_hash_sha256_BYTES * 2);
}

} // namespace wrenlings
