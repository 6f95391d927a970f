/*
 * Exercises the update hand-off pieces one at a time: the quarantine mark format, exclusive file
 * creation, the private copy of a staged package, cleanup of stale copy folders, the TMPDIR-based
 * copies folder and the call that hands a package to the installer. Each test builds its own
 * TempDir, and the installer is replaced by a callback under the test's control.
 */
#include "updates/InstallerHandoff.h"
#include "updates/Quarantine.h"
#include "updates/UpdateChecker.h"

#include "TestSigning.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace wrenlings {
namespace {

using testing::TempDir;
using testing::TestKey;

// lstat rather than stat, so a symlink reports its own mode instead of its target's; a missing
// path leaves info zeroed and gives 0.
mode_t modeOf(const std::filesystem::path& path) {
    struct stat info {};
    ::lstat(path.c_str(), &info);
    return info.st_mode & 07777;
}

TEST(Quarantine, MarksWithTheFixedValueFormat) {
    // The middle field is the time as eight lowercase hex digits: 1,700,000,000 seconds is
    // 0x6553f100, and 0 pads to 00000000.
    EXPECT_EQ(Quarantine::value(1'700'000'000), "0081;6553f100;Wrenlings;");
    EXPECT_EQ(Quarantine::value(0), "0081;00000000;Wrenlings;");
    TempDir dir;
    const auto file = dir.write("p.deb", "x");
    // A freshly written file carries no mark yet.
    EXPECT_FALSE(Quarantine::value(file).has_value());
    ASSERT_TRUE(Quarantine::mark(file, 1'700'000'000));
    EXPECT_EQ(Quarantine::value(file), "0081;6553f100;Wrenlings;");
    // Marks again with the current time, replacing the earlier mark.
    ASSERT_TRUE(Quarantine::mark(file));
    const auto now = Quarantine::value(file);
    ASSERT_TRUE(now.has_value());
    // Five characters for "0081;", eight hex digits and eleven for ";Wrenlings;" make 24.
    EXPECT_EQ(now->size(), 24u);
    EXPECT_TRUE(now->starts_with("0081;") && now->ends_with(";Wrenlings;")) << *now;
    // Scanning from index 5, the first non-hex character must be the semicolon at 13, right after
    // the eight digits.
    EXPECT_EQ(now->find_first_not_of("0123456789abcdef", 5), 13u) << *now;
    // Marking a path that does not exist fails with an error code instead of creating the file.
    const auto missing = Quarantine::mark(dir / "missing");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory);
}

TEST(WriteExclusively, CreatesOnlyNewFilesAndNeverFollowsLinks) {
    TempDir dir;
    ASSERT_TRUE(InstallerHandoff::writeExclusively("bytes", dir / "new"));
    EXPECT_EQ(dir.read("new"), "bytes");
    // New files are created readable and writable by their owner only.
    EXPECT_EQ(modeOf(dir / "new"), 0600u);
    // An empty payload still produces a regular file.
    ASSERT_TRUE(InstallerHandoff::writeExclusively("", dir / "empty"));
    EXPECT_TRUE(std::filesystem::is_regular_file(dir / "empty"));

    // An existing name is refused with file_exists and its contents stay as they were.
    const auto existing = InstallerHandoff::writeExclusively("other", dir / "new");
    ASSERT_FALSE(existing.has_value());
    EXPECT_EQ(existing.error(), std::errc::file_exists);
    EXPECT_EQ(dir.read("new"), "bytes");

    dir.write("target", "target");
    std::filesystem::create_symlink(dir / "target", dir / "link");
    std::filesystem::create_symlink(dir / "nowhere", dir / "dangling");
    // Both a link to an existing file and a dangling link are refused; the target keeps its
    // content and the dangling target is not created.
    EXPECT_FALSE(InstallerHandoff::writeExclusively("evil", dir / "link").has_value());
    EXPECT_FALSE(InstallerHandoff::writeExclusively("evil", dir / "dangling").has_value());
    EXPECT_EQ(dir.read("target"), "target");
    EXPECT_FALSE(std::filesystem::exists(dir / "nowhere"));
}

class PrivateCopy : public ::testing::Test {
  protected:
    TestKey key;
    TempDir staging;
    TempDir copies;
    const std::string bytes = testing::packageBytes(3000);
    // The staged item is signed by key for these exact bytes, so the cases below can alter the
    // file or the key and expect the copy to be refused.
    StagedUpdate staged{key.item(bytes, 128, "2.0", "https://h/p"), staging.write("Wrenlings-128.deb", bytes),
                        Date::fromUnix(1'700'000'000)};

    std::vector<std::string> copyFolders() const { return copies.list(); }
};

TEST_F(PrivateCopy, IsAVerifiedReadOnlyQuarantinedCopyInAFreshPrivateFolder) {
    // The third argument turns the quarantine mark on; the fourth is the parent under which each
    // hand-off gets its own folder.
    const auto copy = InstallerHandoff::privateCopy(staged, key.key(), true, copies.path());
    ASSERT_TRUE(copy.has_value());
    EXPECT_EQ(copy->filename(), "Wrenlings-128.deb") << "named after the build";
    const auto folder = copy->parent_path();
    EXPECT_EQ(folder.parent_path(), copies.path());
    const std::string name = folder.filename().string();
    // "Wrenlings-install-" is 18 characters, so a length of 24 leaves a six-character suffix.
    EXPECT_TRUE(name.starts_with("Wrenlings-install-") && name.size() == 24) << name;
    // 0700 keeps other users out of the folder; 0400 leaves the copy readable only by its owner
    // and not writable.
    EXPECT_EQ(modeOf(folder), 0700u);
    EXPECT_EQ(modeOf(*copy), 0400u);
    EXPECT_EQ(copies.read(name + "/Wrenlings-128.deb"), bytes);
    const auto mark = Quarantine::value(*copy);
    ASSERT_TRUE(mark.has_value());
    EXPECT_TRUE(mark->ends_with(";Wrenlings;"));
    // The folder holds the copy and nothing else, so no temporary file is left beside it.
    EXPECT_EQ(copies.list(name), std::vector<std::string>{"Wrenlings-128.deb"});

    // A second hand-off of the same staged update gets a new folder instead of reusing the first.
    const auto second = InstallerHandoff::privateCopy(staged, key.key(), true, copies.path());
    ASSERT_TRUE(second.has_value());
    EXPECT_NE(second->parent_path(), folder) << "every hand-off gets its own folder";
}

TEST_F(PrivateCopy, WithoutQuarantineStillReadOnly) {
    // This marker fails the test if it runs, proving that a false quarantine flag skips marking.
    const auto copy = InstallerHandoff::privateCopy(staged, key.key(), false, copies.path(), [](const auto&) {
        ADD_FAILURE() << "not marked";
        return std::expected<void, std::error_code>();
    });
    ASSERT_TRUE(copy.has_value());
    EXPECT_FALSE(Quarantine::value(*copy).has_value());
    EXPECT_EQ(modeOf(*copy), 0400u);
}

TEST_F(PrivateCopy, AnythingWrongLeavesNothingBehind) {
    std::string changed = bytes;
    // Flips one bit of one byte, keeping the length at 3000 so only a content check can catch it.
    changed[1234] ^= 0x20;
    TestKey other;
    struct Case {
        const char* name;
        std::function<void()> prepare;
        std::optional<Ed25519PublicKey> key;
        std::filesystem::path folder;
        InstallerHandoff::Marker marker;
    };
    const auto failingMark = [](const std::filesystem::path&) -> std::expected<void, std::error_code> {
        return std::unexpected(std::make_error_code(std::errc::operation_not_supported));
    };
    // Each case breaks one input; the marker is left empty except in the last case, where marking
    // itself fails, and "no copies folder" names a parent that does not exist.
    const Case cases[] = {
        {"changed on disk after staging",
         [&] { staging.write("Wrenlings-128.deb", changed); },
         key.key(),
         copies.path(),
         {}},
        {"one byte longer on disk",
         [&] { staging.write("Wrenlings-128.deb", bytes + "x"); },
         key.key(),
         copies.path(),
         {}},
        {"gone", [&] { std::filesystem::remove(staged.package); }, key.key(), copies.path(), {}},
        {"no key", [] {}, std::nullopt, copies.path(), {}},
        {"another key", [] {}, other.key(), copies.path(), {}},
        {"no copies folder", [] {}, key.key(), copies / "missing", {}},
        {"the mark fails", [] {}, key.key(), copies.path(), failingMark},
    };
    for (const auto& c : cases) {
        // The staged file is rewritten at the start of every case, so one case's change does not
        // carry over and "gone" gets its file back.
        staging.write("Wrenlings-128.deb", bytes);
        c.prepare();
        EXPECT_FALSE(InstallerHandoff::privateCopy(staged, c.key, true, c.folder, c.marker).has_value())
            << c.name;
        // After every failure the copies folder must be empty, so a half-made folder or copy has
        // to be removed again.
        EXPECT_TRUE(copyFolders().empty()) << c.name;
    }
}

TEST(StaleCopies, OnlyOurOwnOldRealFoldersGo) {
    TempDir tmp;
    const Date now = Date::fromUnix(1'700'000'000);
    // Sets access and modification time to now minus seconds, so a negative value lies in the
    // future; AT_SYMLINK_NOFOLLOW dates a symlink itself rather than its target.
    const auto age = [&](const std::string& name, double seconds) {
        const double when = now.unixSeconds() - seconds;
        timespec times[2];
        times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(when);
        times[0].tv_nsec = times[1].tv_nsec = 0;
        ASSERT_EQ(::utimensat(AT_FDCWD, (tmp / name).c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << name;
    };
    // Each removable name is the prefix followed by exactly six ASCII letters or digits, in either
    // case.
    const std::vector<std::string> removable = {"Wrenlings-install-zzzzzz", "Wrenlings-install-AbC123",
                                                "Wrenlings-install-000000"};
    for (const auto& name : removable) {
        // Writing the file creates the folder; it is aged afterwards because adding the file would
        // move the folder's time forward again.
        tmp.write(name + "/Wrenlings-1.deb", "x");
        // 86,401 seconds is one second past the 86,400-second limit passed below.
        age(name, 86'401);
    }
    // Kept for a wrong suffix length, a hyphen or underscore, six bytes that are not ASCII or
    // another prefix, and the last two for the ages set below.
    const std::vector<std::string> kept = {"Wrenlings-install-abcde",        "Wrenlings-install-abcdefg",
                                           "Wrenlings-install-abc-de",       "Wrenlings-install-abc_de",
                                           "Wrenlings-install-abcd\xc3\xa9", "Other-install-abcdef",
                                           "Wrenlings-install-exactd",       "Wrenlings-install-future"};
    for (const auto& name : kept) {
        std::filesystem::create_directory(tmp / name);
        age(name, 90'000);
    }
    // Exactly at the limit is not yet stale, so only folders strictly older than the limit go.
    age("Wrenlings-install-exactd", 86'400);
    // Dated an hour ahead of now, so it is never old enough.
    age("Wrenlings-install-future", -3600);
    // Right name and age, but a plain file, so it stays.
    tmp.write("Wrenlings-install-filexx", "a file");
    age("Wrenlings-install-filexx", 90'000);
    std::filesystem::create_directory(tmp / "target");
    // A symlink with a matching name is kept and its target left alone.
    std::filesystem::create_directory_symlink(tmp / "target", tmp / "Wrenlings-install-linkxx");
    age("Wrenlings-install-linkxx", 90'000);
    // Only root can give a folder to another user, so this case runs only as root.
    if (::getuid() == 0) {
        std::filesystem::create_directory(tmp / "Wrenlings-install-others");
        ASSERT_EQ(::chown((tmp / "Wrenlings-install-others").c_str(), 65534, 65534), 0);
        age("Wrenlings-install-others", 90'000);
    }

    const auto removed = InstallerHandoff::removeStaleCopies(tmp.path(), 86'400, now);
    std::vector<std::filesystem::path> expected;
    // Listed in byte order: digits sort before upper case, and upper case before lower case.
    for (const auto& name :
         {"Wrenlings-install-000000", "Wrenlings-install-AbC123", "Wrenlings-install-zzzzzz"}) {
        expected.push_back(tmp / name);
    }
    EXPECT_EQ(removed, expected) << "in ascending order of their names";
    for (const auto& name : removable) {
        EXPECT_FALSE(std::filesystem::exists(tmp / name)) << name;
    }
    for (const auto& name : kept) {
        EXPECT_TRUE(std::filesystem::exists(tmp / name)) << name;
    }
    EXPECT_TRUE(std::filesystem::exists(tmp / "target")) << "a link's target is never touched";
    EXPECT_TRUE(std::filesystem::is_symlink(tmp / "Wrenlings-install-linkxx"));
    EXPECT_TRUE(std::filesystem::exists(tmp / "Wrenlings-install-filexx"));
    if (::getuid() == 0) {
        EXPECT_TRUE(std::filesystem::exists(tmp / "Wrenlings-install-others"))
            << "another user's folder stays";
    }
    // A copies folder that does not exist yields an empty list rather than an error.
    EXPECT_TRUE(InstallerHandoff::removeStaleCopies(tmp / "missing", 86'400, now).empty());
}

TEST(StaleCopies, CopiesFolderFollowsTMPDIR) {
    TempDir tmp;
    // TMPDIR is saved and put back afterwards so later tests see the environment unchanged; EXPECT
    // rather than ASSERT keeps the restore reachable.
    const char* saved = std::getenv("TMPDIR");
    const std::string savedValue = saved ? saved : "";
    ::setenv("TMPDIR", tmp.path().c_str(), 1);
    EXPECT_EQ(InstallerHandoff::copiesFolder(), tmp.path());
    if (saved) {
        ::setenv("TMPDIR", savedValue.c_str(), 1);
    } else {
        ::unsetenv("TMPDIR");
    }
}

TEST(OpenInstaller, HandsOverTheOnePackageAndReportsOnlyRefusals) {
    std::vector<std::filesystem::path> given;
    std::string installer;
    std::optional<std::string> answer;
    // The fake opener records what it was given and calls done at once with answer: an empty
    // answer means accepted, a string is a refusal.
    const InstallerHandoff::Opener opener = [&](std::vector<std::filesystem::path> files,
                                                std::string_view app, InstallerHandoff::OpenCompletion done) {
        given = std::move(files);
        installer = app;
        done(answer);
    };
    std::vector<std::string> refusals;
    const auto refused = [&](const std::string& error) { refusals.push_back(error); };
    // With answer still empty, refused must not be called.
    InstallerHandoff::open("/tmp/Wrenlings-install-abcdef/Wrenlings-1.deb", opener, refused);
    EXPECT_EQ(given, std::vector<std::filesystem::path>{"/tmp/Wrenlings-install-abcdef/Wrenlings-1.deb"});
    EXPECT_EQ(installer, "org.freedesktop.PackageKit");
    EXPECT_TRUE(refusals.empty());
    answer = "not authorized";
    InstallerHandoff::open("/tmp/x.deb", opener, refused);
    // The refusal text is passed on unchanged.
    EXPECT_EQ(refusals, std::vector<std::string>{"not authorized"});
}

} // namespace
} // namespace wrenlings
