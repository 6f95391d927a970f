// The updater assembled as the application assembles it, over a loopback update host and a private bus with a
// stand-in PackageKit: from "Check now" to the package in the installer's hands.

#include "updates/CurlUpdateTransport.h"
#include "updates/InstallerHandoff.h"
#include "updates/PackageKitInstaller.h"
#include "updates/Quarantine.h"
#include "updates/UpdateCheckWorker.h"
#include "updates/UpdateController.h"

#include "../system/DbusDaemon.h"
#include "FakePackageKit.h"
#include "LoopbackServer.h"
#include "TestSigning.h"
#include "UpdateFakes.h"
#include "support/TempDir.h"
#include "support/WaitingExecutor.h"

#include <gtest/gtest.h>

namespace wrenlings {
namespace {

using namespace wrenlings::testing;

class Updater : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!DbusDaemon::installed()) {
            GTEST_SKIP() << "dbus-daemon is not installed";
        }
        bytes = packageBytes(64 * 1024, 'q');
        server.serve("downloads/Wrenlings-1.5.deb", bytes);
        // The feed's one item is built by the test key for version 150 and points at the package
        // served above.
        item = key.item(bytes, 150, "1.5", server.url("/downloads/Wrenlings-1.5.deb"));
        server.serve("appcast.xml", feedOf({item}));
    }

    // What startUpdates builds, with the loopback host, the test key and the private bus.
    void assemble() {
        const UpdateSource source{server.url("/appcast.xml"), "http", "127.0.0.1", server.port()};
        // Downloads go under home/Updates, the directory the changed-package test rewrites, and
        // are checked against the test key's public key.
        UpdateChecker checker(source, UpdateChecker::runningSystemVersion(),
                              std::make_shared<CurlUpdateTransport>(source), home / "Updates", key.key());
        worker = std::make_unique<UpdateCheckWorker>(checker, 142, main);
        installer = std::make_unique<PackageKitInstaller>(
            PackageKitInstaller::Options{bus.address(), std::chrono::seconds(5), std::chrono::seconds(20)},
            main);
        const auto publicKey = key.key();
        // Timers handed to the schedule are only recorded, never run, so a test can count the
        // armed checks without waiting for them.
        controller = UpdateController::create({
            worker->operation(),
            defaults,
            [] { return Date::now(); },
            UpdateSchedule::wallClock(
                [this](double seconds, std::function<void()> body) { timers.emplace_back(seconds, body); },
                [] { return Date::now(); }),
            [this, opener = installer->opener()](const std::filesystem::path& copy) {
                // Installer failures are written to the log rather than into the state, which the
                // refusal test relies on.
                InstallerHandoff::open(copy, opener, [this](const std::string& error) {
                    log.push_back("Installer did not open the update: " + error);
                });
            },
            [this, publicKey](const StagedUpdate& staged) {
                // The installer is handed a copy made in the copies directory; a staged file that
                // no longer verifies yields no copy.
                return InstallerHandoff::privateCopy(staged, publicKey, true, copies.path());
            },
            {},
        });
        controller->setOnChange([this](const UpdateState& state) { states.push_back(state); });
    }

    // "Check now", waiting on the main queue until the check has ended.
    bool checkNow() {
        bool checked = false;
        controller->checkNow([&] { checked = true; });
        // The completion runs on the main queue, so the queue is run until it sets the flag; false
        // means it never did within runUntil's wait.
        return main->runUntil([&] { return checked; });
    }

    TestKey key;
    LoopbackServer server;
    DbusDaemon bus;
    TempDir home;
    TempDir copies;
    std::string bytes;
    AppcastItem item;
    std::shared_ptr<WaitingExecutor> main = std::make_shared<WaitingExecutor>();
    std::shared_ptr<MemoryDefaults> defaults = std::make_shared<MemoryDefaults>();
    std::vector<std::pair<double, std::function<void()>>> timers;
    std::vector<std::string> log;
    std::vector<UpdateState> states;
    // Declared last: destroyed first, so the threads end before what they use.
    std::unique_ptr<UpdateCheckWorker> worker;
    std::unique_ptr<PackageKitInstaller> installer;
    std::shared_ptr<UpdateController> controller;
};

TEST_F(Updater, FromCheckNowToThePackageInTheInstallersHands) {
    FakePackageKit packageKit(bus.address(), FakePackageKit::Behaviour::install);
    assemble();
    ASSERT_TRUE(checkNow());
    ASSERT_EQ(controller->state().kind(), UpdateState::Kind::ready);
    EXPECT_EQ(controller->stagedUpdate()->item, item);
    // The first state published is checking, before the download and verification lead to ready.
    EXPECT_EQ(states.front(), UpdateState::checking());
    EXPECT_EQ(timers.size(), 1u) << "the next daily check is armed";

    ASSERT_TRUE(controller->installStaged());
    ASSERT_TRUE(main->runUntil([&] { return !packageKit.received().empty(); }, std::chrono::seconds(20)));
    const auto received = packageKit.received().front();
    EXPECT_EQ(received.bytes, bytes) << "exactly the verified bytes";
    // The copy handed over is readable only by its owner (0400) and carries a quarantine mark
    // ending in ;Wrenlings;.
    EXPECT_EQ(received.mode, 0400u);
    ASSERT_TRUE(received.quarantine.has_value());
    EXPECT_TRUE(received.quarantine->ends_with(";Wrenlings;"));
    EXPECT_NE(std::filesystem::path(received.path).parent_path(), home / "Updates")
        << "never the staged file";
    // Running the queue a little longer lets any late failure callback reach the log before it is
    // checked empty.
    main->runOne(std::chrono::milliseconds(300), false);
    EXPECT_TRUE(log.empty());
}

TEST_F(Updater, APackageChangedAfterStagingNeverReachesTheInstaller) {
    FakePackageKit packageKit(bus.address(), FakePackageKit::Behaviour::install);
    assemble();
    ASSERT_TRUE(checkNow());
    ASSERT_EQ(controller->state().kind(), UpdateState::Kind::ready);
    std::string changed = bytes;
    // Flipping one bit of byte 100 keeps the file's size but breaks its signature.
    changed[100] ^= 1;
    home.write("Updates/Wrenlings-150.deb", changed);

    // Install refuses at once: the staged file is deleted, no private copy is made and no task is
    // queued for the installer.
    EXPECT_FALSE(controller->installStaged());
    EXPECT_EQ(controller->state(), UpdateState::failed(UpdateFailure::changedOnDisk));
    EXPECT_FALSE(std::filesystem::exists(home / "Updates/Wrenlings-150.deb")) << "discarded";
    EXPECT_TRUE(copies.list().empty());
    EXPECT_FALSE(main->runOne(std::chrono::milliseconds(300), false));
    EXPECT_TRUE(packageKit.received().empty());
}

TEST_F(Updater, ARefusingOrMissingInstallerIsLogged) {
    {
        FakePackageKit packageKit(bus.address(), FakePackageKit::Behaviour::refuse);
        assemble();
        ASSERT_TRUE(checkNow());
        ASSERT_TRUE(controller->installStaged());
        ASSERT_TRUE(main->runUntil([&] { return !log.empty(); }));
        EXPECT_NE(log[0].find("Installer did not open the update: "), std::string::npos);
        EXPECT_EQ(controller->state().kind(), UpdateState::Kind::ready) << "the refusal is only logged";
    }
    log.clear();
    ASSERT_TRUE(controller->installStaged()); // PackageKit is gone from the bus now
    ASSERT_TRUE(main->runUntil([&] { return !log.empty(); }));
    // The error for a missing installer names PackageKit.
    EXPECT_NE(log[0].find("PackageKit"), std::string::npos) << log[0];
}

TEST_F(Updater, QuittingDuringADownloadEndsItAtOnce) {
    // The 64 KiB package arrives in 1 KiB chunks with 0.2 s between them, about 12.8 s in all, so
    // the download is still running when the worker is destroyed.
    server.setRules(R"({"/downloads/Wrenlings-1.5.deb": {"chunk": 1024, "pause": 0.2}})");
    assemble();
    controller->checkNow();
    // Waits up to two seconds for the second request, the package download after the feed.
    for (int i = 0; i < 200 && server.requests().size() < 2; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const auto started = std::chrono::steady_clock::now();
    // Destroying the worker must cancel the transfer rather than wait for it; five seconds is well
    // under the full download.
    worker.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    // The worker's end reaches the controller as one task on the main queue, which marks the check
    // failed as unreachable.
    ASSERT_TRUE(main->runOne(std::chrono::seconds(5)));
    EXPECT_EQ(controller->state(), UpdateState::failed(UpdateFailure::unreachable));
    EXPECT_FALSE(std::filesystem::exists(home / "Updates/Wrenlings-150.deb"));
    bool checked = false;
    // The flag is read without running the main queue, so the completion must be called
    // synchronously.
    controller->checkNow([&] { checked = true; });
    EXPECT_TRUE(checked) << "with the worker gone a check ends at once";
    EXPECT_EQ(controller->state(), UpdateState::failed(UpdateFailure::unreachable));
}

} // namespace
} // namespace wrenlings
