/*
 * Tests ImageHeader, which reads pixel size and format from the leading bytes of PNG, JPEG and
 * WebP data. Real fixture images pin the size and format, and every prefix of each is fed in to
 * show that a cut header yields nothing. Byte builders forge minimal PNG and JPEG headers. Small
 * edits to those headers or to the fixtures drive the parameterised cases: zero or oversized
 * sides, malformed segments and unknown formats.
 */
#include "WrenlingsData/ImageHeader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace wrenlings {
namespace {

using Bytes = std::vector<unsigned char>;
using Size = std::optional<std::pair<std::int64_t, std::int64_t>>;

// A missing fixture leaves the stream failed and returns empty bytes, which the first tests catch
// with ASSERT_FALSE.
Bytes readFixture(const std::string& name) {
    std::ifstream in(std::filesystem::path(WRENLINGS_FIXTURES_DIR) / "packs" / "images" / name,
                     std::ios::binary);
    return Bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(ImageHeader, ReadsTheSizeAndFormatOfRealImages) {
    using F = ImageHeader::Format;
    const std::pair<const char*, F> images[] = {{"sized-300x200.png", F::png},
                                                {"sized-300x200.jpg", F::jpeg},
                                                {"sized-300x200-comment.jpg", F::jpeg},
                                                {"sized-300x200-lossy.webp", F::webp},
                                                {"sized-300x200-lossless.webp", F::webp},
                                                {"sized-300x200-alpha.webp", F::webp}};
    for (const auto& [name, format] : images) {
        const Bytes bytes = readFixture(name);
        ASSERT_FALSE(bytes.empty()) << name;
        // Both entry points are checked: pixelSize for the size and read for the format.
        EXPECT_EQ(ImageHeader::pixelSize(bytes), Size(std::pair{300, 200})) << name;
        const auto header = ImageHeader::read(bytes);
        ASSERT_TRUE(header.has_value()) << name;
        EXPECT_EQ(header->format, format) << name;
    }
}

TEST(ImageHeader, EveryTruncationOfARealImageIsSafe) {
    // A header cut anywhere before its end is unreadable, never a read past the end; once complete, the
    // rest of the file does not matter.
    const std::pair<const char*, std::size_t> images[] = {{"sized-300x200.png", 24},
                                                          {"sized-300x200-comment.jpg", 3000},
                                                          {"sized-300x200-lossy.webp", 30},
                                                          {"sized-300x200-lossless.webp", 25},
                                                          {"sized-300x200-alpha.webp", 30}};
    // headerEnd is where the size fields end; for the PNG, 8 signature bytes, 4 length, 4 type, 4
    // width and 4 height make 24.
    for (const auto& [name, headerEnd] : images) {
        const Bytes bytes = readFixture(name);
        for (std::size_t cut = 0; cut <= bytes.size(); ++cut) {
            const Size size = ImageHeader::pixelSize(Bytes(bytes.begin(), bytes.begin() + cut));
            if (cut < headerEnd) {
                EXPECT_EQ(size, std::nullopt) << name << " cut at " << cut;
            } else if (size) {
                EXPECT_EQ(size, Size(std::pair{300, 200})) << name << " cut at " << cut;
            }
        }
        EXPECT_EQ(ImageHeader::pixelSize(bytes), Size(std::pair{300, 200})) << name;
    }
}

// Writes v big-endian into four bytes starting at at; the vector must already be long enough.
void put32(Bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<unsigned char>(v >> (24 - 8 * i));
}

// Makes 33 bytes: the signature, the IHDR length 13 at offset 11, the type, 13 data bytes and 4
// CRC bytes. The CRC is left zero, as are the bit depth and colour type.
Bytes png(std::uint32_t width, std::uint32_t height) {
    Bytes b{0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a, 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
    b.resize(33);
    put32(b, 16, width);
    put32(b, 20, height);
    return b;
}

// SOI, one APP0 segment of `padding` bytes, then a baseline frame header.
Bytes jpeg(std::uint16_t width, std::uint16_t height, std::size_t padding = 4, unsigned char frame = 0xc0) {
    Bytes b{0xff, 0xd8, 0xff, 0xe0};
    // A segment length counts its own two bytes, so a padding of 4 gives a length of 6.
    const std::size_t length = padding + 2;
    b.push_back(static_cast<unsigned char>(length >> 8));
    b.push_back(static_cast<unsigned char>(length));
    b.insert(b.end(), padding, 0);
    // The frame length of 17 is 2 length bytes, the precision byte 8, a two-byte height and width,
    // a component count of 3, and the 9 bytes of three component entries that the resize below
    // adds.
    Bytes sof{0xff,
              frame,
              0,
              17,
              8,
              static_cast<unsigned char>(height >> 8),
              static_cast<unsigned char>(height),
              static_cast<unsigned char>(width >> 8),
              static_cast<unsigned char>(width),
              3};
    b.insert(b.end(), sof.begin(), sof.end());
    b.resize(b.size() + 9);
    return b;
}

struct ByteCase {
    std::string name;
    Bytes bytes;
    Size expected;
};

class Headers : public ::testing::TestWithParam<ByteCase> {};

TEST_P(Headers, GiveTheDeclaredSizeOrNothing) {
    EXPECT_EQ(ImageHeader::pixelSize(GetParam().bytes), GetParam().expected);
}

// Overwrites in place starting at at, so at plus the number of values must fit inside b; inserted,
// by contrast, grows the vector.
Bytes with(Bytes b, std::size_t at, std::initializer_list<unsigned char> values) {
    for (unsigned char v : values)
        b[at++] = v;
    return b;
}

Bytes inserted(Bytes b, std::size_t at, std::initializer_list<unsigned char> values) {
    b.insert(b.begin() + static_cast<std::ptrdiff_t>(at), values);
    return b;
}

// With the default padding of 4, the frame marker sits at offset 10, after 4 marker bytes, 2
// length bytes and 4 padding bytes. The JPEG edits at 10 replace that marker, and those at 4
// replace the APP0 length. The PNG cases accept sides from 1 up to 0x7fffffff and reject 0 and
// 0x80000000.
INSTANTIATE_TEST_SUITE_P(
    ImageHeader, Headers,
    ::testing::Values(
        ByteCase{"Empty", {}, std::nullopt},
        ByteCase{"Text", Bytes{'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'}, std::nullopt},
        ByteCase{"Gif", Bytes{'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0}, std::nullopt},
        ByteCase{"Png", png(1024, 512), std::pair{1024, 512}},
        ByteCase{"PngLargestSide", png(0x7fffffff, 1), std::pair{0x7fffffff, 1}},
        ByteCase{"PngWidthZero", png(0, 512), std::nullopt},
        ByteCase{"PngHeightZero", png(512, 0), std::nullopt},
        ByteCase{"PngSideBeyondFormat", png(0x80000000u, 1), std::nullopt},
        ByteCase{"PngFirstChunkNotHeader", with(png(10, 10), 12, {'I', 'D', 'A', 'T'}), std::nullopt},
        ByteCase{"PngHeaderOfWrongLength", with(png(10, 10), 11, {12}), std::nullopt},
        ByteCase{"Jpeg", jpeg(640, 480), std::pair{640, 480}},
        ByteCase{"JpegProgressive", jpeg(640, 480, 4, 0xc2), std::pair{640, 480}},
        ByteCase{"JpegAfterLongSegment", jpeg(7, 9, 5000), std::pair{7, 9}},
        ByteCase{"JpegHuffmanTableIsNoFrame", jpeg(640, 480, 4, 0xc4), std::nullopt},
        ByteCase{"JpegHeightZero", jpeg(640, 0), std::nullopt},
        ByteCase{"JpegScanBeforeFrame", with(jpeg(640, 480), 10, {0xff, 0xda}), std::nullopt},
        ByteCase{"JpegSegmentLengthBelowTwo", with(jpeg(640, 480), 4, {0, 1}), std::nullopt},
        ByteCase{"JpegSegmentPastTheEnd", with(jpeg(640, 480), 4, {0xff, 0xff}), std::nullopt},
        ByteCase{"JpegNoMarkerAfterSegment", with(jpeg(640, 480), 10, {0x00}), std::nullopt},
        ByteCase{"JpegFillBytes", inserted(jpeg(640, 480), 10, {0xff, 0xff}), std::pair{640, 480}},
        ByteCase{"RiffThatIsNotWebP", Bytes{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't',
                                            ' ', 0,   0,   0,   0, 0, 0, 0, 0,   0,   0,   0,   0,   0,   0},
                 std::nullopt},
        ByteCase{"WebPLossyWithoutStartCode", with(readFixture("sized-300x200-lossy.webp"), 23, {0, 0, 0}),
                 std::nullopt},
        ByteCase{"WebPLosslessWithoutSignature", with(readFixture("sized-300x200-lossless.webp"), 20, {0}),
                 std::nullopt},
        ByteCase{"WebPUnknownChunk", with(readFixture("sized-300x200-lossy.webp"), 12, {'A', 'B', 'C', 'D'}),
                 std::nullopt}),
    [](const auto& info) { return info.param.name; });

} // namespace
} // namespace wrenlings
