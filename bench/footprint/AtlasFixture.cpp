// Writes an atlas at the side limit (8192 x 8192, four columns of 2048 px cells, one character-like disc in
// each) in one encoding, for the launch memory figures of bench/footprint/atlas_memory.py:
//
//     wrenlings-atlas-fixture png|png-interlaced|jpeg|jpeg-progressive|webp|webp-lossless OUT
//
// Made on demand into a scratch folder: files this large are never committed.

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include <jpeglib.h>
#include <png.h>
#include <webp/encode.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

// side / cell = 4 columns and 4 rows, so 16 cells with indexes 0 to 15.
constexpr int side = 8192, cell = 2048;

// Discs on transparency with a little grain, so that the file compresses as drawn art does, not as a flat
// colour.
std::vector<std::uint8_t> pixels() {
    // RGBA, row by row: 8192 * 8192 * 4 = 268,435,456 bytes, 256 MiB.
    std::vector<std::uint8_t> rgba(std::size_t(side) * side * 4);
    // A fixed seed makes every run write the same pixels, so file sizes compare between runs.
    std::uint32_t grain = 12345;
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x) {
            const int cx = x % cell - cell / 2, cy = y % cell - cell / 2;
            // Cells are numbered left to right, then top to bottom. The pixel at (2100, 4100) lies
            // in column 2100 / 2048 = 1 and row 4100 / 2048 = 2, so its index is 2 * 4 + 1 = 9.
            const int index = (y / cell) * (side / cell) + x / cell;
            // A linear congruential step that wraps modulo 2^32 and advances once per pixel, in
            // row order.
            grain = grain * 1664525u + 1013904223u;
            std::uint8_t* p = &rgba[(std::size_t(y) * side + x) * 4];
            // The radius is cell * 2 / 5 = 819 px in integer arithmetic, and its square, 670,761,
            // fits an int.
            const bool inside = cx * cx + cy * cy < (cell * 2 / 5) * (cell * 2 / 5);
            // The top three bits of grain add 0 to 7, and the cast wraps modulo 256. For cell 15
            // that gives 40 + 375 + 0..7 = 415..422, which lands at 159 to 166.
            p[0] = std::uint8_t(40 + index * 25 + (grain >> 29));
            p[1] = std::uint8_t(120 + (cy >> 4) + (grain >> 30));
            p[2] = std::uint8_t(200 - index * 10 + (cx >> 5));
            p[3] = inside ? 255 : 0;
        }
    }
    return rgba;
}

bool writePng(const std::vector<std::uint8_t>& rgba, const char* out, bool interlaced) {
    std::FILE* file = std::fopen(out, "wb");
    if (!file)
        return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports errors by jumping back here, where the file is closed and false is returned.
    if (setjmp(png_jmpbuf(png))) {
        std::fclose(file);
        return false;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, side, side, 8, PNG_COLOR_TYPE_RGBA,
                 interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // With Adam7 this returns 7, and libpng expects every full row once per pass, taking from each
    // row only the pixels that pass needs. Without interlacing it returns 1.
    const int passes = png_set_interlace_handling(png);
    for (int pass = 0; pass < passes; ++pass) {
        for (int y = 0; y < side; ++y)
            png_write_row(png, &rgba[std::size_t(y) * side * 4]);
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return std::fclose(file) == 0;
}

bool writeJpeg(const std::vector<std::uint8_t>& rgba, const char* out, bool progressive) {
    std::FILE* file = std::fopen(out, "wb");
    if (!file)
        return false;
    jpeg_compress_struct encoder{};
    jpeg_error_mgr errors{};
    encoder.err = jpeg_std_error(&errors);
    jpeg_create_compress(&encoder);
    jpeg_stdio_dest(&encoder, file);
    encoder.image_width = side;
    encoder.image_height = side;
    encoder.input_components = 4;
    // This is an extended colour space of libjpeg-turbo: each row is read as four bytes per pixel,
    // and the alpha byte is ignored.
    encoder.in_color_space = JCS_EXT_RGBA;
    jpeg_set_defaults(&encoder);
    jpeg_set_quality(&encoder, 90, TRUE);
    // Full-resolution colour, as art keeps it: the decoder then holds three full planes of coefficients.
    encoder.comp_info[0].h_samp_factor = encoder.comp_info[0].v_samp_factor = 1;
    if (progressive)
        jpeg_simple_progression(&encoder);
    jpeg_start_compress(&encoder, TRUE);
    while (encoder.next_scanline < encoder.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(&rgba[std::size_t(encoder.next_scanline) * side * 4]);
        jpeg_write_scanlines(&encoder, &row, 1);
    }
    jpeg_finish_compress(&encoder);
    jpeg_destroy_compress(&encoder);
    return std::fclose(file) == 0;
}

bool writeWebp(const std::vector<std::uint8_t>& rgba, const char* out, bool lossless) {
    std::uint8_t* bytes = nullptr;
    // The lossy encoder runs at quality 85 and the lossless one without a quality setting; the
    // stride is side * 4 bytes. Either returns 0 on failure, and then no file is opened.
    const std::size_t size = lossless ? WebPEncodeLosslessRGBA(rgba.data(), side, side, side * 4, &bytes)
                                      : WebPEncodeRGBA(rgba.data(), side, side, side * 4, 85, &bytes);
    std::FILE* file = size > 0 ? std::fopen(out, "wb") : nullptr;
    const bool written = file && std::fwrite(bytes, 1, size, file) == size;
    WebPFree(bytes);
    // fclose is still called after a failed write, because written is tested last.
    return file && std::fclose(file) == 0 && written;
}

} // namespace

// The exit status is 2 for a wrong argument count or an unknown kind, 1 when the file could not be
// written, and 0 on success.
int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s png|png-interlaced|jpeg|jpeg-progressive|webp|webp-lossless OUT\n",
                     argv[0]);
        return 2;
    }
    const std::string kind = argv[1];
    const auto rgba = pixels();
    bool written = false;
    if (kind == "png" || kind == "png-interlaced")
        written = writePng(rgba, argv[2], kind == "png-interlaced");
    else if (kind == "jpeg" || kind == "jpeg-progressive")
        written = writeJpeg(rgba, argv[2], kind == "jpeg-progressive");
    else if (kind == "webp" || kind == "webp-lossless")
        written = writeWebp(rgba, argv[2], kind == "webp-lossless");
    else {
        std::fprintf(stderr, "unknown kind %s\n", kind.c_str());
        return 2;
    }
    if (!written) {
        std::fprintf(stderr, "could not write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
