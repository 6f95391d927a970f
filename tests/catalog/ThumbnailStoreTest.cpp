#include "catalog/ThumbnailStore.h"

#include "SignedCatalog.h"
#include "catalog/CatalogSignature.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

namespace {

using namespace wrenlings;
using wrenlings::testing::TempDir;
using wrenlings::testing::webpImage;

CatalogEntry entry(const std::string& id, const std::string& version) {
    CatalogEntry e;
    e.id = id;
    e.version = version;
    e.files["pack.json"] = FileRef{std::string(64, 'a'), 1};
    return e;
}

FileRef refOf(std::string_view bytes) {
    return FileRef{sha256Hex(bytes), static_cast<std::int64_t>(bytes.size())};
}

TEST(WebPThumbnails, DecodesStillPicturesUpToTheSizeLimit) {
    const auto image = WebPImage::decode(webpImage(3, 2));
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, 3);
    EXPECT_EQ(image->height, 2);
    EXPECT_EQ(image->pixels.size(), 3u * 2 * 4);
    EXPECT_TRUE(WebPImage::decode(webpImage(WebPImage::maximumSide, 1)));
    EXPECT_FALSE(WebPImage::decode(webpImage(WebPImage::maximumSide + 1, 1)));
    EXPECT_FALSE(WebPImage::decode(""));
    EXPECT_FALSE(WebPImage::decode("RIFF\x10\0\0\0WEBPVP8 garbage"));
    EXPECT_FALSE(WebPImage::decode(webpImage(3, 2).substr(0, 20)));
}

TEST(ThumbnailFiles, AreNamedByIdAndVersionAndMatchedBySizeThenDigest) {
    EXPECT_EQ(ThumbnailStore::fileName(entry("fox", "1.2")), "fox-1.2.webp");
    const std::string bytes = webpImage(2, 2);
    EXPECT_TRUE(ThumbnailStore::matches(bytes, refOf(bytes)));
    EXPECT_FALSE(ThumbnailStore::matches(bytes + "x", refOf(bytes)));
    EXPECT_FALSE(ThumbnailStore::matches(bytes, FileRef{refOf(bytes).sha256, -1}));
    auto other = bytes;
    other.back() ^= 1;
    EXPECT_FALSE(ThumbnailStore::matches(other, refOf(bytes)));
}

TEST(ThumbnailFiles, PruningTouchesOnlyOtherVersionsOfThePack) {
    TempDir dir;
    for (const char* name : {"fox-1.2.webp", "fox-1.10.webp", "fox-trot-1.0.webp", "fox-ab", "fox-12345678",
                             "fox-1.2.png", "fox-.webp", "foxy-1.0.webp", "bo-1.0.webp", "fox-1.3.webp"})
        dir.write(std::string("Thumbs/") + name, "x");
    ThumbnailStore(dir / "Thumbs").prune(entry("fox", "1.3"));
    EXPECT_EQ(dir.list("Thumbs"),
              (std::vector<std::string>{"bo-1.0.webp", "fox-.webp", "fox-1.2.png", "fox-1.3.webp",
                                        "fox-12345678", "fox-ab", "fox-trot-1.0.webp", "foxy-1.0.webp"}));
    ThumbnailStore(dir / "missing").prune(entry("fox", "1.3"));
}

TEST(ThumbnailCache, KeepsVerifiedBytesAndIgnoresAlteredFiles) {
    TempDir dir;
    ThumbnailStore store(dir / "Thumbs");
    const auto fox = entry("fox", "1.3");
    const std::string bytes = webpImage(4, 4);
    const auto ref = refOf(bytes);
    EXPECT_FALSE(store.cached(fox, ref));

    dir.write("Thumbs/fox-1.2.webp", webpImage(2, 2));
    const auto stored = store.store(bytes, fox);
    ASSERT_TRUE(stored);
    EXPECT_EQ(dir.read("Thumbs/fox-1.3.webp"), bytes);
    EXPECT_EQ(dir.list("Thumbs"), std::vector<std::string>{"fox-1.3.webp"});
    EXPECT_EQ(store.cached(fox, ref), stored) << "from memory";

    ThumbnailStore fresh(dir / "Thumbs");
    const auto fromDisk = fresh.cached(fox, ref);
    ASSERT_TRUE(fromDisk);
    EXPECT_EQ(*fromDisk, *stored);

    auto altered = bytes;
    altered[altered.size() - 1] ^= 1;
    dir.write("Thumbs/fox-1.3.webp", altered);
    EXPECT_FALSE(ThumbnailStore(dir / "Thumbs").cached(fox, ref));
    EXPECT_EQ(dir.read("Thumbs/fox-1.3.webp"), altered) << "left for a later store to replace";

    EXPECT_FALSE(store.store("not an image", entry("bo", "1.0")));
    EXPECT_FALSE(std::filesystem::exists(dir / "Thumbs/bo-1.0.webp"));
    EXPECT_FALSE(store.memory.contains("bo-1.0.webp"));
}

} // namespace
