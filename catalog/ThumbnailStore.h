#pragma once

#include "WrenlingsCore/RgbaImage.h"
#include "catalog/CatalogIndex.h"

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace wrenlings {

// Turns image bytes into pixels; null for bytes it cannot decode.
using ImageDecoder = std::function<std::shared_ptr<const RgbaImage>(std::string_view bytes)>;

namespace WebPImage {
// Larger pictures are refused from their header, before any pixel is decoded.
inline constexpr int maximumSide = 8192;
// A still WebP image; null for anything else (animations included).
std::shared_ptr<const RgbaImage> decode(std::string_view bytes);
} // namespace WebPImage

// The verified thumbnail cache: decoded images in memory and the signed bytes on disk, one file
// "<id>-<version>.webp" per pack. The memory map belongs to the main thread; the disk operations touch
// nothing but the folder and may run on any thread.
class ThumbnailStore {
  public:
    explicit ThumbnailStore(std::filesystem::path directory, ImageDecoder decode = WebPImage::decode);

    const std::filesystem::path directory;
    const ImageDecoder decode;
    std::map<std::string, std::shared_ptr<const RgbaImage>> memory; // file name -> image; main thread

    // "<id>-<version>.webp"
    static std::string fileName(const CatalogEntry& entry);
    // The bytes are the signed file: the length first, then the SHA-256.
    static bool matches(std::string_view bytes, const FileRef& ref);

    // From memory, else from a disk file that matches `ref` (then remembered).
    std::shared_ptr<const RgbaImage> cached(const CatalogEntry& entry, const FileRef& ref);
    // Decodes verified bytes, remembers and writes them, and deletes the pack's other versions' files;
    // null (and nothing kept) when they do not decode.
    std::shared_ptr<const RgbaImage> store(std::string_view bytes, const CatalogEntry& entry);

    // The disk halves of the two, for background threads.
    std::shared_ptr<const RgbaImage> readDisk(const CatalogEntry& entry, const FileRef& ref) const;
    std::shared_ptr<const RgbaImage> storeDisk(std::string_view bytes, const CatalogEntry& entry) const;

    // Deletes "<id>-<dotted version>.webp" files of the entry's pack other than its own.
    void prune(const CatalogEntry& entry) const;
};

} // namespace wrenlings
