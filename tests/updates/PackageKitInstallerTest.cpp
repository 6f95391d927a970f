/*
 * Runs PackageKitInstaller against FakePackageKit on a private dbus-daemon, one bus per test or
 * case, and checks both what reached PackageKit and what the installer reported. Completions
 * arrive through the WaitingExecutor main, which the tests drive with runUntil and runOne; a
 * completion holding no string means success and a string is an error.
 */
#include "updates/PackageKitInstaller.h"

#include "../system/DbusDaemon.h"
#include "FakePackageKit.h"
#include "support/TempDir.h"
#include "support/WaitingExecutor.h"

#include <gtest/gtest.h>

namespace wrenlings {
namespace {

using testing::DbusDaemon;
using testing::FakePackageKit;
using testing::TempDir;
using testing::WaitingExecutor;
using Behaviour = FakePackageKit::Behaviour;

class Installer : public ::testing::Test {
  protected:
    void SetUp() override {
        // Each test starts its own dbus-daemon, so without one installed the test is skipped
        // rather than failed.
        if (!DbusDaemon::installed()) {
            GTEST_SKIP() << "dbus-daemon is not installed";
        }
    }

    std::shared_ptr<WaitingExecutor> main = std::make_shared<WaitingExecutor>();
    TempDir dir;
    std::filesystem::path file = dir.write("Wrenlings-7.deb", "package bytes");
};

TEST_F(Installer, HandsTheFileToPackageKitInAnInteractiveTransaction) {
    DbusDaemon bus;
    FakePackageKit packageKit(bus.address(), Behaviour::install);
    PackageKitInstaller installer({bus.address(), std::chrono::seconds(5), std::chrono::seconds(20)}, main);
    // The outer optional records that the completion ran at all; the inner one is the error, empty
    // on success.
    std::optional<std::optional<std::string>> completion;
    installer.install({file}, [&](std::optional<std::string> error) { completion = error; });
    ASSERT_TRUE(main->runUntil([&] { return completion.has_value(); }));
    EXPECT_EQ(*completion, std::nullopt);
    const auto received = packageKit.received();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].path, file.string());
    EXPECT_EQ(received[0].bytes, "package bytes");
    EXPECT_EQ(received[0].flags, 0u) << "no reinstall, no downgrade, nothing simulated";
    // The fake copies the hints current at InstallFiles time, so this shows SetHints ran before
    // InstallFiles.
    EXPECT_EQ(received[0].hints, std::vector<std::string>{"interactive=true"});
}

TEST_F(Installer, RefusalsAndFailuresArriveOnceAsErrors) {
    struct Case {
        Behaviour behaviour;
        const char* contains;
    };
    // Each case gets a fresh bus and fake so one behaviour cannot leak into the next; "exit 3"
    // matches the status 3 the fail behaviour sends in Finished.
    for (const auto& c : {Case{Behaviour::refuse, "Not authorized to install local files"},
                          Case{Behaviour::rejectCall, "RefusedByPolicy"}, Case{Behaviour::fail, "exit 3"}}) {
        DbusDaemon bus;
        FakePackageKit packageKit(bus.address(), c.behaviour);
        PackageKitInstaller installer({bus.address(), std::chrono::seconds(5), std::chrono::seconds(20)},
                                      main);
        std::vector<std::string> refusals;
        InstallerHandoff::open(file, installer.opener(),
                               [&](const std::string& e) { refusals.push_back(e); });
        ASSERT_TRUE(main->runUntil([&] { return !refusals.empty(); })) << c.contains;
        // Nothing else may arrive within 300 ms, so the Finished that follows ErrorCode does not
        // produce a second report.
        EXPECT_FALSE(main->runOne(std::chrono::milliseconds(300), false)) << "one completion only";
        ASSERT_EQ(refusals.size(), 1u);
        EXPECT_NE(refusals[0].find(c.contains), std::string::npos) << refusals[0];
        // Even the rejected call reached the fake, which records files before answering.
        EXPECT_EQ(packageKit.received().size(), 1u);
    }
}

TEST_F(Installer, AMissingPackageKitOrBusIsAnError) {
    DbusDaemon bus; // a bus without PackageKit on it
    // The first address is a live bus with no PackageKit name on it; the second is a socket path
    // that does not exist.
    for (const std::string& address :
         {bus.address(), std::string("unix:path=") + (dir / "no-bus").string()}) {
        PackageKitInstaller installer({address, std::chrono::seconds(5), std::chrono::seconds(20)}, main);
        std::optional<std::optional<std::string>> completion;
        installer.install({file}, [&](std::optional<std::string> error) { completion = error; });
        ASSERT_TRUE(main->runUntil([&] { return completion.has_value(); })) << address;
        ASSERT_TRUE(completion->has_value()) << address;
        // Both failures carry a non-empty message.
        EXPECT_FALSE((*completion)->empty());
    }
}

TEST_F(Installer, SilenceEndsQuietlyAndQuittingDoesNotWait) {
    DbusDaemon bus;
    FakePackageKit packageKit(bus.address(), Behaviour::silent);
    {
        // A 300 ms wait for the outcome against a fake that never signals ends in success.
        PackageKitInstaller installer(
            {bus.address(), std::chrono::seconds(5), std::chrono::milliseconds(300)}, main);
        std::optional<std::optional<std::string>> completion;
        installer.install({file}, [&](std::optional<std::string> error) { completion = error; });
        ASSERT_TRUE(main->runUntil([&] { return completion.has_value(); }));
        EXPECT_EQ(*completion, std::nullopt) << "nothing heard is nothing to report";
    }
    const auto started = std::chrono::steady_clock::now();
    {
        // With an hour to wait, the installer is destroyed while still waiting; the elapsed-time
        // check shows destruction does not wait for the outcome.
        PackageKitInstaller installer({bus.address(), std::chrono::seconds(5), std::chrono::hours(1)}, main);
        installer.install({file},
                          [&](std::optional<std::string>) { ADD_FAILURE() << "nothing after quitting"; });
        // Polls up to 200 times at 10 ms, about two seconds, until the fake holds this second
        // file, so the call is in flight when the installer goes.
        for (int i = 0; i < 200 && packageKit.received().size() < 2; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    // Nothing was queued on main after destruction, so the callback that fails the test never
    // runs.
    EXPECT_FALSE(main->runOne(std::chrono::milliseconds(100), false));
}

TEST_F(Installer, AnOpenerOutlivingItsInstallerReportsAnError) {
    InstallerHandoff::Opener opener;
    {
        // No bus address at all; the installer is destroyed while opener still holds a copy of its
        // opener.
        PackageKitInstaller installer({std::nullopt, std::chrono::seconds(1), std::chrono::seconds(1)}, main);
        opener = installer.opener();
    }
    std::vector<std::string> refusals;
    InstallerHandoff::open(file, opener, [&](const std::string& e) { refusals.push_back(e); });
    // Checked without running main, so the error is reported during the open call itself.
    EXPECT_EQ(refusals.size(), 1u);
}

} // namespace
} // namespace wrenlings
