#pragma once

// Ed25519 key files. A public key file holds the standard, padded base64 of the 32-byte key and a line
// feed; a secret key file (mode 0600) the base64 of libsodium's 64-byte secret key (seed, then public key)
// and a line feed. Secret bytes are wiped after use and never appear in a message.

#include "tools/catalog-tool/PublisherFiles.h"

#include <array>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace wrenlings::catalogtool {

inline constexpr std::size_t publicKeyBytes = 32;
inline constexpr std::size_t secretKeyBytes = 64;
inline constexpr std::size_t signatureBytes = 64;

using PublicKey = std::array<unsigned char, publicKeyBytes>;

class SecretKey {
  public:
    SecretKey() = default;
    explicit SecretKey(std::span<const unsigned char, secretKeyBytes> bytes);
    SecretKey(const SecretKey&) = default;
    SecretKey& operator=(const SecretKey&) = default;
    ~SecretKey();

    const std::array<unsigned char, secretKeyBytes>& bytes() const { return bytes_; }
    // The public half, which libsodium keeps after the seed.
    PublicKey publicKey() const;
    // The 64-byte detached signature of `message`.
    std::array<unsigned char, signatureBytes> sign(std::span<const unsigned char> message) const;

  private:
    std::array<unsigned char, secretKeyBytes> bytes_{};
};

// Standard base64 with padding (RFC 4648, section 4).
std::string toBase64(std::span<const unsigned char> bytes);
// Strict: the standard alphabet, padding required, nothing else in the text.
std::optional<std::vector<unsigned char>> fromBase64(std::string_view text);

bool verifySignature(std::span<const unsigned char> signature, std::span<const unsigned char> message,
                     const PublicKey& key);

// The key files that keygen makes: "<name>.pub" and "<name>.key" for each name.
inline constexpr std::array<std::string_view, 2> keyPairNames{"catalog", "update"};

enum class KeygenMode {
    create, // refuse when any key file exists
    force,  // replace existing key files
    keep,   // leave a complete, valid set alone; make one when there is none
};

struct KeygenResult {
    bool kept = false;
    std::vector<std::pair<std::string, std::string>> publicKeys; // name, base64, in keyPairNames order
};

// Creates `folder` (0700) when needed and makes both key pairs in it.
Result<KeygenResult> makeKeys(const std::filesystem::path& folder, KeygenMode mode);

// A secret key file; refused unless it decodes to 64 bytes whose public half belongs to its seed.
Result<SecretKey> readSecretKey(const std::filesystem::path& file);
// A public key file holding 32 bytes that are a valid Ed25519 point.
Result<PublicKey> readPublicKey(const std::filesystem::path& file);

} // namespace wrenlings::catalogtool
