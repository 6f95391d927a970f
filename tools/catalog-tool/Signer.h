#pragma once

// Signatures the app checks: the detached signature of the catalog index ("index.json.sig") and the
// signature of an update package as the appcast's enclosure carries it.

#include "tools/catalog-tool/KeyFiles.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace wrenlings::catalogtool {

// The largest index and update package the app downloads; a signature of anything bigger would never be
// checked, so none is made.
inline constexpr std::uint64_t maximumIndexBytes = 16ull * 1024 * 1024;
inline constexpr std::uint64_t maximumPackageBytes = 256ull * 1024 * 1024;

// The 88 base64 characters of the signature of `bytes`.
std::string signatureText(std::string_view bytes, const SecretKey& key);

// The content of a signature file for `bytes`: the signature text and a line feed.
std::string signatureFile(std::string_view bytes, const SecretKey& key);

// Signs the exact bytes of `index` and writes the signature file `out`; the signature is checked against
// the key's public half before it is written.
Result<void> signIndex(const std::filesystem::path& index, const std::filesystem::path& out,
                       const SecretKey& key);

struct PackageSignature {
    std::string edSignature; // 88 base64 characters
    std::uint64_t length = 0;

    // The enclosure's attribute text: sparkle:edSignature="<signature>" length="<bytes>"
    std::string attributes() const;
};

// The signature over every byte of an update package, and its length (1 byte to maximumPackageBytes).
Result<PackageSignature> signPackage(const std::filesystem::path& package, const SecretKey& key);

} // namespace wrenlings::catalogtool
