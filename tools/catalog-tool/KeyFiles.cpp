/*
 * Reads, checks and writes Ed25519 key files with libsodium. keyFileBytes is the shared reader
 * behind readSecretKey and readPublicKey: it caps the size, trims, decodes strict base64 and
 * checks the length. makeKeys makes the key folder and then, depending on the mode, refuses,
 * verifies and keeps an existing set through existingSet, or writes new pairs and removes them
 * again if a later write fails. Buffers that held secret material are zeroed with sodium_memzero
 * once they are no longer needed.
 */
#include "tools/catalog-tool/KeyFiles.h"

#include "WrenlingsCore/AtomicFile.h"

#include <fmt/format.h>
#include <sodium.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

namespace wrenlings::catalogtool {

namespace fs = std::filesystem;

namespace {

// Key files are a line; anything longer is not one of ours and is not read whole.
constexpr std::size_t maximumKeyFileBytes = 4096;

// Zeroes the contents in place; the size is left as it was.
void wipe(std::string& text) {
    sodium_memzero(text.data(), text.size());
}

void wipe(std::vector<unsigned char>& bytes) {
    sodium_memzero(bytes.data(), bytes.size());
}

// Text made only of spaces, tabs and line breaks becomes an empty view.
std::string_view trimmed(std::string_view text) {
    constexpr std::string_view space = " \t\r\n";
    const auto first = text.find_first_not_of(space);
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(space) - first + 1);
}

// The decoded bytes of a key file; the caller wipes them.
Result<std::vector<unsigned char>> keyFileBytes(const fs::path& file, std::size_t expected,
                                                std::string_view what) {
    auto text = readRegularFile(file, maximumKeyFileBytes);
    if (!text)
        return std::unexpected(text.error());
    auto decoded = fromBase64(trimmed(*text));
    // The file text is wiped right after decoding, before any return, whether or not decoding
    // worked.
    wipe(*text);
    if (!decoded)
        return std::unexpected(fmt::format("{} is not a {}: it is not standard base64", shown(file), what));
    if (decoded->size() != expected) {
        const std::size_t found = decoded->size();
        wipe(*decoded);
        return std::unexpected(
            fmt::format("{} is not a {}: it holds {} bytes, not {}", shown(file), what, found, expected));
    }
    return std::move(*decoded);
}

fs::path publicFile(const fs::path& folder, std::string_view name) {
    return folder / (std::string(name) + ".pub");
}

fs::path secretFile(const fs::path& folder, std::string_view name) {
    return folder / (std::string(name) + ".key");
}

// Gives the secret and then the public path for each of the two names in keyPairNames, four paths
// in all. makeKeys compares how many of them exist against this count.
std::vector<fs::path> keyFiles(const fs::path& folder) {
    std::vector<fs::path> files;
    for (const auto name : keyPairNames) {
        files.push_back(secretFile(folder, name));
        files.push_back(publicFile(folder, name));
    }
    return files;
}

// The public keys of a complete set whose every pair belongs together, or why it is not one.
Result<KeygenResult> existingSet(const fs::path& folder) {
    // Each public file must equal the public half stored in its secret file, so the pairs cannot
    // be mixed up.
    KeygenResult result;
    result.kept = true;
    for (const auto name : keyPairNames) {
        auto secret = readSecretKey(secretFile(folder, name));
        if (!secret)
            return std::unexpected(secret.error());
        auto published = readPublicKey(publicFile(folder, name));
        if (!published)
            return std::unexpected(published.error());
        if (*published != secret->publicKey())
            return std::unexpected(fmt::format("{} does not belong to {}", shown(publicFile(folder, name)),
                                               shown(secretFile(folder, name))));
        result.publicKeys.emplace_back(name, toBase64(*published));
    }
    return result;
}

} // namespace

SecretKey::SecretKey(std::span<const unsigned char, secretKeyBytes> bytes) {
    std::copy(bytes.begin(), bytes.end(), bytes_.begin());
}

// Copies are allowed, and each copy zeroes its own bytes when it is destroyed.
SecretKey::~SecretKey() {
    sodium_memzero(bytes_.data(), bytes_.size());
}

PublicKey SecretKey::publicKey() const {
    PublicKey key{};
    // libsodium takes the public key from the second 32 bytes of the 64-byte secret key.
    crypto_sign_ed25519_sk_to_pk(key.data(), bytes_.data());
    return key;
}

std::array<unsigned char, signatureBytes> SecretKey::sign(std::span<const unsigned char> message) const {
    std::array<unsigned char, signatureBytes> signature{};
    // The length output is nullptr because a detached Ed25519 signature is always 64 bytes.
    crypto_sign_detached(signature.data(), nullptr, message.data(), message.size(), bytes_.data());
    return signature;
}

std::string toBase64(std::span<const unsigned char> bytes) {
    // ENCODED_LEN counts the terminating NUL: 32 bytes give 44 characters plus one. The resize to
    // strlen below drops that NUL.
    std::string text(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(text.data(), text.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    text.resize(std::strlen(text.c_str()));
    return text;
}

std::optional<std::vector<unsigned char>> fromBase64(std::string_view text) {
    // Allows at least three bytes per four characters plus slack. For example, 44 characters give
    // a 36-byte buffer for a 32-byte key.
    std::vector<unsigned char> bytes(text.size() / 4 * 3 + 3);
    std::size_t length = 0;
    const char* end = nullptr;
    // Because no characters may be ignored and end must reach the end of the text, trailing
    // garbage or embedded spaces make decoding fail.
    if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size()) {
        wipe(bytes);
        return std::nullopt;
    }
    bytes.resize(length);
    return bytes;
}

bool verifySignature(std::span<const unsigned char> signature, std::span<const unsigned char> message,
                     const PublicKey& key) {
    // The size is checked first because verification reads exactly 64 signature bytes.
    return signature.size() == signatureBytes &&
           crypto_sign_verify_detached(signature.data(), message.data(), message.size(), key.data()) == 0;
}

Result<SecretKey> readSecretKey(const fs::path& file) {
    auto bytes = keyFileBytes(file, secretKeyBytes, "secret key");
    if (!bytes)
        return std::unexpected(bytes.error());
    // keyFileBytes has already guaranteed exactly 64 bytes, so this fixed-size span is in range.
    SecretKey key(std::span<const unsigned char, secretKeyBytes>(bytes->data(), secretKeyBytes));
    wipe(*bytes);

    // The seed must give the key back: a file whose halves were mixed up would sign under a key nobody
    // trusts.
    std::array<unsigned char, secretKeyBytes> derived{};
    PublicKey derivedPublic{};
    // Rebuilds the key from the first 32 bytes (the seed) and compares all 64 bytes, which checks
    // that the stored public half matches. sodium_memcmp compares in constant time.
    crypto_sign_seed_keypair(derivedPublic.data(), derived.data(), key.bytes().data());
    const bool same = sodium_memcmp(derived.data(), key.bytes().data(), secretKeyBytes) == 0;
    sodium_memzero(derived.data(), derived.size());
    if (!same)
        return std::unexpected(
            fmt::format("{} is not a secret key: its public half does not belong to its seed", shown(file)));
    return key;
}

Result<PublicKey> readPublicKey(const fs::path& file) {
    auto bytes = keyFileBytes(file, publicKeyBytes, "public key");
    if (!bytes)
        return std::unexpected(bytes.error());
    PublicKey key{};
    std::copy(bytes->begin(), bytes->end(), key.begin());
    // Rejects 32-byte values that are not a valid point on the curve, before any verification uses
    // them.
    if (crypto_core_ed25519_is_valid_point(key.data()) != 1)
        return std::unexpected(fmt::format("{} is not a valid Ed25519 public key", shown(file)));
    return key;
}

Result<KeygenResult> makeKeys(const fs::path& folder, KeygenMode mode) {
    if (folder.empty())
        return std::unexpected(std::string("the key folder is an empty path"));
    // Checked before the folder is created, so the chmod below applies only to a folder made by
    // this run.
    const bool existed = entryKind(folder) != EntryKind::missing;
    if (auto made = AtomicFile::createDirectories(folder, 0700); !made)
        return std::unexpected(
            fmt::format("could not make the folder {}: {}", shown(folder), made.error().message()));
    // A folder made here is 0700 whatever the umask; one that existed keeps the mode its owner chose.
    if (!existed && ::chmod(folder.c_str(), 0700) != 0)
        return std::unexpected(fmt::format("could not make the folder {} private: {}", shown(folder),
                                           std::error_code(errno, std::generic_category()).message()));

    std::vector<fs::path> present;
    for (const auto& file : keyFiles(folder))
        if (entryKind(file) != EntryKind::missing)
            present.push_back(file);

    // In keep mode, any key file that is present means all four must be present and each pair must
    // match; a partial or mismatched set is refused. If no key file is present, the code falls
    // through and makes a new set.
    if (mode == KeygenMode::keep && !present.empty()) {
        if (present.size() < keyFiles(folder).size())
            return std::unexpected(fmt::format(
                "{} holds only some of the key files; remove them or use --force", shown(folder)));
        auto kept = existingSet(folder);
        if (!kept)
            return std::unexpected(kept.error() + "; remove the keys or use --force");
        return kept;
    }
    if (mode == KeygenMode::create && !present.empty())
        return std::unexpected(
            fmt::format("{} already exists; use --force to replace the keys", shown(present.front())));

    // In force mode, writeFile may replace existing files. In create and keep modes it is asked
    // not to.
    const bool replace = mode == KeygenMode::force;
    std::vector<fs::path> written;
    // written grows only after a file has been written, so undo removes only files that exist
    // because of this run.
    const auto undo = [&] {
        // Only what this run created goes; replaced files cannot be brought back.
        if (!replace)
            for (const auto& file : written)
                ::unlink(file.c_str());
    };

    KeygenResult result;
    for (const auto name : keyPairNames) {
        PublicKey publicKey{};
        std::array<unsigned char, secretKeyBytes> secret{};
        // Each pair is fresh and random; nothing is derived from earlier keys.
        crypto_sign_keypair(publicKey.data(), secret.data());
        // The raw secret is zeroed as soon as its base64 text exists, and the text is wiped right
        // after it is written.
        std::string secretText = toBase64(secret) + "\n";
        sodium_memzero(secret.data(), secret.size());
        const std::string publicText = toBase64(publicKey);

        // The secret file is written 0600 and the public file 0644.
        auto wroteSecret = writeFile(secretFile(folder, name), secretText, 0600, replace);
        wipe(secretText);
        if (!wroteSecret) {
            undo();
            return std::unexpected(wroteSecret.error());
        }
        written.push_back(secretFile(folder, name));
        if (auto wrotePublic = writeFile(publicFile(folder, name), publicText + "\n", 0644, replace);
            !wrotePublic) {
            undo();
            return std::unexpected(wrotePublic.error());
        }
        written.push_back(publicFile(folder, name));
        // kept stays false here, which tells the caller the keys were newly made.
        result.publicKeys.emplace_back(name, publicText);
    }
    return result;
}

} // namespace wrenlings::catalogtool
