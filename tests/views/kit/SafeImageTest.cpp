/*
 * Checks that SafeImage::read identifies PNG, JPEG and WebP images by their bytes even under a
 * misleading .gif name, and returns them as 300x200 premultiplied ARGB32 images that it can also
 * scale. Text, missing files, folders and truncated files must all yield an empty optional. Each
 * test makes the Qt application first and gets a fresh TempDir.
 */
#include "tests/views/QtApp.h"
#include "support/TempDir.h"

#include "WrenlingsUI/views/kit/SafeImage.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace wrenlings {
namespace {

namespace fs = std::filesystem;

// Builds the path of a sample image below the compile-time fixtures folder; copy_file throws if
// the named sample does not exist there.
fs::path fixture(const std::string& name) {
    return fs::path(WRENLINGS_FIXTURES_DIR) / "packs" / "images" / name;
}

class SafeImageTest : public ::testing::Test {
  protected:
    void SetUp() override { testing::qtApp(); }
    testing::TempDir dir;
};

TEST_F(SafeImageTest, TheContentDecidesTheFormatWhateverTheName) {
    for (const char* name : {"sized-300x200.png", "sized-300x200.jpg", "sized-300x200-lossy.webp",
                             "sized-300x200-lossless.webp", "sized-300x200-alpha.webp"}) {
        // Every image under a name that claims another format.
        const fs::path misnamed = dir.path() / (std::string(name) + ".gif");
        fs::copy_file(fixture(name), misnamed);
        const auto image = SafeImage::read(misnamed);
        ASSERT_TRUE(image.has_value()) << name;
        EXPECT_EQ(image->size(), QSize(300, 200)) << name;
        EXPECT_EQ(image->format(), QImage::Format_ARGB32_Premultiplied) << name;

        // The second argument asks for a smaller image: 150 on a 300x200 picture gives 150x100, so
        // the 3:2 ratio is kept.
        const auto scaled = SafeImage::read(misnamed, 150);
        ASSERT_TRUE(scaled.has_value()) << name;
        EXPECT_EQ(scaled->size(), QSize(150, 100)) << name;
    }
}

TEST_F(SafeImageTest, AnythingElseIsRefused) {
    dir.write("text.png", "not an image at all");
    EXPECT_FALSE(SafeImage::read(dir.path() / "text.png").has_value());
    EXPECT_FALSE(SafeImage::read(dir.path() / "missing.png").has_value());
    fs::create_directories(dir.path() / "folder.png");
    EXPECT_FALSE(SafeImage::read(dir.path() / "folder.png").has_value());
    // A PNG header whose pixels are cut off.
    const fs::path cut = dir.path() / "cut.png";
    fs::copy_file(fixture("sized-300x200.png"), cut);
    // Only the first 64 bytes are kept, so the file still starts like a PNG and it is the decoding
    // that must fail.
    fs::resize_file(cut, 64);
    EXPECT_FALSE(SafeImage::read(cut).has_value());
}

} // namespace
} // namespace wrenlings
