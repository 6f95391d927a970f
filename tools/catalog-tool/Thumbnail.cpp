/*
 * Decodes a PNG or WebP atlas into RGBA rows and encodes its top-left square cell as a lossless
 * WebP thumbnail. decodeImage first reads the size from the header and refuses an image over
 * maximumImageSide before any pixel is decoded. It then hands the bytes to libpng or libwebp, and
 * each decoder checks that the size it finds matches the header's.
 */
#include "tools/catalog-tool/Thumbnail.h"

#include "WrenlingsData/ImageHeader.h"

#include <fmt/format.h>
#include <png.h>
#include <webp/decode.h>
#include <webp/encode.h>

#include <cstring>
#include <memory>

namespace wrenlings::catalogtool {

namespace {

std::span<const unsigned char> asBytes(std::string_view text) {
    return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
}

bool isPng(std::string_view bytes) {
    return bytes.starts_with("\x89PNG\r\n\x1a\n");
}

bool isWebp(std::string_view bytes) {
    // A WebP file is a RIFF container: "RIFF", a 4-byte size, then "WEBP" at offset 8, so 12 bytes
    // are the least worth testing.
    return bytes.size() >= 12 && bytes.starts_with("RIFF") && bytes.substr(8, 4) == "WEBP";
}

Result<RgbaImage> decodePng(std::string_view bytes, std::int64_t width, std::int64_t height) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()) == 0)
        return std::unexpected(fmt::format("it is not a readable PNG ({})", image.message));
    // Set after the header is read so that libpng converts any input format to 4 bytes a pixel;
    // PNG_IMAGE_SIZE then gives width * height * 4 for the packed stride of 0.
    image.format = PNG_FORMAT_RGBA;
    if (image.width != width || image.height != height) {
        png_image_free(&image);
        return std::unexpected(std::string("its PNG header does not add up"));
    }
    RgbaImage result{width, height, {}};
    result.pixels.resize(PNG_IMAGE_SIZE(image));
    if (png_image_finish_read(&image, nullptr, result.pixels.data(), 0, nullptr) == 0) {
        const std::string message = image.message;
        png_image_free(&image);
        return std::unexpected(fmt::format("it is not a readable PNG ({})", message));
    }
    return result;
}

Result<RgbaImage> decodeWebp(std::string_view bytes, std::int64_t width, std::int64_t height) {
    int decodedWidth = 0, decodedHeight = 0;
    std::unique_ptr<std::uint8_t, decltype(&WebPFree)> pixels(
        WebPDecodeRGBA(asBytes(bytes).data(), bytes.size(), &decodedWidth, &decodedHeight), &WebPFree);
    if (!pixels)
        return std::unexpected(std::string("it is not a readable WebP image"));
    if (decodedWidth != width || decodedHeight != height)
        return std::unexpected(std::string("its WebP header does not add up"));
    RgbaImage result{width, height, {}};
    // WebPDecodeRGBA returns packed rows, so the size is width * height * 4; the unique_ptr frees
    // the decoder's buffer on every return.
    result.pixels.assign(pixels.get(), pixels.get() + static_cast<std::size_t>(width * height * 4));
    return result;
}

} // namespace

Result<RgbaImage> decodeImage(std::string_view bytes) {
    const auto size = ImageHeader::pixelSize(asBytes(bytes));
    if (!size || !(isPng(bytes) || isWebp(bytes)))
        return std::unexpected(std::string("it is not a PNG or WebP image"));
    const auto [width, height] = *size;
    // Example: an image 8193 px wide is refused here, before any pixel buffer is allocated.
    if (width > maximumImageSide || height > maximumImageSide)
        return std::unexpected(
            fmt::format("it is {}x{} px, more than {} px a side", width, height, maximumImageSide));
    return isPng(bytes) ? decodePng(bytes, width, height) : decodeWebp(bytes, width, height);
}

Result<std::string> thumbnail(std::string_view atlasBytes, std::int64_t columns) {
    auto atlas = decodeImage(atlasBytes);
    if (!atlas)
        return std::unexpected(atlas.error());
    // The app cuts its cells the same way: the width shared among the columns.
    const std::int64_t cell = columns > 0 ? atlas->width / columns : 0;
    if (cell <= 0 || cell > atlas->height)
        return std::unexpected(fmt::format("it is {}x{} px, too small for {} columns of square cells",
                                           atlas->width, atlas->height, columns));
    std::uint8_t* encoded = nullptr;
    // The stride is a whole atlas row, so the encoder reads `cell` pixels from each of the first
    // `cell` rows, which is the top-left cell.
    const std::size_t length =
        WebPEncodeLosslessRGBA(atlas->pixels.data(), static_cast<int>(cell), static_cast<int>(cell),
                               static_cast<int>(atlas->width * 4), &encoded);
    // Owning the encoder's buffer frees it on the failure return as well.
    std::unique_ptr<std::uint8_t, decltype(&WebPFree)> owner(encoded, &WebPFree);
    if (length == 0 || !encoded)
        return std::unexpected(std::string("WebP encoding failed"));
    return std::string(reinterpret_cast<const char*>(encoded), length);
}

} // namespace wrenlings::catalogtool
