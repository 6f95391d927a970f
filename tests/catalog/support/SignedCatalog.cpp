/*
 * Builds a signed catalog on disk for tests. add() clones the fixture pack "pip" under a new id
 * and version. resign() stores each file's SHA-256 digest and size in the entry. publish() writes
 * index.json, its Ed25519 signature and the pack files under root/catalog. Between add and
 * publish, tests can edit a pack's entry or files and then call resign or publishIndex to decide
 * what the index claims.
 */
#include "SignedCatalog.h"

#include "WrenlingsCore/Json.h"
#include "WrenlingsCore/Version.h"

#include <nlohmann/json.hpp>
#include <sodium.h>
#include <webp/encode.h>

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace wrenlings::testing {

namespace fs = std::filesystem;

namespace {

std::string readAll(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    // Reads the whole file as bytes; if the file cannot be opened, the stream yields nothing and
    // the result is empty.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeAll(const fs::path& file, std::string_view bytes) {
    // Parent folders are made first, so a nested pack path is written in one call; an existing
    // file is truncated.
    fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The application calls sodium_init() in main; every test binary that signs or hashes links this file.
[[maybe_unused]] const bool sodiumReady = sodium_init() >= 0;

fs::path fixturePacks() {
    return fs::path(WRENLINGS_FIXTURES_DIR) / "packs";
}

} // namespace

KeyPair::KeyPair() {
    if (sodium_init() < 0)
        throw std::runtime_error("sodium_init failed");
    // Fresh random keys on each construction, so every SignedCatalog signs with a key of its own.
    crypto_sign_keypair(publicKey.data(), secretKey.data());
}

std::string KeyPair::publicKeyBase64() const {
    // The buffer is sized by libsodium's macro for the 32-byte public key and includes the
    // terminating NUL, so it converts straight to std::string.
    char text[sodium_base64_ENCODED_LEN(32, sodium_base64_VARIANT_ORIGINAL)];
    sodium_bin2base64(text, sizeof text, publicKey.data(), publicKey.size(), sodium_base64_VARIANT_ORIGINAL);
    return text;
}

std::string KeyPair::sign(std::string_view bytes) const {
    unsigned char signature[crypto_sign_BYTES];
    crypto_sign_detached(signature, nullptr, reinterpret_cast<const unsigned char*>(bytes.data()),
                         bytes.size(), secretKey.data());
    char text[sodium_base64_ENCODED_LEN(crypto_sign_BYTES, sodium_base64_VARIANT_ORIGINAL)];
    sodium_bin2base64(text, sizeof text, signature, sizeof signature, sodium_base64_VARIANT_ORIGINAL);
    return std::string(text) + "\n";
}

std::string webpImage(int width, int height) {
    // Four bytes per pixel in RGBA order, rows packed with a stride of width * 4.
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * 4);
    for (std::size_t i = 0; i < pixels.size(); i += 4) {
        // Red follows the byte offset, wrapping in 8 bits, so the picture is not one flat colour;
        // for example, the second pixel, at offset 4, gets red 28.
        pixels[i] = static_cast<std::uint8_t>(i * 7);
        pixels[i + 1] = 120;
        pixels[i + 2] = 200;
        pixels[i + 3] = 255;
    }
    std::uint8_t* output = nullptr;
    // libwebp allocates the encoded buffer; it is copied into the string and then released with
    // WebPFree.
    const std::size_t size = WebPEncodeLosslessRGBA(pixels.data(), width, height, width * 4, &output);
    std::string bytes(reinterpret_cast<const char*>(output), size);
    WebPFree(output);
    return bytes;
}

SignedCatalog::SignedCatalog(fs::path root) : root(std::move(root)) {}

const Catalog& SignedCatalog::moments() {
    // Function-local static: loaded once per process with thread-safe initialisation, and a load
    // error throws from the first call that needs it.
    static const Catalog loaded = [] {
        auto catalog = Catalog::load(momentsFile());
        if (!catalog)
            throw std::runtime_error(catalog.error());
        return *catalog;
    }();
    return loaded;
}

fs::path SignedCatalog::momentsFile() {
    return fixturePacks() / "moments.json";
}

void SignedCatalog::resign(Pack& pack) {
    // Cleared first, so files removed from pack.files also leave the entry.
    pack.entry.files.clear();
    for (const auto& [name, bytes] : pack.files)
        pack.entry.files[name] = FileRef{sha256Hex(bytes), static_cast<std::int64_t>(bytes.size())};
}

SignedCatalog::Pack& SignedCatalog::add(const std::string& id, const std::string& version, bool thumbnail) {
    // Starts from pip's pack.json so the new pack stays valid, changing only id, name and version;
    // for example, add("b") gives the name "Char b".
    auto document = nlohmann::json::parse(readAll(fixturePacks() / "Packs" / "pip" / "pack.json"));
    const std::string name = "Char " + id;
    document["id"] = id;
    document["name"] = name;
    document["version"] = version;
    Pack pack;
    // These dumped bytes, indented by 2, are what resign hashes, so any later edit to pack.json
    // needs another resign.
    pack.files["pack.json"] = document.dump(2);
    pack.files["atlas.png"] = readAll(fixturePacks() / "Packs" / "pip" / "atlas.png");
    if (thumbnail)
        pack.files["thumb.webp"] = webpImage(16, 16);
    pack.entry.id = id;
    pack.entry.name = name;
    pack.entry.theme = "water";
    pack.entry.tagline = "A small friend.";
    pack.entry.vibe = "calm";
    pack.entry.version = version;
    pack.entry.sample = Line{"Time for a sip of water.", Expression::caring};
    resign(pack);
    // The returned reference points into the vector, so use it before the next add, which may
    // reallocate.
    packs.push_back(std::move(pack));
    return packs.back();
}

SignedCatalog::Pack& SignedCatalog::pack(const std::string& id) {
    for (auto& p : packs)
        if (p.entry.id == id)
            return p;
    // With duplicate ids, the first one added is returned; an unknown id throws out_of_range
    // carrying the id.
    throw std::out_of_range(id);
}

std::string SignedCatalog::indexJson() const {
    CatalogIndex index;
    index.format = 1;
    // Kept as text so that a test can write dates with offsets; written through the index for the rest.
    auto document = index.toJson();
    document["generated"] = generated;
    for (const auto& pack : packs)
        document["packs"].push_back(pack.entry.toJson());
    return document.dump(2) + "\n";
}

void SignedCatalog::publishIndex(std::string_view text) const {
    writeAll(catalogFolder() / "index.json", text);
    writeAll(catalogFolder() / "index.json.sig", keys.sign(text));
}

void SignedCatalog::publish() const {
    publishIndex(indexJson());
    for (const auto& pack : packs) {
        // A pack with an id or version the catalog rules refuse stays listed in the index but gets
        // no files on disk, so tests can list entries whose files cannot be fetched.
        if (!CatalogEntry::isValidID(pack.entry.id) || !isDottedVersion(pack.entry.version))
            continue;
        // Only plain names are written, so a file name that is not plain never becomes a path on
        // disk.
        for (const auto& [name, bytes] : pack.files)
            if (CatalogEntry::isPlainName(name))
                writeAll(catalogFolder() / "packs" / pack.entry.id / pack.entry.version / name, bytes);
    }
}

} // namespace wrenlings::testing
