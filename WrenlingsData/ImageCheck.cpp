#include "WrenlingsData/ImageCheck.h"

#include "WrenlingsCore/AtomicFile.h"
#include "WrenlingsData/ImageHeader.h"

#include <png.h>
#include <webp/decode.h>

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <unistd.h>

#include <jerror.h>
#include <jpeglib.h>

namespace wrenlings::ImageCheck {

namespace {

// A compressed image within the side limit is far smaller than this.
constexpr std::size_t maximumFileBytes = 256u << 20;

// The file, read as the decoder asks for it: the check never holds the whole of it.
class Stream {
  public:
    explicit Stream(const std::filesystem::path& file) {
        const auto fd = AtomicFile::openForReading(file, maximumFileBytes);
        if (!fd) {
            error_ = fd.error().message();
            return;
        }
        file_ = ::fdopen(*fd, "rb");
        if (file_ == nullptr) {
            error_ = std::strerror(errno);
            ::close(*fd);
        }
    }
    ~Stream() {
        if (file_ != nullptr)
            std::fclose(file_);
    }
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;

    std::FILE* get() const { return file_; }
    const std::string& error() const { return error_; }

  private:
    std::FILE* file_ = nullptr;
    std::string error_;
};

struct PngSource {
    std::FILE* file;
    const RowSink* sink; // null for the check alone
    std::string error;
    std::vector<png_byte> row;
};

void readPng(png_structp png, png_bytep into, png_size_t length) {
    auto* source = static_cast<PngSource*>(png_get_io_ptr(png));
    if (std::fread(into, 1, length, source->file) != length)
        png_error(png, "the file ends early");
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
    const png_uint_32 width = png_get_image_width(png, info);
    const png_uint_32 height = png_get_image_height(png, info);
    if (source.sink != nullptr) {
        if (png_get_interlace_type(png, info) != PNG_INTERLACE_NONE) {
            source.error = "its rows come in passes";
            return false;
        }
        png_set_expand(png);
        png_set_scale_16(png);
        png_set_gray_to_rgb(png);
        png_set_add_alpha(png, 0xff, PNG_FILLER_AFTER);
    }
    const int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    source.row.resize(png_get_rowbytes(png, info));
    if (source.sink != nullptr) {
        if (source.row.size() != std::size_t(width) * 4) {
            source.error = "its pixels do not come out as RGBA";
            return false;
        }
        source.sink->begin(width, height);
    }
    for (int pass = 0; pass < passes; ++pass) {
        for (png_uint_32 y = 0; y < height; ++y) {
            png_read_row(png, source.row.data(), nullptr);
            if (source.sink != nullptr)
                source.sink->row(y, source.row);
        }
    }
    png_read_end(png, nullptr);
    return true;
}

// Every row is decoded into one reused row, so the check holds a row, never the image.
std::expected<void, std::string> decodePng(std::FILE* file, const RowSink* sink) {
    PngSource source{file, sink, {}, {}};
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

struct JpegErrors {
    jpeg_error_mgr manager; // first, so that the decoder's error pointer is this whole struct
    std::jmp_buf jump;
    std::string error;
};

[[noreturn]] void jpegFailed(j_common_ptr decoder) {
    auto* errors = reinterpret_cast<JpegErrors*>(decoder->err);
    const int code = decoder->err->msg_code;
    if (code == JERR_NO_BACKING_STORE || code == JERR_OUT_OF_MEMORY) {
        // Past the memory cap the decoder asks for a backing store, which it has none of.
        errors->error =
            "it needs more than " + std::to_string(maximumDecoderBytes >> 20) + " MiB of memory to decode";
    } else {
        char message[JMSG_LENGTH_MAX] = {};
        errors->manager.format_message(decoder, message);
        errors->error = message;
    }
    std::longjmp(errors->jump, 1);
}

// The decoder warns and carries on where image data is missing or damaged (the rest comes out grey): that
// is an atlas that does not decode. Other warnings (an unknown JFIF revision, a bad ICC marker, stray
// bytes between segments) leave the pixels whole.
void jpegMessage(j_common_ptr decoder, int level) {
    if (level >= 0)
        return;
    switch (decoder->err->msg_code) {
    case JWRN_JPEG_EOF:
    case JWRN_HIT_MARKER:
    case JWRN_HUFF_BAD_CODE:
    case JWRN_MUST_RESYNC:
    case JWRN_NOT_SEQUENTIAL:
    case JWRN_BOGUS_PROGRESSION:
        jpegFailed(decoder);
    default:
        break;
    }
}

// Nothing local here changes after setjmp: what the reading changes lives in `errors` and `row`.
bool readAllScanlines(jpeg_decompress_struct& decoder, JpegErrors& errors, std::FILE* file,
                      std::vector<JSAMPLE>& row, const RowSink* sink) {
    if (setjmp(errors.jump))
        return false;
    jpeg_create_decompress(&decoder);
    decoder.mem->max_memory_to_use = static_cast<long>(maximumDecoderBytes);
    jpeg_stdio_src(&decoder, file);
    jpeg_read_header(&decoder, TRUE);
    if (decoder.image_width == 0 || decoder.image_height == 0 ||
        decoder.image_width > ImageHeader::maximumSide || decoder.image_height > ImageHeader::maximumSide) {
        errors.error = "its size is out of bounds";
        return false;
    }
    if (sink != nullptr) {
        decoder.out_color_space = JCS_EXT_RGBA;
    } else {
        // Scaled down, the decoder still reads every bit of the image data, and a row stays small.
        decoder.scale_num = 1;
        decoder.scale_denom = 8;
    }
    jpeg_start_decompress(&decoder);
    row.resize(std::size_t(decoder.output_width) * std::size_t(decoder.output_components));
    if (sink != nullptr)
        sink->begin(decoder.output_width, decoder.output_height);
    while (decoder.output_scanline < decoder.output_height) {
        JSAMPROW rows[] = {row.data()};
        const JDIMENSION y = decoder.output_scanline;
        if (jpeg_read_scanlines(&decoder, rows, 1) == 1 && sink != nullptr)
            sink->row(y, row);
    }
    jpeg_finish_decompress(&decoder);
    return true;
}

// Every row is decoded into one reused row, as for PNG.
std::expected<void, std::string> decodeJpeg(std::FILE* file, const RowSink* sink) {
    jpeg_decompress_struct decoder{};
    JpegErrors errors{};
    decoder.err = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = jpegFailed;
    errors.manager.emit_message = jpegMessage;
    std::vector<JSAMPLE> row;
    const bool read = readAllScanlines(decoder, errors, file, row, sink);
    jpeg_destroy_decompress(&decoder);
    if (!read)
        return std::unexpected(errors.error.empty() ? std::string("it does not decode") : errors.error);
    return {};
}

// The PNG or JPEG decoder over the file, with the rows to `sink` when there is one.
std::expected<void, std::string> decodeStreamed(const std::filesystem::path& file, ImageHeader::Format format,
                                                const RowSink* sink) {
    const Stream stream(file);
    if (stream.get() == nullptr)
        return std::unexpected(stream.error());
    if (format == ImageHeader::Format::png)
        return decodePng(stream.get(), sink);
    return decodeJpeg(stream.get(), sink);
}

} // namespace

std::expected<void, std::string> decodes(const std::filesystem::path& file) {
    const auto header = ImageHeader::read(file);
    if (!header)
        return {};
    if (header->format != ImageHeader::Format::webp)
        return decodeStreamed(file, header->format, nullptr);
    // The WebP decoder wants all of the file at once.
    const auto bytes = AtomicFile::read(file, maximumFileBytes);
    if (!bytes)
        return std::unexpected(bytes.error().message());
    return decodeWebp(*bytes);
}

std::expected<void, std::string> rows(const std::filesystem::path& file, const RowSink& sink) {
    const auto header = ImageHeader::read(file);
    if (!header)
        return std::unexpected("it is not a readable image");
    if (header->format == ImageHeader::Format::webp)
        return std::unexpected("a WebP decodes whole");
    return decodeStreamed(file, header->format, &sink);
}

} // namespace wrenlings::ImageCheck
