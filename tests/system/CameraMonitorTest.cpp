/*
 * Checks how CameraMonitor decides whether a camera is in use. isVideoDevice classifies one link
 * target string. inUse scans a proc-like tree of numeric process folders whose fd entries are
 * symlinks, skipping the given own PID. anyDevice looks for a video node in a dev folder. Each
 * tree test builds its fake tree in a TempDir, so no real /proc or /dev is read, and missing or
 * malformed trees are expected to read as not in use.
 */
#include "system/CameraMonitor.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <vector>

using namespace wrenlings;
using wrenlings::testing::TempDir;

namespace {

TEST(CameraMonitor, RecognisesVideoDeviceNodes) {
    struct Case {
        const char* target;
        bool video;
    };
    // Only /dev/video followed by one or more digits counts. An empty number, trailing characters,
    // another prefix or the kernel's " (deleted)" suffix all read false.
    for (const auto& c : {Case{"/dev/video0", true}, Case{"/dev/video12", true}, Case{"/dev/video", false},
                          Case{"/dev/video0p", false}, Case{"/dev/videox", false}, Case{"/dev/media0", false},
                          Case{"/dev/snd/pcmC0D0c", false}, Case{"/tmp/dev/video0", false},
                          Case{"/dev/video0 (deleted)", false}, Case{"socket:[1234]", false}}) {
        EXPECT_EQ(CameraMonitor::isVideoDevice(c.target), c.video) << c.target;
    }
}

struct Link {
    std::string process;
    std::string fd;
    std::string target;
};

struct ProcCase {
    const char* name;
    std::vector<Link> links;
    bool expected;
};

class CameraProc : public ::testing::TestWithParam<ProcCase> {};

constexpr pid_t ownPID = 4242;

TEST_P(CameraProc, FindsAnotherProcessHoldingACamera) {
    TempDir proc;
    // A non-numeric file at the top level checks that stray entries beside the process folders are
    // skipped rather than breaking the scan.
    proc.write("cpuinfo", "not a process\n");
    for (const auto& link : GetParam().links) {
        std::filesystem::create_directories(proc / (link.process + "/fd"));
        // Targets such as /dev/video0 need not exist on the test machine, so the expected results
        // show that inUse goes by the link text, not by the file it names.
        std::filesystem::create_symlink(link.target, proc / (link.process + "/fd/" + link.fd));
    }
    // ownPID 4242 matches the folder in OnlyOwnProcessHoldsCamera, so that case expects false
    // while the same link under 100 expects true.
    EXPECT_EQ(CameraMonitor::inUse(proc.path(), ownPID), GetParam().expected);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Cases, CameraProc, ::testing::Values(
    ProcCase{"NoProcesses", {}, false},
    ProcCase{"OtherProcessHoldsCamera", {{"100", "0", "/dev/null"}, {"100", "7", "/dev/video0"}}, true},
    ProcCase{"OnlyOwnProcessHoldsCamera", {{"4242", "9", "/dev/video0"}}, false},
    ProcCase{"OtherFilesOnly", {{"100", "3", "/dev/snd/pcmC0D0c"}, {"200", "4", "socket:[99]"}}, false},
    ProcCase{"SecondProcess", {{"100", "3", "/dev/null"}, {"200", "4", "/dev/video2"}}, true},
    ProcCase{"NonNumericFolderIgnored", {{"self", "3", "/dev/video0"}, {"thread-self", "3", "/dev/video0"}}, false},
    ProcCase{"MediaControllerIsNotACamera", {{"100", "3", "/dev/media0"}}, false}
), [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST(CameraMonitor, OnlyAVideoNodeCountsAsADevice) {
    TempDir dev;
    dev.write("null", "");
    dev.write("media0", "");
    dev.write("video", "");
    dev.write("videoX1", "");
    // media0, a bare video and videoX1 must not count, in line with the isVideoDevice rules; only
    // adding video12 flips the answer.
    EXPECT_FALSE(CameraMonitor::anyDevice(dev.path()));
    // A folder that does not exist reads as no device rather than failing.
    EXPECT_FALSE(CameraMonitor::anyDevice("/nonexistent/dev"));
    dev.write("video12", "");
    EXPECT_TRUE(CameraMonitor::anyDevice(dev.path()));
}

TEST(CameraMonitor, UnreadableOrMissingTreesAreNotInUse) {
    EXPECT_FALSE(CameraMonitor::inUse("/nonexistent/proc", ownPID));
    TempDir proc;
    // 100/fd is a plain file and 200 has no fd folder; both are skipped, and the scan still ends
    // with false instead of an error.
    proc.write("100/fd", "a file where the folder should be");
    std::filesystem::create_directories(proc / "200");
    EXPECT_FALSE(CameraMonitor::inUse(proc.path(), ownPID));
}

} // namespace
