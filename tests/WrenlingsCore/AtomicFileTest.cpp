#include "WrenlingsCore/AtomicFile.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace wrenlings;
using wrenlings::testing::TempDir;

namespace {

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

TEST(AtomicFile, WriteIntoAMissingFolderFails) {
    TempDir temp;
    const auto result = AtomicFile::write(temp / "missing" / "file.json", "x");
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), std::errc::no_such_file_or_directory);
}

TEST(AtomicFile, WriteReplacesALinkRatherThanWritingThroughIt) {
    TempDir temp;
    temp.write("real", "keep");
    std::filesystem::create_symlink(temp / "real", temp / "file.json");
    ASSERT_TRUE(AtomicFile::write(temp / "file.json", "new").has_value());
    EXPECT_EQ(temp.read("real"), "keep");
    EXPECT_FALSE(std::filesystem::is_symlink(temp / "file.json"));
    EXPECT_EQ(temp.read("file.json"), "new");
}

TEST(AtomicFile, ReadRefusesFoldersAndOtherSpecialFiles) {
    TempDir temp;
    std::filesystem::create_directories(temp / "folder");
    ASSERT_EQ(::mkfifo((temp / "fifo").c_str(), 0600), 0);
    EXPECT_EQ(AtomicFile::read(temp / "folder").error(), std::errc::is_a_directory);
    EXPECT_EQ(AtomicFile::read(temp / "fifo").error(), std::errc::invalid_argument);
    EXPECT_EQ(AtomicFile::read(temp / "none").error(), std::errc::no_such_file_or_directory);
}

TEST(AtomicFile, ReadHonoursTheSizeLimit) {
    TempDir temp;
    temp.write("f", "12345");
    EXPECT_EQ(AtomicFile::read(temp / "f", 5).value(), "12345");
    EXPECT_EQ(AtomicFile::read(temp / "f", 4).error(), std::errc::file_too_large);
    temp.write("empty", "");
    EXPECT_EQ(AtomicFile::read(temp / "empty").value(), "");
}

TEST(AtomicFile, MoveNeverReplaces) {
    TempDir temp;
    temp.write("a", "A");
    temp.write("b", "B");
    EXPECT_EQ(AtomicFile::moveNoReplace(temp / "a", temp / "b").error(), std::errc::file_exists);
    EXPECT_EQ(temp.read("b"), "B");
    ASSERT_TRUE(AtomicFile::moveNoReplace(temp / "a", temp / "c").has_value());
    EXPECT_EQ(temp.list(), (std::vector<std::string>{"b", "c"}));
}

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
