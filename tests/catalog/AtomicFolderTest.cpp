/*
 * Tests the folder-swapping helpers. The flagged rename either swaps two folders or moves one only
 * when the destination is absent. isUnsupported picks out the error codes that mean the file
 * system cannot do such a rename. place puts a staged folder at a target. place is driven with
 * injected renames: the real flagged one, noFlags to force its fallback, and plain renames that
 * fail on a chosen call. Each test checks what is left on disk afterwards. As the tests show, the
 * fallback parks the old target beside it as "Index-old", moves the staged folder in, and then
 * disposes of the parked copy.
 */
#include "catalog/AtomicFolder.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace {

using namespace wrenlings;
using wrenlings::testing::TempDir;
namespace fs = std::filesystem;

// Wraps a raw errno value in the generic category, so results can be compared with EXPECT_EQ
// against the errors the helpers return.
std::error_code posix(int code) {
    return std::error_code(code, std::generic_category());
}

// With true the two existing folders trade contents. With false the move is exclusive: it is
// refused with EEXIST and both folders stay as they were. A missing source gives ENOENT from both
// the flagged and the plain rename.
TEST(AtomicFolderRename, SwapsAndMovesExclusively) {
    TempDir dir;
    dir.write("a/file", "A");
    dir.write("b/file", "B");
    ASSERT_TRUE(AtomicFolder::rename(dir / "a", dir / "b", true));
    EXPECT_EQ(dir.read("a/file"), "B");
    EXPECT_EQ(dir.read("b/file"), "A");

    const auto refused = AtomicFolder::rename(dir / "a", dir / "b", false);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), posix(EEXIST));
    EXPECT_EQ(dir.read("a/file"), "B");
    EXPECT_EQ(dir.read("b/file"), "A");

    ASSERT_TRUE(AtomicFolder::rename(dir / "a", dir / "c", false));
    EXPECT_EQ(dir.read("c/file"), "B");
    EXPECT_EQ(AtomicFolder::rename(dir / "missing", dir / "d", true).error(), posix(ENOENT));
    EXPECT_EQ(AtomicFolder::plainRename(dir / "missing", dir / "d").error(), posix(ENOENT));
}

// Only these three codes send place to its fallback. EXDEV, the bare value 45 and an error from a
// non-generic category all count as real failures.
TEST(AtomicFolderRename, UnsupportedMeansTheFileSystemCannotDoIt) {
    for (int code : {EOPNOTSUPP, EINVAL, ENOSYS})
        EXPECT_TRUE(AtomicFolder::isUnsupported(posix(code))) << code;
    for (int code : {EEXIST, ENOENT, EIO, EXDEV, 45})
        EXPECT_FALSE(AtomicFolder::isUnsupported(posix(code))) << code;
    EXPECT_FALSE(AtomicFolder::isUnsupported(std::make_error_code(std::io_errc::stream)));
}

// A file system without swap or exclusive moves: every flagged rename is refused as unsupported.
AtomicFolder::Result noFlags(const fs::path&, const fs::path&, bool) {
    // EINVAL is one of the codes isUnsupported accepts, so every place call using this rename
    // takes the fallback path.
    return std::unexpected(posix(EINVAL));
}

// The staged folder and the target share one temporary directory, so dir.list() shows every
// leftover, including a parked "Index-old".
class Placing : public ::testing::Test {
  protected:
    void stage(std::string_view content) { dir.write("staging/file", content); }
    TempDir dir;
    fs::path staging = dir / "staging";
    fs::path target = dir / "Index";
};

// The same sequence runs once with real flagged renames and once through the fallback. The second
// place must replace the first copy, and only "Index" may remain, so neither staging nor a parked
// copy is left behind.
TEST_F(Placing, NewTargetAndReplacedTarget) {
    for (const bool swapping : {true, false}) {
        const AtomicFolder::Rename rename = swapping ? AtomicFolder::Rename(AtomicFolder::rename) : noFlags;
        // Clears the previous pass's target so the first place of each pass lands on a new target.
        fs::remove_all(target);
        stage("one");
        ASSERT_TRUE(AtomicFolder::place(staging, target, rename));
        stage("two");
        ASSERT_TRUE(AtomicFolder::place(staging, target, rename));
        EXPECT_EQ(dir.read("Index/file"), "two");
        EXPECT_EQ(dir.list(), std::vector<std::string>{"Index"}) << "swap " << swapping;
    }
}

// A stale "Index-old" from an interrupted earlier fallback would block parking. It is removed, and
// it does not survive as a leftover.
TEST_F(Placing, FallbackClearsALeftoverParkedCopyFirst) {
    dir.write("Index/file", "old");
    dir.write("Index-old/file", "stale");
    stage("new");
    ASSERT_TRUE(AtomicFolder::place(staging, target, noFlags));
    EXPECT_EQ(dir.read("Index/file"), "new");
    EXPECT_EQ(dir.list(), std::vector<std::string>{"Index"});
}

// The second plain rename fails. place returns that error, the old copy is back at "Index" and the
// staged files are untouched.
TEST_F(Placing, FallbackPutsThePreviousCopyBackWhenTheNewOneCannotMove) {
    dir.write("Index/file", "old");
    stage("new");
    int calls = 0;
    const AtomicFolder::PlainRename failSecond = [&](const fs::path& from,
                                                     const fs::path& to) -> AtomicFolder::Result {
        if (++calls == 2)
            return std::unexpected(posix(EACCES));
        return AtomicFolder::plainRename(from, to);
    };
    const auto placed = AtomicFolder::place(staging, target, noFlags, failSecond);
    ASSERT_FALSE(placed);
    EXPECT_EQ(placed.error(), posix(EACCES));
    EXPECT_EQ(dir.read("Index/file"), "old");
    EXPECT_EQ(dir.read("staging/file"), "new");
}

// The third plain rename fails after the new copy is already in place. place still succeeds, but
// it reports the error in parkedLeftover, and "Index-old" keeps the old files.
TEST_F(Placing, FallbackReportsAParkedLeftoverAfterTheNewCopyIsInPlace) {
    dir.write("Index/file", "old");
    stage("new");
    int calls = 0;
    const AtomicFolder::PlainRename failThird = [&](const fs::path& from,
                                                    const fs::path& to) -> AtomicFolder::Result {
        if (++calls == 3)
            return std::unexpected(posix(EACCES));
        return AtomicFolder::plainRename(from, to);
    };
    const auto placed = AtomicFolder::place(staging, target, noFlags, failThird);
    ASSERT_TRUE(placed);
    EXPECT_EQ(placed->parkedLeftover, posix(EACCES));
    EXPECT_EQ(dir.read("Index/file"), "new");
    EXPECT_EQ(dir.read("Index-old/file"), "old");
}

// An error that is not classed as unsupported, here EIO, is returned as is with no fallback
// attempted, so the old target stays.
TEST_F(Placing, OtherFailuresLeaveTheTargetAlone) {
    dir.write("Index/file", "old");
    stage("new");
    const auto placed = AtomicFolder::place(staging, target, [](const fs::path&, const fs::path&, bool) {
        return AtomicFolder::Result(std::unexpected(posix(EIO)));
    });
    ASSERT_FALSE(placed);
    EXPECT_EQ(placed.error(), posix(EIO));
    EXPECT_EQ(dir.read("Index/file"), "old");
}

} // namespace
