/*
 * Makes base64 signatures with a SecretKey. signatureText and signatureFile sign bytes already in
 * memory. signIndex and signPackage read a file under the app's size limit and sign it through
 * checkedSignature, which verifies the result with the public half before returning it. signIndex
 * writes the signature file itself, while signPackage returns the signature and length for an
 * appcast enclosure.
 */
#include "tools/catalog-tool/Signer.h"

#include <fmt/format.h>

namespace wrenlings::catalogtool {

namespace fs = std::filesystem;

namespace {

std::span<const unsigned char> asBytes(std::string_view text) {
    return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
}

// Signs and checks the result with the key's public half, so that nothing unverifiable is published.
Result<std::string> checkedSignature(std::string_view bytes, const SecretKey& key) {
    const auto signature = key.sign(asBytes(bytes));
    if (!verifySignature(signature, asBytes(bytes), key.publicKey()))
        return std::unexpected(std::string("the signature did not verify with the key's public half"));
    return toBase64(signature);
}

} // namespace

// Unlike checkedSignature, this does not verify the signature it returns.
std::string signatureText(std::string_view bytes, const SecretKey& key) {
    return toBase64(key.sign(asBytes(bytes)));
}

std::string signatureFile(std::string_view bytes, const SecretKey& key) {
    return signatureText(bytes, key) + "\n";
}

Result<void> signIndex(const fs::path& index, const fs::path& out, const SecretKey& key) {
    auto bytes = readRegularFile(index, maximumIndexBytes, ", the most the app reads");
    if (!bytes)
        return std::unexpected(bytes.error());
    auto text = checkedSignature(*bytes, key);
    if (!text)
        return std::unexpected(text.error());
    // Mode 0644 with replace, so an older signature file at `out` is overwritten.
    return writeFile(out, *text + "\n", 0644, true);
}

std::string PackageSignature::attributes() const {
    return fmt::format("sparkle:edSignature=\"{}\" length=\"{}\"", edSignature, length);
}

Result<PackageSignature> signPackage(const fs::path& package, const SecretKey& key) {
    auto bytes = readRegularFile(package, maximumPackageBytes, ", the most the app downloads");
    if (!bytes)
        return std::unexpected(bytes.error());
    // A zero-length file gets through readRegularFile, so it is refused here before signing.
    if (bytes->empty())
        return std::unexpected(
            fmt::format("{} is empty; the app refuses a package of 0 bytes", shown(package)));
    auto text = checkedSignature(*bytes, key);
    if (!text)
        return std::unexpected(text.error());
    return PackageSignature{std::move(*text), bytes->size()};
}

} // namespace wrenlings::catalogtool
