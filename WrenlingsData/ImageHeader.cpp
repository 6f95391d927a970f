/*
 * Reads only the first bytes of a PNG, JPEG or WebP image and returns its format and pixel size.
 * `read` on bytes picks the format from the file's signature and passes the whole span to that
 * format's parser. Each parser checks the span's length before every read and returns nothing for
 * a short or malformed header; `positive` then turns a side of 0 into nothing. The path overloads
 * read at most `maximumHeaderBytes` from a regular file and parse that, and `pixelSize` is `read`
 * without the format.
 */
#include "WrenlingsData/ImageHeader.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <string_view>
#include <vector>

namespace wrenlings::ImageHeader {

namespace {

using Size = std::pair<std::int64_t, std::int64_t>;
using Bytes = std::span<const unsigned char>;

// Folds `count` bytes most significant first, so bytes 0x01 0x02 give 258; the caller must have
// checked that `at + count` lies within `b`, and a count over 4 would shift the first bytes out.
std::uint32_t bigEndian(Bytes b, std::size_t at, std::size_t count) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < count; ++i) {
        value = (value << 8) | b[at + i];
    }
    return value;
}

// Reads from the last byte back to the first, so bytes 0x02 0x01 give 258; the same bounds rule as
// `bigEndian` holds.
std::uint32_t littleEndian(Bytes b, std::size_t at, std::size_t count) {
    std::uint32_t value = 0;
    for (std::size_t i = count; i > 0; --i) {
        value = (value << 8) | b[at + i - 1];
    }
    return value;
}

bool startsWith(Bytes b, std::size_t at, std::string_view text) {
    // The length test comes first so that `std::equal` never reads past the span's end; each char
    // is cast to unsigned char so that it compares equal to the file's byte.
    return b.size() >= at + text.size() &&
           std::equal(text.begin(), text.end(), b.begin() + static_cast<std::ptrdiff_t>(at),
                      [](char c, unsigned char u) { return static_cast<unsigned char>(c) == u; });
}

// A side of 0 becomes nothing, matching the header's promise that such an image has no size.
std::optional<Size> positive(std::int64_t width, std::int64_t height) {
    if (width <= 0 || height <= 0) {
        return std::nullopt;
    }
    return Size{width, height};
}

std::optional<Size> png(Bytes b) {
    // Signature, then the IHDR chunk, which must come first and is 13 bytes long.
    if (b.size() < 24 || bigEndian(b, 8, 4) != 13 || !startsWith(b, 12, "IHDR")) {
        return std::nullopt;
    }
    // The signature takes 8 bytes and the chunk's length and type 4 each, so width sits at 16 and
    // height at 20.
    const std::uint32_t width = bigEndian(b, 16, 4);
    const std::uint32_t height = bigEndian(b, 20, 4);
    // The format limits both sides to 2^31 - 1.
    if (width > 0x7fffffffu || height > 0x7fffffffu) {
        return std::nullopt;
    }
    return positive(width, height);
}

bool isStartOfFrame(unsigned char marker) {
    // C4, C8 and CC lie in the C0 to CF range but are not frame headers.
    return marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc;
}

std::optional<Size> jpeg(Bytes b) {
    // Starts past the FF D8 that `read` has already matched.
    std::size_t at = 2;
    while (true) {
        if (at >= b.size() || b[at] != 0xff) {
            return std::nullopt;
        }
        // Any run of FF fill bytes may precede a marker's code byte.
        while (at < b.size() && b[at] == 0xff) {
            ++at;
        }
        if (at >= b.size()) {
            return std::nullopt;
        }
        const unsigned char marker = b[at++];
        if (marker == 0x01 || (marker >= 0xd0 && marker <= 0xd8)) {
            continue; // stand-alone markers carry no length
        }
        if (marker == 0xd9 || marker == 0xda || b.size() - at < 2) {
            return std::nullopt; // image data or the end came before any frame header
        }
        // The length counts its own two bytes, so a value under 2 cannot be a segment.
        const std::size_t length = bigEndian(b, at, 2);
        if (length < 2) {
            return std::nullopt;
        }
        if (isStartOfFrame(marker)) {
            if (length < 7 || b.size() - at < 7) {
                return std::nullopt;
            }
            // After the length come precision (1 byte), height (2) and width (2), so height is
            // read at `at + 3` and width at `at + 5`.
            return positive(bigEndian(b, at + 5, 2), bigEndian(b, at + 3, 2));
        }
        if (b.size() - at < length) {
            return std::nullopt;
        }
        // Because the length includes its own two bytes, this lands `at` on the next marker's FF.
        at += length;
    }
}

std::optional<Size> webp(Bytes b) {
    if (startsWith(b, 12, "VP8 ")) {
        // Frame tag (3 bytes), start code, then 14-bit sides with 2 scaling bits each.
        if (b.size() < 30 || b[23] != 0x9d || b[24] != 0x01 || b[25] != 0x2a) {
            return std::nullopt;
        }
        // The mask drops each side's two scaling bits; for example a stored 0x4400 gives a width
        // of 0x0400, which is 1024.
        return positive(littleEndian(b, 26, 2) & 0x3fff, littleEndian(b, 28, 2) & 0x3fff);
    }
    if (startsWith(b, 12, "VP8L")) {
        if (b.size() < 25 || b[20] != 0x2f) {
            return std::nullopt;
        }
        const std::uint32_t bits = littleEndian(b, 21, 4);
        // The width minus 1 fills bits 0 to 13 and the height minus 1 fills bits 14 to 27, so all
        // bits zero give 1x1.
        return positive((bits & 0x3fff) + 1, ((bits >> 14) & 0x3fff) + 1);
    }
    if (startsWith(b, 12, "VP8X")) {
        if (b.size() < 30) {
            return std::nullopt;
        }
        // Both canvas sides are stored minus 1 in 24 bits, so a side can reach 2^24.
        return positive(std::int64_t{littleEndian(b, 24, 3)} + 1, std::int64_t{littleEndian(b, 27, 3)} + 1);
    }
    return std::nullopt;
}

} // namespace

std::optional<Header> read(Bytes bytes) {
    // Attaches the format only when the parser found a size.
    const auto with = [](Format format, const std::optional<Size>& size) -> std::optional<Header> {
        if (!size)
            return std::nullopt;
        return Header{format, size->first, size->second};
    };
    static constexpr std::array<unsigned char, 8> pngSignature{0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a};
    if (bytes.size() >= pngSignature.size() &&
        std::equal(pngSignature.begin(), pngSignature.end(), bytes.begin())) {
        return with(Format::png, png(bytes));
    }
    // FF D8 is the start of image, and the third FF begins the first marker.
    if (bytes.size() >= 3 && bytes[0] == 0xff && bytes[1] == 0xd8 && bytes[2] == 0xff) {
        return with(Format::jpeg, jpeg(bytes));
    }
    if (startsWith(bytes, 0, "RIFF") && startsWith(bytes, 8, "WEBP")) {
        return with(Format::webp, webp(bytes));
    }
    return std::nullopt;
}

std::optional<Size> pixelSize(Bytes bytes) {
    const auto header = read(bytes);
    if (!header)
        return std::nullopt;
    return Size{header->width, header->height};
}

std::optional<Size> pixelSize(const std::filesystem::path& file) {
    const auto header = read(file);
    if (!header)
        return std::nullopt;
    return Size{header->width, header->height};
}

std::optional<Header> read(const std::filesystem::path& file) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec)) {
        return std::nullopt;
    }
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    // A file shorter than this leaves the read short, which `gcount` reports.
    std::vector<unsigned char> header(maximumHeaderBytes);
    in.read(reinterpret_cast<char*>(header.data()), static_cast<std::streamsize>(header.size()));
    // Shrinking to the bytes actually read lets the parsers' length checks see the file's real
    // end.
    header.resize(static_cast<std::size_t>(std::max<std::streamsize>(0, in.gcount())));
    return read(std::span<const unsigned char>(header));
}

} // namespace wrenlings::ImageHeader
