/*
 * Tests how WRType picks, finds, registers and applies the bundled Plus Jakarta Sans fonts, and
 * that the WRColor and Palette constants hold exact opaque values. postScriptName maps each QFont
 * weight to one of four files. fontFolderCandidates lists absolute folders to search from an
 * executable's path, and findFontsFolder returns the first of them that holds the Regular file.
 * registerFrom loads a folder and fails unless the whole family loads, while registerFonts keeps
 * its first answer, which the shared styles such as body() then follow. Font tests skip when the
 * family is already installed system-wide, because a failed registration could not be told apart
 * there.
 */
#include "support/TempDir.h"
#include "tests/views/QtApp.h"

#include "WrenlingsUI/views/kit/Palette.h"
#include "WrenlingsUI/views/kit/WRColor.h"
#include "WrenlingsUI/views/kit/WRType.h"

#include <gtest/gtest.h>

#include <QFontDatabase>
#include <QFontInfo>

#include <cstdlib>
#include <filesystem>
#include <sys/wait.h>
#include <unistd.h>

namespace wrenlings {
namespace {

namespace fs = std::filesystem;

// The fonts kept in the source tree, used as a known good family to copy from or to register
// directly.
const fs::path sourceFonts = fs::path(WRENLINGS_SOURCE_DIR) / "resources" / "Fonts";

TEST(WRType, PostScriptNamesByWeight) {
    // Weights below Medium fall back to Regular and weights above Bold fall back to Bold, so only
    // four files are ever named.
    const std::pair<QFont::Weight, const char*> cases[] = {
        {QFont::Thin, "PlusJakartaSans-Regular"},  {QFont::ExtraLight, "PlusJakartaSans-Regular"},
        {QFont::Light, "PlusJakartaSans-Regular"}, {QFont::Normal, "PlusJakartaSans-Regular"},
        {QFont::Medium, "PlusJakartaSans-Medium"}, {QFont::DemiBold, "PlusJakartaSans-SemiBold"},
        {QFont::Bold, "PlusJakartaSans-Bold"},     {QFont::ExtraBold, "PlusJakartaSans-Bold"},
        {QFont::Black, "PlusJakartaSans-Bold"},
    };
    for (const auto& [weight, name] : cases)
        EXPECT_EQ(WRType::postScriptName(weight), name) << weight;
}

TEST(WRType, FontsFolderIsSearchedBesideTheExecutableOnly) {
    testing::TempDir dir;
    const fs::path exe = dir / "bin";
    // Four candidates are expected, all absolute; the empty temporary folder holds none of them
    // yet, so the search finds nothing.
    const auto candidates = WRType::fontFolderCandidates(exe);
    ASSERT_EQ(candidates.size(), 4u);
    for (const auto& c : candidates)
        EXPECT_TRUE(c.is_absolute()) << c;
    EXPECT_FALSE(WRType::findFontsFolder(candidates));

    // The flat bundle layout is found as the second candidate of the same root.
    dir.write("bin/Wrenlings_WrenlingsData.bundle/Fonts/PlusJakartaSans-Regular.ttf", "x");
    // Candidates are tried in order, so index 1 is returned only while nothing exists at index 0.
    EXPECT_EQ(WRType::findFontsFolder(candidates), candidates[1]);
    // The bundle's Resources folder wins over it.
    dir.write("bin/Wrenlings_WrenlingsData.bundle/Resources/Fonts/PlusJakartaSans-Regular.ttf", "x");
    EXPECT_EQ(WRType::findFontsFolder(candidates), candidates[0]);

    // An installed copy: the bundle as the install rules lay it out under the prefix's share folder, in
    // either bundle layout.
    const std::pair<const char*, const char*> installs[] = {
        {"share/wrenlings/Wrenlings_WrenlingsData.bundle/Resources/Fonts/PlusJakartaSans-Regular.ttf",
         "share/wrenlings/Wrenlings_WrenlingsData.bundle/Resources/Fonts"},
        {"share/wrenlings/Wrenlings_WrenlingsData.bundle/Fonts/PlusJakartaSans-Regular.ttf",
         "share/wrenlings/Wrenlings_WrenlingsData.bundle/Fonts"},
    };
    for (const auto& [file, folder] : installs) {
        testing::TempDir installed;
        installed.write(file, "x");
        // Each install layout gets its own TempDir so the two cannot see each other, and the
        // candidates are derived from the prefix's bin folder.
        const auto fromPrefix = WRType::fontFolderCandidates(installed / "bin");
        EXPECT_EQ(WRType::findFontsFolder(fromPrefix), installed / folder) << file;
    }
    // A folder merely called Fonts under the share folder is not where the install puts them.
    testing::TempDir stray;
    stray.write("share/wrenlings/Fonts/PlusJakartaSans-Regular.ttf", "x");
    EXPECT_FALSE(WRType::findFontsFolder(WRType::fontFolderCandidates(stray / "bin")));
    // Only the Regular file is tested: a folder with Bold alone is not a fonts folder.
    testing::TempDir boldOnly;
    boldOnly.write("Fonts/PlusJakartaSans-Bold.ttf", "x");
    const std::vector<fs::path> only{boldOnly / "Fonts"};
    // findFontsFolder also accepts any list of folders, here just one folder that lacks the
    // Regular file.
    EXPECT_FALSE(WRType::findFontsFolder(only));
}

class WRTypeFonts : public ::testing::Test {
  protected:
    void SetUp() override { testing::qtApp(); }
};

// Each test of this fixture runs in its own process under ctest, so registration starts afresh.
TEST_F(WRTypeFonts, MissingBoldFailsTheWholeFamily) {
    // If the family already resolves from the system, a failed registration would still leave it
    // usable, so failure cannot be observed and the test is skipped.
    if (WRType::fontsUsable())
        GTEST_SKIP() << "Plus Jakarta Sans is installed system-wide";
    testing::TempDir dir;
    for (const char* name : {"PlusJakartaSans-Regular", "PlusJakartaSans-Medium", "PlusJakartaSans-SemiBold"})
        fs::copy_file(sourceFonts / (std::string(name) + ".ttf"), dir / (std::string(name) + ".ttf"));
    // Three of the four weights are present, and registration must fail as a whole rather than
    // leave a partial family.
    EXPECT_FALSE(WRType::registerFrom(dir.path()));
    // Every style then uses the system font.
    const QFont body = WRType::jakarta(13.5, QFont::Normal, false);
    EXPECT_NE(body.family(), "Plus Jakarta Sans");
    EXPECT_EQ(body.weight(), QFont::Normal);
    // The asked size is scaled by 0.75 into points: 13.5 becomes 10.125.
    EXPECT_DOUBLE_EQ(body.pointSizeF(), 13.5 * 0.75);
}

TEST_F(WRTypeFonts, DamagedFileDoesNotRegister) {
    if (WRType::fontsUsable())
        GTEST_SKIP() << "Plus Jakarta Sans is installed system-wide";
    testing::TempDir dir;
    for (const char* name : {"PlusJakartaSans-Regular", "PlusJakartaSans-Medium", "PlusJakartaSans-SemiBold"})
        fs::copy_file(sourceFonts / (std::string(name) + ".ttf"), dir / (std::string(name) + ".ttf"));
    // A file with the right name but contents that are not a font must fail registration just as a
    // missing file does.
    dir.write("PlusJakartaSans-Bold.ttf", "not a font at all");
    EXPECT_FALSE(WRType::registerFrom(dir.path()));
}

TEST_F(WRTypeFonts, BundledFontsRegisterAndResolve) {
    ASSERT_TRUE(fs::exists(sourceFonts / "PlusJakartaSans-Regular.ttf"));
    // Registers straight from the source folder, whatever lies beside the test binary.
    EXPECT_TRUE(WRType::registerFrom(sourceFonts));
    EXPECT_TRUE(WRType::fontsUsable());
    for (auto weight : {QFont::Normal, QFont::Medium, QFont::DemiBold, QFont::Bold}) {
        const QFont f = WRType::jakarta(13.5, weight, true);
        const QFontInfo info(f);
        EXPECT_EQ(info.family(), "Plus Jakarta Sans") << weight;
        // QFontInfo reports the face that was actually matched, so this checks that each weight
        // resolves to a real face of the family and not just to the request.
        EXPECT_EQ(info.weight(), weight);
    }
}

TEST_F(WRTypeFonts, RegistrationRunsOnceAndStylesFollowIt) {
    // registerFonts searches beside the running executable, and the answer it gives first stays
    // the same for the rest of the process.
    const bool first = WRType::registerFonts();
    // The test binary has no bundle beside it, so unless the fonts are installed the answer is false, and
    // registering them afterwards does not change it.
    WRType::registerFrom(sourceFonts);
    EXPECT_EQ(WRType::registerFonts(), first);
    // isAvailable reports the same stored answer.
    EXPECT_EQ(WRType::isAvailable(), first);
    // A reference to each shared style font, with the size and weight it must carry.
    struct Style {
        const QFont& font;
        double size;
        QFont::Weight weight;
    };
    const Style styles[] = {{WRType::body(), 13.5, QFont::Normal},
                            {WRType::button(), 13.5, QFont::DemiBold},
                            {WRType::cardName(), 15, QFont::DemiBold},
                            {WRType::detailName(), 30, QFont::DemiBold},
                            {WRType::meta(), 12, QFont::Medium}};
    for (const auto& s : styles) {
        // Sizes are the design sizes times 0.75: for example, 30 for detailName gives 22.5 points.
        EXPECT_DOUBLE_EQ(s.font.pointSizeF(), s.size * 0.75);
        EXPECT_EQ(s.font.weight(), s.weight);
        // The family is Plus Jakarta Sans exactly when the first registration succeeded; otherwise
        // it is the system font.
        EXPECT_EQ(s.font.family() == "Plus Jakarta Sans", first);
    }
}

TEST(Colours, ExactValuesAndOpaque) {
    // Each colour is compared channel by channel with its expected RGB values and with full alpha.
    const std::tuple<QColor, int, int, int> cases[] = {
        {WRColor::mist, 244, 246, 249},      {WRColor::mistHover, 236, 239, 244},
        {WRColor::hairline, 229, 232, 238},  {WRColor::ink, 20, 22, 27},
        {WRColor::slate, 106, 113, 128},     {WRColor::accent, 10, 102, 255},
        {WRColor::notch, 0, 0, 0},           {WRColor::paper, 255, 255, 255},
        {WRColor::wallpaper, 217, 225, 236}, {WRColor::menuBar, 241, 244, 248},
        {Palette::ink, 15, 20, 36},          {Palette::body, 58, 65, 82},
        {Palette::muted, 122, 130, 150},     {Palette::blue, 41, 87, 245},
        {Palette::blueSoft, 230, 236, 255},  {Palette::pill, 233, 236, 242},
        {Palette::pillInk, 42, 47, 59},      {Palette::tile, 238, 242, 250},
        {Palette::tileLine, 221, 227, 239},  {Palette::rule, 237, 240, 245},
        {Palette::inset, 244, 246, 251},     {Palette::notch, 11, 13, 18},
        {Palette::island, 0, 0, 0},          {Palette::white, 255, 255, 255},
    };
    for (const auto& [c, r, g, b] : cases) {
        EXPECT_EQ(c.red(), r);
        EXPECT_EQ(c.green(), g);
        EXPECT_EQ(c.blue(), b);
        EXPECT_EQ(c.alpha(), 255);
    }
}

// The bundle beside the executable is found also when the folder's name is not text: the test runs itself
// again from such a folder, where only the bundle's copy of the fonts can make them available.
TEST_F(WRTypeFonts, BundleBesideAnExecutableInAFolderNamedWithoutText) {
    // This branch runs only in the re-executed child and is the real check: started from the oddly
    // named folder, registerFonts must find the bundle and body() must resolve to the family.
    if (std::getenv("WRTYPE_TEST_FROM_BUNDLE_FOLDER") != nullptr) {
        EXPECT_TRUE(WRType::registerFonts());
        EXPECT_EQ(QFontInfo(WRType::body()).family().toStdString(), "Plus Jakarta Sans");
        return;
    }
    if (WRType::fontsUsable())
        GTEST_SKIP() << "Plus Jakarta Sans is installed system-wide";
    testing::TempDir dir;
    // The folder name contains bytes that are not valid text, so finding the bundle has to work on
    // the raw path.
    const fs::path bin = dir / "bin-\xff\xfe";
    const fs::path resources = bin / "Wrenlings_WrenlingsData.bundle" / "Resources";
    fs::create_directories(resources);
    // The bundle's Fonts folder is a symlink to the source fonts, so no font file is copied.
    fs::create_directory_symlink(sourceFonts, resources / "Fonts");
    // On Linux, /proc/self/exe names the running test binary.
    const fs::path self = fs::read_symlink("/proc/self/exe");
    const fs::path copy = bin / self.filename();
    std::error_code linked;
    // A hard link is tried first to avoid copying the binary; if it fails, for instance across
    // file systems, the binary is copied instead.
    fs::create_hard_link(self, copy, linked);
    if (linked)
        fs::copy_file(self, copy);

    // The child runs the copy with the environment flag set, filtered to this test alone; if exec
    // fails, it exits with status 127.
    const pid_t child = fork();
    if (child == 0) {
        setenv("WRTYPE_TEST_FROM_BUNDLE_FOLDER", "1", 1);
        const std::string filter =
            "--gtest_filter=WRTypeFonts.BundleBesideAnExecutableInAFolderNamedWithoutText";
        execl(copy.c_str(), copy.c_str(), filter.c_str(), static_cast<char*>(nullptr));
        // _exit leaves the forked child without running the parent's exit handlers or the test
        // framework's teardown.
        _exit(127);
    }
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    // The child's test run exits with zero only when all of its assertions passed.
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

} // namespace
} // namespace wrenlings
