#pragma once

#include "WrenlingsCore/Catalog.h"
#include "catalog/CatalogIndex.h"
#include "catalog/CatalogSignature.h"

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wrenlings::testing {

// An Ed25519 key pair made for one test.
struct KeyPair {
    KeyPair();
    PublicKey publicKey{};
    std::array<unsigned char, 64> secretKey{};

    std::string publicKeyBase64() const;
    // The base64 text of the detached signature over the bytes, with a line feed, as "index.json.sig".
    std::string sign(std::string_view bytes) const;
};

// A still WebP picture of the given size.
std::string webpImage(int width, int height);

// A catalog on disk in the layout the server publishes: <root>/catalog/index.json, index.json.sig and
// packs/<id>/<version>/<file>, made from the test fixture packs, signed with a key of its own.
class SignedCatalog {
  public:
    struct Pack {
        CatalogEntry entry;
        std::map<std::string, std::string> files; // what the server holds (and the index signs)
    };

    explicit SignedCatalog(std::filesystem::path root);

    const std::filesystem::path root;
    KeyPair keys;
    std::string generated = "2025-03-01T10:00:00Z";
    std::vector<Pack> packs;

    // The moments catalog the fixture packs are valid against.
    static const Catalog& moments();
    static std::filesystem::path momentsFile();

    // A valid pack made from the fixture pack "pip" (theme water) under another id and name; with a
    // thumbnail when asked.
    Pack& add(const std::string& id, const std::string& version = "1.0", bool thumbnail = false);
    Pack& pack(const std::string& id);

    // The index text for the packs as they are now.
    std::string indexJson() const;
    // Writes the index, its signature and every pack file below root/catalog.
    void publish() const;
    // Writes only the given index text and its signature (made with `keys`).
    void publishIndex(std::string_view text) const;
    // Re-signs the entry's files after a test changed them (sizes and digests follow the bytes).
    static void resign(Pack& pack);

    std::filesystem::path catalogFolder() const { return root / "catalog"; }
};

} // namespace wrenlings::testing
