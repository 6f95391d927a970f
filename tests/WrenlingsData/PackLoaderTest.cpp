/*
 * Exercises the pack loader against real folders and image files: scanning listed pack folders,
 * overlaying newer installed versions from a cache, checking each pack's atlas image, and reading
 * version strings. Helper functions build PNG, WebP and JPEG bytes in memory, so that whole,
 * truncated and damaged images can be written into temporary folders. The PackTree fixture copies
 * the fixture packs into a fresh temporary folder in SetUp. Each test then writes or installs
 * packs before calling one of the loader entry points, and every log line the loader emits is
 * collected in `logged`. Parameterized suites cover atlas geometry and version parsing case by
 * case.
 */
#include "WrenlingsData/PackLoader.h"

#include "WrenlingsCore/Json.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <png.h>
#include <webp/encode.h>

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <jpeglib.h>

namespace wrenlings {
namespace {

namespace fs = std::filesystem;

// Root of the checked-in fixture data; tests copy from here and never write into it.
const fs::path fixtures = fs::path(WRENLINGS_FIXTURES_DIR) / "packs";

// Uses EXPECT rather than ASSERT because the function returns a value. On failure it returns an
// empty Catalog, so the test goes on and fails at its own checks instead of stopping here.
Catalog fixtureCatalog() {
    auto catalog = Catalog::load(fixtures / "moments.json");
    EXPECT_TRUE(catalog.has_value()) << catalog.error();
    return catalog.value_or(Catalog{});
}

// Reads a fixture pack's pack.json as raw bytes and parses it, so that writePack can change fields
// before writing the JSON back out.
json::Value fixturePackJson(const std::string& folder) {
    std::ifstream in(fixtures / "Packs" / folder / "pack.json", std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    return json::parse(bytes).value();
}

// Builds only the start of a PNG: the signature, an IHDR chunk tag with the given size, and the
// rest of the header fields, with no image data after them. Tests use it where the claimed size
// should be readable but decoding should fail.
std::string pngHeader(std::uint32_t width, std::uint32_t height) {
    std::string b = "\x89PNG\r\n\x1a\n";
    b += std::string("\0\0\0\x0dIHDR", 8);
    // Writes the width, then the height, each most significant byte first: 1024 becomes the bytes
    // 0, 0, 4, 0.
    for (std::uint32_t v : {width, height})
        for (int shift = 24; shift >= 0; shift -= 8)
            b += static_cast<char>((v >> shift) & 0xff);
    // The remaining header bytes are the same on every call, so the claimed size is the only thing
    // that varies.
    b += std::string("\x08\x06\0\0\0\0\0\0\0", 9);
    return b;
}

// A whole transparent RGBA PNG.
std::string encodedPng(std::uint32_t width, std::uint32_t height) {
    // Uses libpng's simplified write API: the image struct describes the pixels, and the library
    // produces a complete file.
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = width;
    image.height = height;
    image.format = PNG_FORMAT_RGBA;
    // Four zero bytes per pixel, so every pixel is fully transparent.
    const std::vector<png_byte> pixels(std::size_t(width) * height * 4, 0);
    png_alloc_size_t size = 0;
    // The first call, with a null buffer, only reports the needed size in `size`.
    EXPECT_TRUE(png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), 0, nullptr));
    std::string bytes(size, '\0');
    // The second call writes into a buffer of that size and updates `size` to the bytes actually
    // written; the resize then keeps exactly those bytes.
    EXPECT_TRUE(png_image_write_to_memory(&image, bytes.data(), &size, 0, pixels.data(), 0, nullptr));
    bytes.resize(size);
    return bytes;
}

// A WebP of a busy pattern, so that its image data is long enough to cut.
std::string encodedWebp(int width, int height, bool lossless) {
    // Four bytes per pixel, filled with scrambled values that change from byte to byte, so the
    // encoder cannot squeeze them into a few bytes.
    std::vector<std::uint8_t> pixels(std::size_t(width) * height * 4);
    for (std::size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<std::uint8_t>((i * 7919u) ^ (i >> 5));
    std::uint8_t* out = nullptr;
    // Lossy encoding uses quality 80. Both encoders allocate `out`, which is released with
    // WebPFree once the bytes have been copied.
    const std::size_t size = lossless ? WebPEncodeLosslessRGBA(pixels.data(), width, height, width * 4, &out)
                                      : WebPEncodeRGBA(pixels.data(), width, height, width * 4, 80, &out);
    std::string bytes(reinterpret_cast<const char*>(out), size);
    WebPFree(out);
    // Guards the cut cases below: removing 40 bytes, or half the file, must still leave a damaged
    // image rather than nothing.
    EXPECT_GT(bytes.size(), 1000u);
    return bytes;
}

// A JPEG of a busy pattern (baseline or progressive), long enough to cut and to damage; not busy, a
// gradient that encodes quickly at any size.
std::string encodedJpeg(int width, int height, bool progressive, bool busy = true) {
    // Follows the usual libjpeg compression sequence: error manager, create, destination, image
    // description, defaults, then one write per scanline and finish.
    jpeg_compress_struct encoder{};
    jpeg_error_mgr errors{};
    encoder.err = jpeg_std_error(&errors);
    jpeg_create_compress(&encoder);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    // jpeg_mem_dest has the library allocate and grow `out`; `size` holds the final length only
    // after jpeg_finish_compress.
    jpeg_mem_dest(&encoder, &out, &size);
    encoder.image_width = static_cast<JDIMENSION>(width);
    encoder.image_height = static_cast<JDIMENSION>(height);
    encoder.input_components = 3;
    encoder.in_color_space = JCS_RGB;
    // jpeg_set_defaults must come after in_color_space is set, because the defaults depend on it.
    // Quality and progression then adjust those defaults.
    jpeg_set_defaults(&encoder);
    jpeg_set_quality(&encoder, 90, TRUE);
    // Progressive mode spreads the image over several scans; the memory-cap test relies on this
    // difference.
    if (progressive)
        jpeg_simple_progression(&encoder);
    jpeg_start_compress(&encoder, TRUE);
    std::vector<JSAMPLE> row(std::size_t(width) * 3);
    for (int y = 0; y < height; ++y) {
        // Busy rows vary with every byte and every row, so the data stays large. The gradient
        // changes only once per 64 steps of column plus row, which compresses well and keeps the
        // 8192-pixel images quick to encode.
        for (std::size_t i = 0; i < row.size(); ++i)
            row[i] = busy ? static_cast<JSAMPLE>((i * 7919u + std::size_t(y) * 104729u) ^ (i >> 3))
                          : static_cast<JSAMPLE>((i / 3 + std::size_t(y)) >> 6);
        JSAMPROW rows[] = {row.data()};
        jpeg_write_scanlines(&encoder, rows, 1);
    }
    // The bytes are copied before destroy and free, so `out` is never read after it is released.
    jpeg_finish_compress(&encoder);
    std::string bytes(reinterpret_cast<const char*>(out), size);
    jpeg_destroy_compress(&encoder);
    std::free(out);
    // A JPEG header alone is taken below as the first 700 bytes, so each whole JPEG must be
    // clearly longer than that.
    EXPECT_GT(bytes.size(), 4000u);
    return bytes;
}

// `bytes` with `with` written over it from the middle on.
std::string overwrittenInTheMiddle(std::string bytes, std::string_view with) {
    // Overwrites rather than inserts, so the length stays the same: a 5000-byte input gets `with`
    // at offsets 2500 and 2501.
    bytes.replace(bytes.size() / 2, with.size(), with);
    return bytes;
}

// Returns the whole file as bytes. A missing file gives an empty string, because the stream reads
// nothing.
std::string fileBytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A pack tree in a temporary folder: the fixture's built-in packs under "Packs", installed ones under
// "Cache".
class PackTree : public ::testing::Test {
  protected:
    // Each test gets its own copy of the fixture packs, so renaming, deleting or overwriting files
    // never touches the fixtures.
    void SetUp() override { fs::copy(fixtures / "Packs", dir / "Packs", fs::copy_options::recursive); }

    // Writes a pack folder from the fixture pack `base` with `change` applied to its JSON.
    fs::path writePack(const fs::path& folder, const std::string& base,
                       const std::function<void(json::Value&)>& change = {}) {
        // Starts from the fixture JSON of `base`. `change` may alter any field, including the id,
        // so one fixture can produce packs with other ids or with problems.
        json::Value value = fixturePackJson(base);
        if (change) {
            change(value);
        }
        fs::create_directories(folder);
        // The atlas is always copied from `base`, so a written pack has a valid image unless the
        // test removes or replaces it afterwards.
        fs::copy_file(fixtures / "Packs" / base / "atlas.png", folder / "atlas.png",
                      fs::copy_options::overwrite_existing);
        // Truncating means that rewriting an existing pack.json replaces it completely, as when
        // ValidatorProblemsComeBeforeAtlasProblems rewrites pip in place.
        std::ofstream(folder / "pack.json", std::ios::binary | std::ios::trunc) << json::write(value).value();
        return folder;
    }

    // Installed packs go to Cache/<id>/<version>. The loader reads the folder names as the id and
    // version, as the invalid keys such as "pip/2.0.0" show.
    fs::path install(const std::string& id, const std::string& version, const std::string& base,
                     const std::function<void(json::Value&)>& change = {}) {
        return writePack(dir / "Cache" / id / version, base, change);
    }

    // With `withCache` false, no cache path is passed at all. BuiltInVersionsWithoutCache compares
    // this with a cache path that does not exist.
    PackLoad loadBundled(bool withCache = true) {
        return PackLoader::load(dir / "Packs", withCache ? std::optional(dir / "Cache") : std::nullopt,
                                catalog, [this](std::string_view line) { logged.emplace_back(line); });
    }

    // Loads only the given folders, with no cache; for a duplicate id, the folder listed first
    // takes priority.
    PackLoad loadListed(const std::vector<fs::path>& folders) {
        return PackLoader::load(folders, catalog,
                                [this](std::string_view line) { logged.emplace_back(line); });
    }

    // Returns the ids in the order the load produced them, so tests can check sorting as well as
    // membership.
    static std::vector<std::string> ids(const PackLoad& load) {
        std::vector<std::string> result;
        for (const auto& pack : load.packs)
            result.push_back(pack.id);
        return result;
    }

    testing::TempDir dir;
    // Built when the fixture is constructed, before SetUp runs; every load and problems() call in
    // these tests validates against it.
    Catalog catalog = fixtureCatalog();
    // Every line passed to the log callback, in order; tests compare it to pin down exact wording
    // and count.
    std::vector<std::string> logged;
};

// A listed-folder load gives no versions: both version maps stay empty, unlike loads made through
// loadBundled.
TEST_F(PackTree, ListedFolderLoadsEveryValidPackSortedByID) {
    const PackLoad load = loadListed({dir / "Packs"});
    EXPECT_EQ(ids(load), (std::vector<std::string>{"moss", "pip"}));
    EXPECT_EQ(load.directories.at("pip"), dir / "Packs" / "pip");
    EXPECT_EQ(load.directories.at("moss"), dir / "Packs" / "moss");
    EXPECT_TRUE(load.invalid.empty());
    EXPECT_TRUE(load.versions.empty());
    EXPECT_TRUE(load.bundledVersions.empty());
    EXPECT_TRUE(logged.empty());
    EXPECT_EQ(load.byID().at("pip").name, "Pip");
}

// A missing folder produces a log line, not an invalid entry. The whole result equals an empty
// PackLoad, and the message ends with the system's error text in parentheses.
TEST_F(PackTree, MissingFolderLogsOnceAndLoadsNothing) {
    const PackLoad load = loadListed({dir / "nowhere"});
    EXPECT_EQ(load, PackLoad{});
    EXPECT_EQ(logged, std::vector<std::string>{"Wrenlings: no packs folder at " + (dir / "nowhere").string() +
                                               " (No such file or directory)"});
}

// Packs are keyed by the id inside pack.json; the folder name is kept only as the directory.
TEST_F(PackTree, FolderNameNeedNotBeTheID) {
    fs::rename(dir / "Packs" / "pip", dir / "Packs" / "Water Friend");
    const PackLoad load = loadListed({dir / "Packs"});
    EXPECT_EQ(ids(load), (std::vector<std::string>{"moss", "pip"}));
    EXPECT_EQ(load.directories.at("pip"), dir / "Packs" / "Water Friend");
}

// The hidden folder holds an otherwise valid pack, so it is skipped because of its leading dot,
// not because of a problem. Plain files in the packs folder are skipped the same way.
TEST_F(PackTree, HiddenEntriesAndFilesAreSkippedSilently) {
    writePack(dir / "Packs" / ".hidden", "pip", [](json::Value& v) { v["id"] = "hidden"; });
    dir.write("Packs/notes.txt", "not a pack");
    dir.write("Packs/.DS_Store", "");
    const PackLoad load = loadListed({dir / "Packs"});
    EXPECT_EQ(ids(load), (std::vector<std::string>{"moss", "pip"}));
    EXPECT_TRUE(load.invalid.empty());
    EXPECT_TRUE(logged.empty());
}

// Problems of a folder with no readable pack are keyed by folder name, since no id could be read.
// Only the prefix and the closing parenthesis of each message are pinned.
TEST_F(PackTree, FolderWithoutPackJsonIsSkippedAsUnreadable) {
    fs::create_directories(dir / "Packs" / "empty");
    dir.write("Packs/broken/pack.json", "{\"id\": ");
    const PackLoad load = loadListed({dir / "Packs"});
    EXPECT_EQ(ids(load), (std::vector<std::string>{"moss", "pip"}));
    ASSERT_EQ(load.invalid.size(), 2u);
    for (const std::string name : {"empty", "broken"}) {
        ASSERT_EQ(load.invalid.at(name).size(), 1u);
        EXPECT_TRUE(load.invalid.at(name)[0].starts_with("pack.json could not be read ("))
            << load.invalid.at(name)[0];
        EXPECT_TRUE(load.invalid.at(name)[0].ends_with(")"));
    }
    // Log lines follow sorted folder order, so broken comes before empty.
    ASSERT_EQ(logged.size(), 2u);
    EXPECT_EQ(logged[0], "Wrenlings: skipped pack broken: " + load.invalid.at("broken")[0]);
    EXPECT_EQ(logged[1], "Wrenlings: skipped pack empty: " + load.invalid.at("empty")[0]);
}

// "a-copy" sorts before "pip", so the copy is loaded first and keeps the id.
TEST_F(PackTree, DuplicateIDGoesToTheFolderSortedFirst) {
    writePack(dir / "Packs" / "a-copy", "pip", [](json::Value& v) { v["name"] = "Copy"; });
    // The later folder has a problem of its own, reported before the duplicate.
    fs::remove(dir / "Packs" / "pip" / "atlas.png");
    const PackLoad load = loadListed({dir / "Packs"});
    EXPECT_EQ(ids(load), (std::vector<std::string>{"moss", "pip"}));
    EXPECT_EQ(load.byID().at("pip").name, "Copy");
    EXPECT_EQ(load.directories.at("pip"), dir / "Packs" / "a-copy");
    // The losing folder's problems are keyed by its id: its own atlas problem first, then the
    // duplicate. The log joins them with "; ".
    EXPECT_EQ(load.invalid.at("pip"),
              (std::vector<std::string>{"atlas.png is missing", "id pip is already loaded"}));
    EXPECT_EQ(logged, std::vector<std::string>{
                          "Wrenlings: skipped pack pip: atlas.png is missing; id pip is already loaded"});
}

// "aaa" is the only folder in More, but More is listed after Packs, so list order decides, not the
// folder name.
TEST_F(PackTree, FirstListedFolderWinsAcrossFolders) {
    writePack(dir / "More" / "aaa", "moss", [](json::Value& v) { v["name"] = "Other Moss"; });
    const PackLoad load = loadListed({dir / "Packs", dir / "More", dir / "Gone"});
    EXPECT_EQ(load.byID().at("moss").name, "Moss");
    EXPECT_EQ(load.invalid.at("aaa"), std::vector<std::string>{"id moss is already loaded"});
    // The first log line is the skipped duplicate. The second is the missing Gone folder, logged
    // when the scan reaches it.
    ASSERT_EQ(logged.size(), 2u);
    EXPECT_TRUE(logged[1].starts_with("Wrenlings: no packs folder at "));
}

// Both problems are reported together, validator first, so a single log line lists everything
// wrong with the pack.
TEST_F(PackTree, ValidatorProblemsComeBeforeAtlasProblems) {
    writePack(dir / "Packs" / "pip", "pip", [](json::Value& v) {
        v["theme"] = "fire";
        v["expressions"]["file"] = "gone.png";
    });
    const PackLoad load = loadListed({dir / "Packs"});
    EXPECT_EQ(load.invalid.at("pip"),
              (std::vector<std::string>{"unknown theme \"fire\"", "gone.png is missing"}));
    EXPECT_EQ(logged, std::vector<std::string>{
                          "Wrenlings: skipped pack pip: unknown theme \"fire\"; gone.png is missing"});
}

// Atlas checks against real files in the pack folder.
struct AtlasCase {
    // Used as the test-name suffix by the name generator at the end of the instantiation.
    std::string name;
    std::string file;                                    // the pack's expressions.file
    std::function<void(const fs::path& folder)> prepare; // makes the folder's content
    // Passed as the pack's column count; the cases also try zero, a negative value and the largest
    // int64.
    std::int64_t columns;
    // The rows needed are the frames divided by columns, rounded up: 9 frames in 4 columns need 3
    // rows, and 8 frames with int64-max columns need 1.
    std::size_t frames;
    // The exact list atlasProblems must return; it is empty for an atlas that passes.
    std::vector<std::string> expected;
};

class Atlases : public ::testing::TestWithParam<AtlasCase> {};

// Each case expects either no problem or exactly one.
TEST_P(Atlases, YieldAtMostOneProblem) {
    testing::TempDir dir;
    const fs::path folder = dir / "pack";
    fs::create_directories(folder);
    // A real PNG header one level above the pack folder, so the ../outside.png case has an actual
    // file to reach; it is still expected to be reported missing.
    dir.write("outside.png", pngHeader(1024, 512));
    GetParam().prepare(folder);
    Pack pack;
    pack.expressions.file = GetParam().file;
    pack.expressions.columns = GetParam().columns;
    // Rows is 2 in every case, yet RowsFollowTheFramesNotThePack passes with 3 rows' worth of
    // height, so the check derives rows from the frames.
    pack.expressions.rows = 2;
    pack.expressions.frames.assign(GetParam().frames, Expression::happy);
    // A FIFO named atlas.png would block an open for reading until a writer appears, so
    // FifoIsNotAnImage also needs the check to return without waiting on it.
    EXPECT_EQ(PackLoader::atlasProblems(pack, folder), GetParam().expected);
}

// Returns a preparer that writes a PNG of the given size into the pack folder. `name` may include
// a subfolder, which the caller must create first.
std::function<void(const fs::path&)> png(std::uint32_t width, std::uint32_t height,
                                         std::string name = "atlas.png") {
    return [=](const fs::path& folder) {
        // A side of 0 cannot be encoded: that one is a header alone.
        std::ofstream(folder / name, std::ios::binary)
            << (width == 0 || height == 0 ? pngHeader(width, height) : encodedPng(width, height));
    };
}

// Leaves the folder empty for the missing cases. NulInNameIsMissing instead writes a real
// atlas.png, so the 14-byte name with an embedded NUL must not be cut at the NUL and matched to
// that file.
void nothing(const fs::path&) {}

// HugeColumns pairs this with 8 frames, giving one row, and expects the plain too-small message
// with the full number rather than any other outcome.
constexpr auto int64Max = std::numeric_limits<std::int64_t>::max();

// Cells are square, with a side equal to the width divided by the columns. Fits: 1024/4 = 256 px
// cells, and two rows need 512 px. ExactlyTheMinimumCell: 512/4 = 128, the minimum. TooShort: 256
// px cells need 512 px of height, but only 256 px exist. CellsUnderTheMinimum: 400/4 = 100 px.
// NoFramesNeedNoRows: a height of 1 is fine with no rows, yet 100 px cells are still too small.
// Zero or negative columns give no atlas problem at all.
INSTANTIATE_TEST_SUITE_P(
    PackLoader, Atlases,
    ::testing::Values(
        AtlasCase{"Fits", "atlas.png", png(1024, 512), 4, 8, {}},
        AtlasCase{"ExactlyTheMinimumCell", "atlas.png", png(512, 256), 4, 8, {}},
        AtlasCase{"RowsFollowTheFramesNotThePack", "atlas.png", png(1024, 768), 4, 9, {}},
        AtlasCase{"Missing", "atlas.png", nothing, 4, 8, {"atlas.png is missing"}},
        AtlasCase{"ParentPathIsMissing", "../outside.png", nothing, 4, 8, {"../outside.png is missing"}},
        AtlasCase{"AbsolutePathIsMissing", "/etc/hostname", nothing, 4, 8, {"/etc/hostname is missing"}},
        AtlasCase{"SubfolderPathIsMissing",
                  "art/atlas.png",
                  [](const fs::path& f) {
                      // The file really exists under art/, yet the expectation is "missing", so
                      // any name with a folder part is treated as absent.
                      fs::create_directories(f / "art");
                      png(1024, 512, "art/atlas.png")(f);
                  },
                  4,
                  8,
                  {"art/atlas.png is missing"}},
        AtlasCase{"EmptyNameIsMissing", "", nothing, 4, 8, {" is missing"}},
        AtlasCase{"DotIsMissing", ".", nothing, 4, 8, {". is missing"}},
        AtlasCase{"DotDotIsMissing", "..", nothing, 4, 8, {".. is missing"}},
        AtlasCase{"NulInNameIsMissing",
                  std::string("atlas.png\0.txt", 14),
                  png(1024, 512),
                  4,
                  8,
                  {std::string("atlas.png\0.txt", 14) + " is missing"}},
        AtlasCase{"DirectoryIsNotAnImage",
                  "atlas.png",
                  [](const fs::path& f) { fs::create_directories(f / "atlas.png"); },
                  4,
                  8,
                  {"atlas.png is not a readable image"}},
        AtlasCase{"TextIsNotAnImage",
                  "atlas.png",
                  [](const fs::path& f) { std::ofstream(f / "atlas.png") << "hello"; },
                  4,
                  8,
                  {"atlas.png is not a readable image"}},
        AtlasCase{"FifoIsNotAnImage",
                  "atlas.png",
                  [](const fs::path& f) { ASSERT_EQ(::mkfifo((f / "atlas.png").c_str(), 0600), 0); },
                  4,
                  8,
                  {"atlas.png is not a readable image"}},
        AtlasCase{
            "ZeroSideIsNotAnImage", "atlas.png", png(0, 512), 4, 8, {"atlas.png is not a readable image"}},
        AtlasCase{"ZeroColumnsLeaveItToTheValidator", "atlas.png", png(1, 1), 0, 8, {}},
        AtlasCase{"NegativeColumnsLeaveItToTheValidator", "atlas.png", png(1, 1), -3, 8, {}},
        AtlasCase{"TooShort",
                  "atlas.png",
                  png(1024, 256),
                  4,
                  8,
                  {"atlas.png is 1024x256 px, too small for 4x2 square cells"}},
        AtlasCase{"NarrowerThanTheColumns",
                  "atlas.png",
                  png(3, 1000),
                  4,
                  8,
                  {"atlas.png is 3x1000 px, too small for 4x2 square cells"}},
        AtlasCase{"HugeColumns",
                  "atlas.png",
                  png(1024, 512),
                  int64Max,
                  8,
                  {"atlas.png is 1024x512 px, too small for 9223372036854775807x1 square cells"}},
        AtlasCase{"CellsUnderTheMinimum",
                  "atlas.png",
                  png(400, 200),
                  4,
                  8,
                  {"atlas.png has 100 px cells, under the 128 px minimum"}},
        AtlasCase{"NoFramesNeedNoRows",
                  "atlas.png",
                  png(400, 1),
                  4,
                  0,
                  {"atlas.png has 100 px cells, under the 128 px minimum"}}),
    [](const auto& info) { return info.param.name; });

// Each case writes its bytes to a file named atlas, with no extension, so the format must be
// recognized from the content. Two columns and two frames give one row: 512 px cells for the PNG,
// 150 px for the 300x200 WebPs and 128 px for the 256x128 JPEGs. All of these pass the size
// checks, so decoding is the only possible problem.
TEST(PackLoaderAtlas, AnImageThatDoesNotDecodeIsAProblemWhateverItsHeaderSays) {
    const std::string png = encodedPng(1024, 512);
    const std::string webp = encodedWebp(300, 200, true);
    const std::string lossy = encodedWebp(300, 200, false);
    const std::string jpeg = encodedJpeg(256, 128, false);
    const std::string progressive = encodedJpeg(256, 128, true);
    struct Case {
        const char* name;
        std::string bytes;
        bool decodes;
    };
    // The header-claimed 8192x8192 is the largest size within the side limit, so only decoding can
    // fail. The header-alone cases are prefixes of 30 and 700 bytes; the lossless WebP loses only
    // its last 40 bytes, and the JPEG without its end loses its final two.
    const std::vector<Case> cases = {
        {"a whole PNG", png, true},
        {"a PNG cut in half", png.substr(0, png.size() / 2), false},
        {"a PNG without its end", png.substr(0, png.size() - 12), false},
        {"a PNG header alone", pngHeader(1024, 512), false},
        {"a PNG header claiming the largest size over no data", pngHeader(8192, 8192), false},
        {"a whole lossless WebP", webp, true},
        {"a whole lossy WebP", lossy, true},
        {"a lossless WebP cut short", webp.substr(0, webp.size() - 40), false},
        {"a lossy WebP cut short", lossy.substr(0, lossy.size() / 2), false},
        {"a WebP header alone", webp.substr(0, 30), false},
        {"a whole baseline JPEG", jpeg, true},
        {"a whole progressive JPEG", progressive, true},
        {"a JPEG from the fixtures", fileBytes(fixtures / "images" / "sized-300x200.jpg"), true},
        {"a baseline JPEG cut in half", jpeg.substr(0, jpeg.size() / 2), false},
        {"a progressive JPEG cut in half", progressive.substr(0, progressive.size() / 2), false},
        {"a JPEG without its end", jpeg.substr(0, jpeg.size() - 2), false},
        {"a JPEG with an end marker in its image data", overwrittenInTheMiddle(jpeg, "\xff\xd9"), false},
        {"a JPEG with a restart marker in its image data", overwrittenInTheMiddle(jpeg, "\xff\xd3"), false},
        {"a JPEG header alone", jpeg.substr(0, 700), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh folder per case keeps one case's file from being seen by the next.
        testing::TempDir dir;
        dir.write("atlas", c.bytes);
        Pack pack;
        pack.expressions.file = "atlas";
        pack.expressions.columns = 2;
        pack.expressions.frames.assign(2, Expression::happy);
        const auto found = PackLoader::atlasProblems(pack, dir.path());
        if (c.decodes) {
            EXPECT_EQ(found, std::vector<std::string>{});
        } else {
            ASSERT_EQ(found.size(), 1u);
            // Only the prefix is pinned; the reason in parentheses varies by format.
            EXPECT_TRUE(found[0].starts_with("atlas does not decode (")) << found[0];
        }
    }
}

TEST(PackLoaderAtlas, AnAtlasAtTheSideLimitIsCheckedWithinTheDecodersMemoryCap) {
    // A progressive JPEG keeps the coefficients of the whole image until its last scan: about 192 MiB at
    // 8192 x 8192 with colour at half resolution, over the cap whatever the picture. A baseline one is
    // decoded a band of rows at a time.
    struct Case {
        const char* name;
        int side;
        bool progressive;
        std::vector<std::string> expected;
    } const cases[] = {
        {"progressive at the side limit",
         8192,
         true,
         {"atlas.jpg does not decode (it needs more than 64 MiB of memory to decode)"}},
        {"baseline at the side limit", 8192, false, {}},
        {"progressive at a quarter of the limit", 2048, true, {}},
    };
    // Four columns and eight frames give two rows. At 8192 px the cells are 2048 px and need 4096
    // px of height, so the size checks pass and only the memory cap can fail.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TempDir dir;
        // The gradient keeps the large images quick to encode; the comment above ties the cap to
        // the image size and mode, not to its content.
        dir.write("atlas.jpg", encodedJpeg(c.side, c.side, c.progressive, false));
        Pack pack;
        pack.expressions.file = "atlas.jpg";
        pack.expressions.columns = 4;
        pack.expressions.frames.assign(8, Expression::happy);
        EXPECT_EQ(PackLoader::atlasProblems(pack, dir.path()), c.expected);
    }
}

// The file is a header with no image data, so the over-limit size is reported from the header
// alone, before any decoding.
TEST(PackLoaderAtlas, AHeaderOverTheSideLimitIsAProblem) {
    testing::TempDir dir;
    dir.write("atlas.png", pngHeader(8193, 512));
    Pack pack;
    pack.expressions.file = "atlas.png";
    pack.expressions.columns = 4;
    pack.expressions.frames.assign(8, Expression::happy);
    EXPECT_EQ(PackLoader::atlasProblems(pack, dir.path()),
              std::vector<std::string>{"atlas.png is 8193x512 px, over the 8192 px limit"});
}

// The halved atlas is the only damage, and 1.2.0 is newer than the built-in 1.1.0; the
// expectations show the built-in pip kept. Problems of an installed copy are keyed id/version.
TEST_F(PackTree, AnInstalledCopyWithADamagedAtlasIsSkippedAndTheBuiltInStays) {
    const fs::path folder = install("pip", "1.2.0", "pip");
    const std::string whole = fileBytes(folder / "atlas.png");
    std::ofstream(folder / "atlas.png", std::ios::binary | std::ios::trunc)
        << whole.substr(0, whole.size() / 2);
    const PackLoad load = loadBundled();
    EXPECT_EQ(load.directories.at("pip"), dir / "Packs" / "pip");
    EXPECT_EQ(load.versions.at("pip"), "1.1.0");
    ASSERT_EQ(load.invalid.at("pip/1.2.0").size(), 1u);
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_TRUE(
        logged[0].starts_with("Wrenlings: skipped downloaded pack pip 1.2.0: atlas.png does not decode ("))
        << logged[0];
}

// Reads the width and height from a PNG and from a lossless WebP fixture. A missing path and a
// directory both give nullopt.
TEST(PackLoaderPixelSize, ReadsRealFilesOnly) {
    testing::TempDir dir;
    EXPECT_EQ(PackLoader::pixelSize(fixtures / "Packs" / "pip" / "atlas.png"),
              (std::pair<std::int64_t, std::int64_t>{512, 256}));
    EXPECT_EQ(PackLoader::pixelSize(fixtures / "images" / "sized-300x200-lossless.webp"),
              (std::pair<std::int64_t, std::int64_t>{300, 200}));
    EXPECT_EQ(PackLoader::pixelSize(dir / "missing.png"), std::nullopt);
    EXPECT_EQ(PackLoader::pixelSize(dir.path()), std::nullopt);
}

struct VersionCase {
    std::string name;
    std::string packJson; // empty: no file
    // The string version() must return: "1.0.0" whenever the key is absent or not a string, or the
    // file is missing, not JSON or not an object.
    std::string expected;
};

class Versions : public ::testing::TestWithParam<VersionCase> {};

// With an empty packJson no file is written, which is the NoFile case.
TEST_P(Versions, ComeFromTheVersionKey) {
    testing::TempDir dir;
    if (!GetParam().packJson.empty()) {
        dir.write("pack.json", GetParam().packJson);
    }
    EXPECT_EQ(PackLoader::version(dir.path()), GetParam().expected);
}

// A string value is returned as it is, even when it is not dotted numbers, as with "beta"; every
// other case falls back to 1.0.0.
INSTANTIATE_TEST_SUITE_P(PackLoader, Versions,
                         ::testing::Values(VersionCase{"Given", R"({"version": "2.3"})", "2.3"},
                                           VersionCase{"NotDottedIsKept", R"({"version": "beta"})", "beta"},
                                           VersionCase{"Absent", R"({"id": "pip"})", "1.0.0"},
                                           VersionCase{"Null", R"({"version": null})", "1.0.0"},
                                           VersionCase{"Number", R"({"version": 2})", "1.0.0"},
                                           VersionCase{"NotAnObject", R"(["2.0"])", "1.0.0"},
                                           VersionCase{"NotJson", "version 2", "1.0.0"},
                                           VersionCase{"NoFile", "", "1.0.0"}),
                         [](const auto& info) { return info.param.name; });

// With no cache path, and with a cache path that does not exist, the built-in versions fill both
// maps and nothing is logged, unlike a missing packs folder.
TEST_F(PackTree, BuiltInVersionsWithoutCache) {
    for (bool withCache : {false, true}) {
        const PackLoad load = loadBundled(withCache); // "Cache" does not exist
        EXPECT_EQ(ids(load), (std::vector<std::string>{"moss", "pip"}));
        const std::map<std::string, std::string> expected{{"moss", "1.0.0"}, {"pip", "1.1.0"}};
        EXPECT_EQ(load.versions, expected);
        EXPECT_EQ(load.bundledVersions, expected);
    }
    EXPECT_TRUE(logged.empty());
}

// Both 1.2.0 and 1.0.0 are installed; the newest beats the built-in 1.1.0. bundledVersions still
// reports the built-in version.
TEST_F(PackTree, NewerInstalledVersionReplacesTheBuiltInPack) {
    install("pip", "1.2.0", "pip", [](json::Value& v) { v["name"] = "Pip Two"; });
    install("pip", "1.0.0", "pip");
    const PackLoad load = loadBundled();
    EXPECT_EQ(ids(load), (std::vector<std::string>{"moss", "pip"}));
    EXPECT_EQ(load.byID().at("pip").name, "Pip Two");
    EXPECT_EQ(load.directories.at("pip"), dir / "Cache" / "pip" / "1.2.0");
    EXPECT_EQ(load.versions.at("pip"), "1.2.0");
    EXPECT_EQ(load.bundledVersions.at("pip"), "1.1.0");
    EXPECT_TRUE(logged.empty());
}

// 1.1 counts as equal to 1.1.0, so a missing part compares as zero. Equal and older installs
// produce no invalid entries and no log lines.
TEST_F(PackTree, SameOrOlderInstalledVersionsAreIgnoredSilently) {
    for (const std::string version : {"1.1.0", "1.1", "1.0.9", "0.9"}) {
        install("pip", version, "pip", [](json::Value& v) { v["name"] = "Installed"; });
    }
    const PackLoad load = loadBundled();
    EXPECT_EQ(load.byID().at("pip").name, "Pip");
    EXPECT_EQ(load.directories.at("pip"), dir / "Packs" / "pip");
    EXPECT_EQ(load.versions, load.bundledVersions);
    EXPECT_TRUE(load.invalid.empty());
    EXPECT_TRUE(logged.empty());
}

// As text, "1.10.0" sorts before "1.9.0"; as numbers, 10 > 9, and the expectation picks 1.10.0.
TEST_F(PackTree, VersionsCompareAsNumbers) {
    install("pip", "1.9.0", "pip", [](json::Value& v) { v["name"] = "Nine"; });
    install("pip", "1.10.0", "pip", [](json::Value& v) { v["name"] = "Ten"; });
    const PackLoad load = loadBundled();
    EXPECT_EQ(load.byID().at("pip").name, "Ten");
    EXPECT_EQ(load.versions.at("pip"), "1.10.0");
}

// A cache id with no built-in pack is added, and it gets no bundledVersions entry.
TEST_F(PackTree, NewPackIsAddedAndEqualVersionsTakeTheFirstListed) {
    auto fern = [](std::string name) {
        return [name](json::Value& v) {
            v["id"] = "fern";
            v["name"] = name;
        };
    };
    // 1.0.0 and 1.0 compare equal; the expectation keeps the one in folder "1.0", which sorts
    // before "1.0.0".
    install("fern", "1.0.0", "pip", fern("Later"));
    install("fern", "1.0", "pip", fern("First"));
    const PackLoad load = loadBundled();
    EXPECT_EQ(ids(load), (std::vector<std::string>{"fern", "moss", "pip"}));
    EXPECT_EQ(load.byID().at("fern").name, "First");
    EXPECT_EQ(load.directories.at("fern"), dir / "Cache" / "fern" / "1.0");
    EXPECT_EQ(load.versions.at("fern"), "1.0");
    EXPECT_FALSE(load.bundledVersions.contains("fern"));
}

TEST_F(PackTree, InvalidNewestVersionKeepsTheBuiltInPack) {
    install("pip", "1.2.0", "pip");
    install("pip", "2.0.0", "pip", [](json::Value& v) { v["theme"] = "fire"; });
    const PackLoad load = loadBundled();
    EXPECT_EQ(load.directories.at("pip"), dir / "Packs" / "pip");
    EXPECT_EQ(load.versions.at("pip"), "1.1.0");
    EXPECT_EQ(load.invalid,
              (std::map<std::string, std::vector<std::string>>{{"pip/2.0.0", {"unknown theme \"fire\""}}}));
    EXPECT_EQ(logged, std::vector<std::string>{
                          "Wrenlings: skipped downloaded pack pip 2.0.0: unknown theme \"fire\""});
}

// The id in pack.json must match the cache folder's id. Here the moss fixture under Cache/pip is
// rejected, and the built-in moss is unaffected.
TEST_F(PackTree, InstalledPackNamingAnotherIDIsSkipped) {
    install("pip", "1.5.0", "moss");
    const PackLoad load = loadBundled();
    EXPECT_EQ(load.byID().at("pip").name, "Pip");
    EXPECT_EQ(load.byID().at("moss").name, "Moss");
    EXPECT_EQ(load.directories.at("moss"), dir / "Packs" / "moss");
    EXPECT_EQ(load.invalid.at("pip/1.5.0"), std::vector<std::string>{"pack.json is for moss, not pip"});
    EXPECT_EQ(logged, std::vector<std::string>{
                          "Wrenlings: skipped downloaded pack pip 1.5.0: pack.json is for moss, not pip"});
}

// A top-level array is not a pack object, so reading fails with the same "could not be read"
// prefix as broken JSON.
TEST_F(PackTree, UnreadableInstalledPackIsSkipped) {
    dir.write("Cache/pip/3.0/pack.json", "[]");
    const PackLoad load = loadBundled();
    EXPECT_EQ(load.versions.at("pip"), "1.1.0");
    ASSERT_EQ(load.invalid.at("pip/3.0").size(), 1u);
    EXPECT_TRUE(load.invalid.at("pip/3.0")[0].starts_with("pack.json could not be read ("));
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_TRUE(
        logged[0].starts_with("Wrenlings: skipped downloaded pack pip 3.0: pack.json could not be read ("));
}

TEST_F(PackTree, PackFilesWithBytesAfterTheJsonOrOverTheLimitAreUnreadable) {
    struct Case {
        const char* name;
        std::string tail;
        std::uintmax_t sparseSize; // grown with a hole (NUL bytes) to this size, when not 0
        const char* reason;
    } const cases[] = {
        {"NUL bytes after the JSON", std::string(64, '\0'), 0, "a NUL byte at offset "},
        {"white space past the size limit", std::string(Pack::maxFileBytes, ' '), 0, "File too large"},
        {"a sparse file of a gigabyte", "", std::uintmax_t{1} << 30, "File too large"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        logged.clear();
        // Each case starts from a valid install at version 3.0, so falling back to the built-in
        // 1.1.0 can only come from the appended bytes.
        const fs::path folder = install("pip", "3.0", "pip", [](json::Value& v) { v["version"] = "3.0"; });
        // The tail is appended after valid JSON: 64 NUL bytes, or Pack::maxFileBytes spaces, which
        // alone push the file past the limit.
        std::ofstream(folder / "pack.json", std::ios::binary | std::ios::app) << c.tail;
        if (c.sparseSize != 0)
            fs::resize_file(folder / "pack.json", c.sparseSize);
        const PackLoad load = loadBundled();
        EXPECT_EQ(load.versions.at("pip"), "1.1.0");
        ASSERT_EQ(load.invalid.at("pip/3.0").size(), 1u);
        EXPECT_TRUE(load.invalid.at("pip/3.0")[0].starts_with("pack.json could not be read ("));
        EXPECT_NE(load.invalid.at("pip/3.0")[0].find(c.reason), std::string::npos)
            << load.invalid.at("pip/3.0")[0];
        EXPECT_EQ(logged.size(), 1u);
        // version() treats the file as unreadable too, and gives 1.0.0 rather than 3.0.
        EXPECT_EQ(PackLoader::version(folder), "1.0.0");
    }
}

// The atlas path is resolved against the version folder, not the built-in folder, where an
// atlas.png still exists.
TEST_F(PackTree, InstalledAtlasIsCheckedInItsVersionFolder) {
    const fs::path folder = install("pip", "1.2.0", "pip");
    fs::remove(folder / "atlas.png");
    const PackLoad load = loadBundled();
    EXPECT_EQ(load.invalid.at("pip/1.2.0"), std::vector<std::string>{"atlas.png is missing"});
}

// The installed 0.1 is older than the built-in 1.0.0 but replaces it because the built-in is
// invalid. The built-in's problem stays under "moss", and moss gets no bundledVersions entry.
TEST_F(PackTree, InstalledPackReplacesAnInvalidBuiltInOne) {
    fs::remove(dir / "Packs" / "moss" / "atlas.png");
    install("moss", "0.1", "moss");
    const PackLoad load = loadBundled();
    EXPECT_EQ(ids(load), (std::vector<std::string>{"moss", "pip"}));
    EXPECT_EQ(load.directories.at("moss"), dir / "Cache" / "moss" / "0.1");
    EXPECT_EQ(load.invalid.at("moss"), std::vector<std::string>{"atlas.png is missing"});
    EXPECT_FALSE(load.bundledVersions.contains("moss"));
}

// Ids with an upper-case letter, an underscore, 41 characters or a leading dot are ignored with no
// log line and no invalid entry. So are versions that are not dotted numbers, a version folder
// without pack.json, and plain files where folders are expected.
TEST_F(PackTree, FoldersThatAreNotPacksOrVersionsAreIgnoredSilently) {
    auto other = [](std::string id) { return [id](json::Value& v) { v["id"] = id; }; };
    install("Fern", "1.0", "pip", other("Fern"));
    install("fe_rn", "1.0", "pip", other("fe_rn"));
    install(std::string(41, 'f'), "1.0", "pip", other(std::string(41, 'f')));
    install(".fern", "1.0", "pip", other(".fern"));
    install("pip", "latest", "pip");
    install("pip", "9.0-beta", "pip");
    install("pip", " 9.0", "pip");
    fs::create_directories(dir / "Cache" / "pip" / "9.9"); // no pack.json
    dir.write("Cache/pip/8.8", "a file");                  // not a folder
    dir.write("Cache/fern", "a file named like an id");
    const PackLoad load = loadBundled();
    EXPECT_EQ(ids(load), (std::vector<std::string>{"moss", "pip"}));
    EXPECT_EQ(load.versions, load.bundledVersions);
    EXPECT_TRUE(load.invalid.empty());
    EXPECT_TRUE(logged.empty());
}

// Each case starts from a clean Cache and Elsewhere with a valid pip 1.2.0, then adds one symbolic
// link. A linked pack or version folder is only logged, and 1.2.0 stays. A linked pack.json or
// atlas inside a real version folder makes that newest version invalid, so pip falls back to the
// built-in 1.1.0.
TEST_F(PackTree, ALinkAnywhereUnderTheInstalledFolderIsNotLoadedAndTheLogSaysWhich) {
    struct Case {
        const char* name;
        std::function<void()> make; // beside a valid pip 1.2.0 installed as the catalog installs it
        std::string version;        // of pip once loaded
        std::vector<std::string> logged;
        std::map<std::string, std::vector<std::string>> invalid;
    };
    auto other = [](std::string id) { return [id](json::Value& v) { v["id"] = id; }; };
    const std::vector<Case> cases = {
        {"a pack folder",
         [&] {
             writePack(dir / "Elsewhere" / "2.0", "pip", other("ivy"));
             fs::create_directory_symlink(dir / "Elsewhere", dir / "Cache" / "ivy");
         },
         "1.2.0",
         {"Wrenlings: skipped downloaded pack ivy: it is a symbolic link"},
         {}},
        {"a newer version folder",
         [&] {
             writePack(dir / "Elsewhere" / "2.0", "pip");
             fs::create_directory_symlink(dir / "Elsewhere" / "2.0", dir / "Cache" / "pip" / "2.0");
         },
         "1.2.0",
         {"Wrenlings: skipped downloaded pack pip 2.0: it is a symbolic link"},
         {}},
        {"a pack.json",
         [&] {
             writePack(dir / "Elsewhere" / "2.0", "pip");
             fs::create_directories(dir / "Cache" / "pip" / "2.0");
             fs::copy_file(dir / "Cache" / "pip" / "1.2.0" / "atlas.png",
                           dir / "Cache" / "pip" / "2.0" / "atlas.png");
             fs::create_symlink(dir / "Elsewhere" / "2.0" / "pack.json",
                                dir / "Cache" / "pip" / "2.0" / "pack.json");
         },
         "1.1.0",
         {"Wrenlings: skipped downloaded pack pip 2.0: pack.json is a symbolic link"},
         {{"pip/2.0", {"pack.json is a symbolic link"}}}},
        {"an atlas",
         [&] {
             writePack(dir / "Elsewhere" / "2.0", "pip");
             const fs::path folder = install("pip", "2.0", "pip");
             fs::remove(folder / "atlas.png");
             // The relative target is resolved from the link's folder and reaches a real atlas, so
             // the link itself is the only problem.
             fs::create_symlink("../../../Elsewhere/2.0/atlas.png", folder / "atlas.png");
         },
         "1.1.0",
         {"Wrenlings: skipped downloaded pack pip 2.0: atlas.png is a symbolic link"},
         {{"pip/2.0", {"atlas.png is a symbolic link"}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir / "Cache");
        fs::remove_all(dir / "Elsewhere");
        logged.clear();
        install("pip", "1.2.0", "pip");
        c.make();
        const PackLoad load = loadBundled();
        EXPECT_EQ(ids(load), (std::vector<std::string>{"moss", "pip"}));
        EXPECT_EQ(load.versions.at("pip"), c.version);
        EXPECT_EQ(logged, c.logged);
        EXPECT_EQ(load.invalid, c.invalid);
    }
}

// Forty characters are accepted, while the 41-character id above is ignored; a bare "1" is a valid
// version.
TEST_F(PackTree, LongestValidIDIsAccepted) {
    const std::string id(40, 'z');
    install(id, "1", "pip", [id](json::Value& v) { v["id"] = id; });
    const PackLoad load = loadBundled();
    EXPECT_EQ(load.versions.at(id), "1");
}

// problems() returns validator problems followed by atlas problems. The folder moss-less does not
// exist, so the atlas is reported missing.
TEST_F(PackTree, ProblemsJoinValidatorAndAtlas) {
    auto pack = Pack::load(dir / "Packs" / "pip" / "pack.json");
    ASSERT_TRUE(pack.has_value());
    EXPECT_TRUE(PackLoader::problems(*pack, dir / "Packs" / "pip", catalog).empty());
    pack->theme = "fire";
    EXPECT_EQ(PackLoader::problems(*pack, dir / "Packs" / "moss-less", catalog),
              (std::vector<std::string>{"unknown theme \"fire\"", "atlas.png is missing"}));
}

// Runs the loader on the project's own resources with no cache and expects no invalid packs and no
// log lines. The test is skipped when the built-in catalog file is absent.
TEST_F(PackTree, BuiltInPacksOfTheProjectLoad) {
    const fs::path resources = fs::path(WRENLINGS_SOURCE_DIR) / "resources";
    if (!fs::exists(resources / "moments.json")) {
        GTEST_SKIP() << "no built-in catalog yet";
    }
    auto builtIn = Catalog::load(resources / "moments.json");
    ASSERT_TRUE(builtIn.has_value()) << builtIn.error();
    const PackLoad load = PackLoader::load(resources / "Packs", std::nullopt, *builtIn,
                                           [this](std::string_view line) { logged.emplace_back(line); });
    EXPECT_TRUE(load.invalid.empty());
    EXPECT_TRUE(logged.empty()) << logged.front();
    EXPECT_FALSE(load.packs.empty());
}

} // namespace
} // namespace wrenlings
