/*
 * Exercises AtomicFile's write, read, move and sweep helpers against real files, in a fresh
 * TempDir per test or case. Each test checks both the returned result and the folder listing
 * afterwards, so stray temporaries or moved links show up. Failures are compared as std::errc
 * values, which also fixes the errno each failure maps to. Writes must replace a file through any
 * chain of symlinks while leaving the links in place. The sweep must remove only stale regular
 * files named in the writer's own temporary form.
 */
#include "WrenlingsCore/AtomicFile.h"

#include "support/TempDir.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <functional>
#include <optional>

using namespace wrenlings;
using wrenlings::testing::TempDir;

namespace {

// Two writes must leave exactly one entry, so no temporary from either replace remains. The result
// has permission bits 0600.
TEST(AtomicFile, WriteReplacesTheTargetAndLeavesNothingElse) {
    TempDir temp;
    const auto target = temp / "file.json";
    ASSERT_TRUE(AtomicFile::write(target, "one").has_value());
    ASSERT_TRUE(AtomicFile::write(target, "two").has_value());
    EXPECT_EQ(temp.read("file.json"), "two");
    EXPECT_EQ(temp.list(), (std::vector<std::string>{"file.json"}));
    struct stat info {};
    ASSERT_EQ(::stat(target.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

// A missing parent folder is not created; the write reports ENOENT.
TEST(AtomicFile, WriteIntoAMissingFolderFails) {
    TempDir temp;
    const auto result = AtomicFile::write(temp / "missing" / "file.json", "x");
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), std::errc::no_such_file_or_directory);
}

// Each case builds its link chain under temp and writes through data/file.json. It then checks
// that the link still exists and both names read the new text. The real file's folder must hold
// only that file, with no temporary beside it, and data must hold only the links.
TEST(AtomicFile, WriteThroughALinkReplacesTheFileItNamesAndKeepsTheLink) {
    // Dotfile managers keep data files as links into another folder, relative or absolute, sometimes
    // through a second link.
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> links; // link below temp -> what it holds
        std::string real;                                       // the file finally named, below temp
    };
    const std::vector<Case> cases = {
        {"relative", {{"data/file.json", "../dots/file.json"}}, "dots/file.json"},
        {"absolute", {{"data/file.json", "ABS/dots/file.json"}}, "dots/file.json"},
        {"chain",
         {{"data/file.json", "hop.json"}, {"data/hop.json", "../dots/deep/file.json"}},
         "dots/deep/file.json"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir temp;
        temp.write(c.real, "old");
        std::filesystem::create_directories(temp / "data");
        for (const auto& [link, holds] : c.links) {
            std::string target = holds;
            // ABS/ marks a link that must hold an absolute path, which can only be built once
            // temp's location is known.
            if (target.starts_with("ABS/"))
                target = (temp / target.substr(4)).string();
            std::filesystem::create_symlink(target, temp / link);
        }
        ASSERT_TRUE(AtomicFile::write(temp / "data" / "file.json", "new").has_value());
        EXPECT_TRUE(std::filesystem::is_symlink(temp / "data" / "file.json"));
        EXPECT_EQ(temp.read("data/file.json"), "new");
        EXPECT_EQ(temp.read(c.real), "new");
        const auto realFolder = std::filesystem::path(c.real).parent_path().string();
        EXPECT_EQ(temp.list(realFolder), (std::vector<std::string>{"file.json"}));
        EXPECT_EQ(temp.list("data").size(), c.links.size());
    }
}

// A dangling link is followed, its missing target is created and the link stays. Two links naming
// each other fail with ELOOP.
TEST(AtomicFile, WriteThroughADanglingLinkCreatesItsTargetAndALoopFails) {
    TempDir temp;
    std::filesystem::create_directories(temp / "dots");
    std::filesystem::create_symlink("dots/file.json", temp / "file.json");
    ASSERT_TRUE(AtomicFile::write(temp / "file.json", "new").has_value());
    EXPECT_EQ(temp.read("dots/file.json"), "new");
    EXPECT_TRUE(std::filesystem::is_symlink(temp / "file.json"));

    std::filesystem::create_symlink("b", temp / "a");
    std::filesystem::create_symlink("a", temp / "b");
    EXPECT_EQ(AtomicFile::write(temp / "a", "x").error(), std::errc::too_many_symbolic_link_levels);
}

TEST(AtomicFile, MoveAsideKeepsALinkAndSetsItsTargetAsideBesideItself) {
    // data/file.json -> ../dots/file.json; a backup of that name already exists there and stays.
    TempDir temp;
    temp.write("dots/file.json", "damaged");
    temp.write("dots/file.json.corrupt-7", "an earlier backup");
    std::filesystem::create_directories(temp / "data");
    std::filesystem::create_symlink("../dots/file.json", temp / "data" / "file.json");

    // The link is resolved and its damaged target renamed beside itself with the suffix
    // .corrupt-7. That name is taken, so -1 is appended, and the earlier backup keeps its
    // contents.
    const auto moved = AtomicFile::moveAside(temp / "data" / "file.json", 7);
    ASSERT_TRUE(moved.has_value()) << moved.error().message();
    EXPECT_TRUE(std::filesystem::equivalent(*moved, temp / "dots" / "file.json.corrupt-7-1"));
    EXPECT_EQ(temp.read("dots/file.json.corrupt-7-1"), "damaged");
    EXPECT_EQ(temp.read("dots/file.json.corrupt-7"), "an earlier backup");
    EXPECT_TRUE(std::filesystem::is_symlink(temp / "data" / "file.json"));
    EXPECT_EQ(temp.list("data"), std::vector<std::string>{"file.json"});

    // The next write goes through the link to a new file beside the backups.
    ASSERT_TRUE(AtomicFile::write(temp / "data" / "file.json", "fresh").has_value());
    EXPECT_EQ(temp.read("dots/file.json"), "fresh");
    EXPECT_TRUE(std::filesystem::is_symlink(temp / "data" / "file.json"));
}

// Whether the name is a plain file, a folder, a dangling link, a link to a folder or a link loop,
// the entry itself is renamed to file.json.corrupt-7. Nothing else in the folder changes, so the
// expected listing is the old one with that name swapped and re-sorted.
TEST(AtomicFile, MoveAsideMovesTheNameItselfWhenNoRegularFileIsBehindIt) {
    struct Case {
        const char* name;
        std::function<void(const TempDir&)> make; // makes temp/"file.json"
    };
    const std::vector<Case> cases = {
        {"a plain file", [](const TempDir& t) { t.write("file.json", "damaged"); }},
        {"a folder", [](const TempDir& t) { std::filesystem::create_directories(t / "file.json" / "in"); }},
        {"a dangling link",
         [](const TempDir& t) { std::filesystem::create_symlink("gone", t / "file.json"); }},
        {"a link to a folder",
         [](const TempDir& t) {
             std::filesystem::create_directories(t / "elsewhere");
             std::filesystem::create_symlink("elsewhere", t / "file.json");
         }},
        {"a link loop",
         [](const TempDir& t) { std::filesystem::create_symlink("file.json", t / "file.json"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir temp;
        c.make(temp);
        const auto before = temp.list();
        const auto moved = AtomicFile::moveAside(temp / "file.json", 7);
        ASSERT_TRUE(moved.has_value()) << moved.error().message();
        EXPECT_EQ(*moved, temp / "file.json.corrupt-7");
        auto expected = before;
        std::replace(expected.begin(), expected.end(), std::string("file.json"),
                     std::string("file.json.corrupt-7"));
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(temp.list(), expected);
    }
}

// temporaryFor returns the name only for "." + name + ".tmp-" + a UUID in 8-4-4-4-12 hex groups,
// and the name may itself contain ".tmp-". A missing leading dot, a short or long UUID, a non-hex
// digit, a wrong separator, an empty name or no suffix give nullopt.
TEST(AtomicFile, TemporaryNamesAreRecognisedOnlyInTheWritersOwnForm) {
    const std::string uuid = "0F8FAD5B-D9CB-469F-A165-70867728950E";
    EXPECT_EQ(AtomicFile::temporaryFor(AtomicFile::temporaryName("state.json", uuid)), "state.json");
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {".defaults.json.tmp-" + uuid, "defaults.json"},
        {".a.tmp-b.tmp-" + uuid, "a.tmp-b"},
        {"state.json.tmp-" + uuid, std::nullopt},
        {".state.json.tmp-" + uuid.substr(1), std::nullopt},
        {".state.json.tmp-" + uuid + "x", std::nullopt},
        {".state.json.tmp-0F8FAD5B-D9CB-469F-A165-70867728950Z", std::nullopt},
        {".state.json.tmp-0F8FAD5B0D9CB-469F-A165-70867728950E", std::nullopt},
        {"..tmp-" + uuid, std::nullopt},
        {".state.json", std::nullopt},
    };
    for (const auto& [name, expected] : cases)
        EXPECT_EQ(AtomicFile::temporaryFor(name), expected) << name;
}

TEST(AtomicFile, SweepRemovesOnlyStaleTemporariesOfTheWritersNaming) {
    const std::string uuid = "0F8FAD5B-D9CB-469F-A165-70867728950E";
    // Sets both access and modification time back by `seconds`. AT_SYMLINK_NOFOLLOW ages a link
    // itself, not keep.txt behind it.
    const auto age = [](const std::filesystem::path& file, std::time_t seconds) {
        const struct timespec times[2] = {{std::time(nullptr) - seconds, 0},
                                          {std::time(nullptr) - seconds, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
    };
    TempDir temp;
    temp.write("state.json", "{}");
    temp.write("keep.txt", "x");
    age(temp.write(".state.json.tmp-" + uuid, "half"), 3600);
    age(temp.write(".crew.json.tmp-" + uuid, "half"), 3600);
    temp.write(".settings.json.tmp-" + uuid, "just now");
    age(temp.write(".state.json.tmp-not-a-uuid", "other"), 3600);
    std::filesystem::create_directories(temp / (".dir.tmp-" + uuid));
    std::filesystem::create_symlink(temp / "keep.txt", temp / (".link.tmp-" + uuid));
    age(temp / (".link.tmp-" + uuid), 3600);

    // Only one name asked for: the other stale temporary stays.
    auto removed = AtomicFile::sweepTemporaries(temp.path(), std::chrono::seconds(60), "crew.json");
    EXPECT_EQ(removed, (std::vector<std::filesystem::path>{temp / (".crew.json.tmp-" + uuid)}));

    // Without a name, every stale temporary could go, but only the state.json one qualifies. The
    // settings one is too new and the non-UUID one has the wrong form. The folder and the link
    // stay even though the link was aged.
    removed = AtomicFile::sweepTemporaries(temp.path(), std::chrono::seconds(60));
    EXPECT_EQ(removed, (std::vector<std::filesystem::path>{temp / (".state.json.tmp-" + uuid)}));
    EXPECT_EQ(temp.list(),
              (std::vector<std::string>{".dir.tmp-" + uuid, ".link.tmp-" + uuid, ".settings.json.tmp-" + uuid,
                                        ".state.json.tmp-not-a-uuid", "keep.txt", "state.json"}));

    // With no minimum age (the folder is this process's alone) even a fresh one goes.
    removed = AtomicFile::sweepTemporaries(temp.path());
    EXPECT_EQ(removed, (std::vector<std::filesystem::path>{temp / (".settings.json.tmp-" + uuid)}));
    EXPECT_EQ(temp.read("keep.txt"), "x");
    EXPECT_EQ(temp.read("state.json"), "{}");
    // A folder that does not exist yields an empty list rather than an error.
    EXPECT_TRUE(AtomicFile::sweepTemporaries(temp / "missing").empty());
}

// Only regular files are read: a folder gives EISDIR, a FIFO gives EINVAL, and a missing name
// gives ENOENT.
TEST(AtomicFile, ReadRefusesFoldersAndOtherSpecialFiles) {
    TempDir temp;
    std::filesystem::create_directories(temp / "folder");
    ASSERT_EQ(::mkfifo((temp / "fifo").c_str(), 0600), 0);
    EXPECT_EQ(AtomicFile::read(temp / "folder").error(), std::errc::is_a_directory);
    EXPECT_EQ(AtomicFile::read(temp / "fifo").error(), std::errc::invalid_argument);
    EXPECT_EQ(AtomicFile::read(temp / "none").error(), std::errc::no_such_file_or_directory);
}

// The size limit is inclusive: five bytes pass a limit of 5 and fail a limit of 4 with EFBIG. An
// empty file reads as an empty string, not an error.
TEST(AtomicFile, ReadHonoursTheSizeLimit) {
    TempDir temp;
    temp.write("f", "12345");
    EXPECT_EQ(AtomicFile::read(temp / "f", 5).value(), "12345");
    EXPECT_EQ(AtomicFile::read(temp / "f", 4).error(), std::errc::file_too_large);
    temp.write("empty", "");
    EXPECT_EQ(AtomicFile::read(temp / "empty").value(), "");
}

// An existing destination gives EEXIST and keeps its contents. A free name takes the move, leaving
// only b and c.
TEST(AtomicFile, MoveNeverReplaces) {
    TempDir temp;
    temp.write("a", "A");
    temp.write("b", "B");
    EXPECT_EQ(AtomicFile::moveNoReplace(temp / "a", temp / "b").error(), std::errc::file_exists);
    EXPECT_EQ(temp.read("b"), "B");
    ASSERT_TRUE(AtomicFile::moveNoReplace(temp / "a", temp / "c").has_value());
    EXPECT_EQ(temp.list(), (std::vector<std::string>{"b", "c"}));
}

// Creating an existing path again succeeds, and new folders get mode 0700. A path that runs
// through a regular file fails with ENOTDIR.
TEST(AtomicFile, CreateDirectories) {
    TempDir temp;
    ASSERT_TRUE(AtomicFile::createDirectories(temp / "x" / "y").has_value());
    ASSERT_TRUE(AtomicFile::createDirectories(temp / "x" / "y").has_value());
    struct stat info {};
    ASSERT_EQ(::stat((temp / "x" / "y").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    temp.write("file", "");
    EXPECT_EQ(AtomicFile::createDirectories(temp / "file" / "sub").error(), std::errc::not_a_directory);
}

} // namespace
