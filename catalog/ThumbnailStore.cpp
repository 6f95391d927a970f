/*
 * Caches pack thumbnails in two layers: a map from file name to decoded image, and the signed
 * bytes as "<id>-<version>.webp" in the folder. cached tries memory, then a disk file that matches
 * the signed length and SHA-256; store decodes first and writes only what decodes, then deletes
 * the pack's other versions. Failures in writing or pruning are dropped, so the image is still
 * returned.
 */
#include "catalog/ThumbnailStore.h"

#include "WrenlingsCore/AtomicFile.h"
#include "WrenlingsCore/Version.h"
#include "catalog/CatalogSignature.h"

#include <webp/decode.h>

#include <cstring>
#include <utility>

namespace wrenlings {

namespace fs = std::filesystem;

namespace WebPImage {

std::shared_ptr<const RgbaImage> decode(std::string_view bytes) {
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
    int width = 0;
    int height = 0;
    // WebPGetInfo reads only the header, so an oversized picture is refused before any pixel
    // buffer is made.
    if (bytes.empty() || !WebPGetInfo(data, bytes.size(), &width, &height))
        return nullptr;
    if (width <= 0 || height <= 0 || width > maximumSide || height > maximumSide)
        return nullptr;
    int decodedWidth = 0;
    int decodedHeight = 0;
    std::uint8_t* pixels = WebPDecodeRGBA(data, bytes.size(), &decodedWidth, &decodedHeight);
    if (!pixels)
        return nullptr;
    auto image = std::make_shared<RgbaImage>();
    image->width = decodedWidth;
    image->height = decodedHeight;
    // Four bytes per pixel, widened before multiplying: a 100×50 image copies 20,000 bytes.
    image->pixels.assign(pixels, pixels + static_cast<std::size_t>(decodedWidth) * decodedHeight * 4);
    WebPFree(pixels);
    return image;
}

} // namespace WebPImage

ThumbnailStore::ThumbnailStore(fs::path directory, ImageDecoder decode)
    : directory(std::move(directory)), decode(decode ? std::move(decode) : ImageDecoder(WebPImage::decode)) {}

std::string ThumbnailStore::fileName(const CatalogEntry& entry) {
    return entry.id + "-" + entry.version + ".webp";
}

bool ThumbnailStore::matches(std::string_view bytes, const FileRef& ref) {
    // A negative signed size never matches, and a length mismatch skips the hash.
    if (ref.size < 0 || bytes.size() != static_cast<std::uint64_t>(ref.size))
        return false;
    return sha256Hex(bytes) == ref.sha256;
}

std::shared_ptr<const RgbaImage> ThumbnailStore::readDisk(const CatalogEntry& entry,
                                                          const FileRef& ref) const {
    // Only names built from a checked id and version ever become paths.
    if (!entry.problems().empty() || ref.size < 0)
        return nullptr;
    auto bytes = AtomicFile::read(directory / fileName(entry), static_cast<std::size_t>(ref.size));
    if (!bytes || !matches(*bytes, ref))
        return nullptr;
    return decode(*bytes);
}

std::shared_ptr<const RgbaImage> ThumbnailStore::storeDisk(std::string_view bytes,
                                                           const CatalogEntry& entry) const {
    auto image = decode(bytes);
    // An entry with problems still gets its decoded image but is never written, since its id and
    // version would form the file name.
    if (!image || !entry.problems().empty())
        return image;
    std::error_code ignored;
    fs::create_directories(directory, ignored);
    (void)AtomicFile::write(directory / fileName(entry), bytes, 0600);
    prune(entry);
    return image;
}

void ThumbnailStore::prune(const CatalogEntry& entry) const {
    const std::string prefix = entry.id + "-";
    const std::string own = fileName(entry);
    std::error_code ec;
    fs::directory_iterator it(directory, ec);
    if (ec)
        return;
    std::vector<std::string> names;
    for (const fs::directory_iterator end; it != end; it.increment(ec))
        names.push_back(it->path().filename().string());
    // Names are gathered first so files are not removed while the folder is being listed.
    for (const auto& name : names) {
        // The length test needs at least one character between prefix and ".webp", so "fox-.webp"
        // is skipped; for fox 1.3, "fox-1.2.webp" gives version "1.2" and is removed.
        if (name == own || !name.starts_with(prefix) || !name.ends_with(".webp") ||
            name.size() <= prefix.size() + 5)
            continue;
        // "fox-trot-1.0.webp" belongs to the pack fox-trot, not fox: "trot-1.0" is no version.
        const auto version = std::string_view(name).substr(prefix.size(), name.size() - prefix.size() - 5);
        if (isDottedVersion(version))
            fs::remove(directory / name, ec);
    }
}

// A memory hit returns without checking `ref`; the key is the file name alone.
std::shared_ptr<const RgbaImage> ThumbnailStore::cached(const CatalogEntry& entry, const FileRef& ref) {
    const auto name = fileName(entry);
    if (const auto found = memory.find(name); found != memory.end())
        return found->second;
    auto image = readDisk(entry, ref);
    if (image)
        memory[name] = image;
    return image;
}

// An image that does not decode leaves memory unchanged.
std::shared_ptr<const RgbaImage> ThumbnailStore::store(std::string_view bytes, const CatalogEntry& entry) {
    auto image = storeDisk(bytes, entry);
    if (image)
        memory[fileName(entry)] = image;
    return image;
}

} // namespace wrenlings
