#include "WrenlingsData/ImageCheck.h"

#include "WrenlingsCore/AtomicFile.h"
#include "WrenlingsData/ImageHeader.h"

#include <png.h>
#include <webp/decode.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <vector>

namespace wrenlings::ImageCheck {

namespace {

// A compressed image within the side limit is far smaller than this.
constexpr std::size_t maximumFileBytes = 256u << 20;

struct PngSource {
    const std::string* bytes;
    std::size_t offset = 0;
    std::string error;
    std::vector<png_byte> row;
};

void readPng(png_structp png, png_bytep into, png_size_t length) {
    auto* source = static_cast<PngSource*>(png_get_io_ptr(png));
    if (length > source->bytes->size() - source->offset)
        png_error(png, "the file ends early");
    std::memcpy(into, source->bytes->data() + source->offset, length);
    source->offset += length;
}

[[noreturn]] void pngFailed(png_structp png, png_const_charp message) {
    static_cast<PngSource*>(png_get_error_ptr(png))->error = message;
    png_longjmp(png, 1);
}

void pngWarned(png_structp, png_const_charp) {}

// Nothing local here changes after setjmp: what the reading changes lives in `source`.
bool readAllRows(png_structp png, png_infop info, PngSource& source) {
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_set_read_fn(png, &source, readPng);
    png_set_user_limits(png, static_cast<png_uint_32>(ImageHeader::maximumSide),
                        static_cast<png_uint_32>(ImageHeader::maximumSide));
    png_read_info(png, info);
    const int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    source.row.resize(png_get_rowbytes(png, info));
    const png_uint_32 height = png_get_image_height(png, info);
    for (int pass = 0; pass < passes; ++pass) {
        for (png_uint_32 y = 0; y < height; ++y)
            png_read_row(png, source.row.data(), nullptr);
    }
    png_read_end(png, nullptr);
    return true;
}

// Every row is decoded into one reused row, so the check holds a row, never the image.
std::expected<void, std::string> decodePng(const std::string& bytes) {
    PngSource source{&bytes, 0, {}, {}};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &source, pngFailed, pngWarned);
    if (png == nullptr)
        return std::unexpected("the decoder could not start");
    png_infop info = png_create_info_struct(png);
    const bool read = info != nullptr && readAllRows(png, info, source);
    png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr);
    if (!read)
        return std::unexpected(source.error.empty() ? std::string("it does not decode") : source.error);
    return {};
}

const char* webpReason(VP8StatusCode status) {
    switch (status) {
    case VP8_STATUS_NOT_ENOUGH_DATA:
        return "the file ends early";
    case VP8_STATUS_BITSTREAM_ERROR:
        return "its data is damaged";
    case VP8_STATUS_UNSUPPORTED_FEATURE:
        return "it uses a feature the decoder does not support";
    case VP8_STATUS_OUT_OF_MEMORY:
        return "the decoder ran out of memory";
    default:
        return "it does not decode";
    }
}

// Decoded scaled down to a few pixels: the decoder still reads every bit of the image data.
std::expected<void, std::string> decodeWebp(const std::string& bytes) {
    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config))
        return std::unexpected("the decoder could not start");
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
    if (const auto status = WebPGetFeatures(data, bytes.size(), &config.input); status != VP8_STATUS_OK)
        return std::unexpected(webpReason(status));
    const int width = config.input.width, height = config.input.height;
    if (width <= 0 || height <= 0 || width > ImageHeader::maximumSide || height > ImageHeader::maximumSide)
        return std::unexpected("its size is out of bounds");
    config.options.use_scaling = 1;
    config.options.scaled_width = std::min(width, 16);
    config.options.scaled_height =
        std::max(1, static_cast<int>(std::int64_t(height) * config.options.scaled_width / width));
    config.output.colorspace = MODE_RGBA;
    const auto status = WebPDecode(data, bytes.size(), &config);
    WebPFreeDecBuffer(&config.output);
    if (status != VP8_STATUS_OK)
        return std::unexpected(webpReason(status));
    return {};
}

} // namespace

std::expected<void, std::string> decodes(const std::filesystem::path& file) {
    const auto header = ImageHeader::read(file);
    if (!header || header->format == ImageHeader::Format::jpeg)
        return {};
    const auto bytes = AtomicFile::read(file, maximumFileBytes);
    if (!bytes)
        return std::unexpected(bytes.error().message());
    return header->format == ImageHeader::Format::png ? decodePng(*bytes) : decodeWebp(*bytes);
}

} // namespace wrenlings::ImageCheck
