/*
 * Tests the live updater with every outside dependency injected: a waiting executor stands in for
 * the main thread, delayed work is queued instead of run, log lines are collected, and home and
 * copies folders are temporary. Each test takes options() as a base and changes only the fields it
 * is about. The PackageKit test also stands up a loopback HTTP server, a private D-Bus daemon and
 * a fake PackageKit on that bus. The last test checks the log line chosen for each update state
 * without creating an updater.
 */
#include "Wrenlings/LiveUpdater.h"

#include "../system/DbusDaemon.h"
#include "../updates/FakePackageKit.h"
#include "../updates/LoopbackServer.h"
#include "../updates/TestSigning.h"
#include "../updates/UpdateFakes.h"
#include "support/TempDir.h"
#include "support/WaitingExecutor.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <utime.h>

namespace wrenlings {
namespace {

using namespace wrenlings::testing;

// Defaulted equality lets a whole collected log be compared against an expected vector in one
// assertion.
struct LogLine {
    LogLevel level;
    std::string text;
    friend bool operator==(const LogLine&, const LogLine&) = default;
};

class LiveUpdaterTest : public ::testing::Test {
  protected:
    LiveUpdater::Options options() {
        LiveUpdater::Options o;
        o.main = main;
        // Scheduled bodies are stored and never run, so a test can count armed timers without any
        // of them firing.
        o.after = [this](double seconds, std::function<void()> body) {
            timers.emplace_back(seconds, std::move(body));
        };
        o.now = [] { return Date::now(); };
        o.defaults = defaults;
        o.buildNumber = "142";
        o.shortVersion = "1.4";
        o.publicKey = key.publicBase64();
        o.environment = {{"HOME", home.path().string()}};
        // Records every line the updater logs; tests read it through log and clear it between
        // creations.
        o.log = [this](LogLevel level, std::string_view text) { log.push_back({level, std::string(text)}); };
        o.copiesFolder = copies.path();
        return o;
    }

    TestKey key;
    TempDir home;
    TempDir copies;
    std::shared_ptr<WaitingExecutor> main = std::make_shared<WaitingExecutor>();
    std::shared_ptr<MemoryDefaults> defaults = std::make_shared<MemoryDefaults>();
    std::vector<std::pair<double, std::function<void()>>> timers;
    std::vector<LogLine> log;
};

TEST_F(LiveUpdaterTest, OldCopiesGoFirstAndABadBuildNumberTurnsUpdatesOff) {
    copies.write("Wrenlings-install-abc123/Wrenlings-1.deb", "old");
    const auto old = (copies / "Wrenlings-install-abc123").string();
    const utimbuf twoDaysAgo{::time(nullptr) - 2 * 86'400, ::time(nullptr) - 2 * 86'400};
    ASSERT_EQ(::utime(old.c_str(), &twoDaysAgo), 0);
    // Both a non-numeric build and a missing build must be refused.
    for (const std::optional<std::string>& build :
         {std::optional<std::string>("1.2"), std::optional<std::string>()}) {
        log.clear();
        auto o = options();
        o.buildNumber = build;
        EXPECT_EQ(LiveUpdater::create(o), nullptr);
        EXPECT_EQ(log.back(), (LogLine{LogLevel::error,
                                       "updates off: CFBundleVersion is missing or not a whole number"}));
    }
    // The two-day-old copy is gone even though both creations failed, so the sweep happens before
    // the build number is checked.
    EXPECT_FALSE(std::filesystem::exists(old));
    log.clear();
    copies.write("Wrenlings-install-def456/Wrenlings-1.deb", "old");
    const auto other = (copies / "Wrenlings-install-def456").string();
    ASSERT_EQ(::utime(other.c_str(), &twoDaysAgo), 0);
    EXPECT_NE(LiveUpdater::create(options()), nullptr);
    const std::vector<LogLine> removed = {
        {LogLevel::defaultLevel, "removed an old install copy: Wrenlings-install-def456"}};
    // With a valid build, the sweep of the second old copy is the only line logged.
    EXPECT_EQ(log, removed);
}

TEST_F(LiveUpdaterTest, StagesLogsAndInstallsThroughPackageKit) {
    if (!DbusDaemon::installed()) {
        GTEST_SKIP() << "dbus-daemon is not installed";
    }
    LoopbackServer server;
    DbusDaemon bus;
    FakePackageKit packageKit(bus.address(), FakePackageKit::Behaviour::install);
    const std::string bytes = packageBytes(10'000);
    server.serve("downloads/Wrenlings-1.5.deb", bytes);
    // The feed's single item is signed with the test key whose public half options() passes, and
    // it points at the served package.
    server.serve("appcast.xml",
                 feedOf({key.item(bytes, 150, "1.5", server.url("/downloads/Wrenlings-1.5.deb"))}));

    auto o = options();
    o.source = UpdateSource{server.url("/appcast.xml"), "http", "127.0.0.1", server.port()};
    o.busAddress = bus.address();
    auto updater = LiveUpdater::create(o);
    ASSERT_NE(updater, nullptr);
    const auto& model = updater->model();
    EXPECT_EQ(model->versionLabel(), "Wrenlings 1.4 (142)");

    model->start();
    // Start alone queues one timer and logs nothing; the check below is what fetches the feed.
    EXPECT_TRUE(timers.size() == 1 && log.empty()) << "a first start only arms the daily check";
    bool checked = false;
    model->checkNow([&] { checked = true; });
    // Runs queued main-thread work until the completion callback sets the flag; the test fails if
    // that never happens.
    ASSERT_TRUE(main->runUntil([&] { return checked; }));
    EXPECT_EQ(model->readyVersion(), "1.5");
    const std::vector<LogLine> staged = {
        {LogLevel::defaultLevel, "update 1.5 (build 150) staged and verified"}};
    EXPECT_EQ(log, staged);
    // The staged file is named after the build number (150), not the short version, and lives
    // under the HOME given in options().
    EXPECT_TRUE(std::filesystem::exists(home / ".local/share/Wrenlings/Updates/Wrenlings-150.deb"));

    ASSERT_TRUE(model->install());
    // The install reaches the fake PackageKit asynchronously, so the main executor is pumped until
    // a request arrives.
    ASSERT_TRUE(main->runUntil([&] { return !packageKit.received().empty(); }));
    EXPECT_EQ(packageKit.received().front().bytes, bytes);
    EXPECT_TRUE(packageKit.received().front().quarantine.has_value());
}

TEST_F(LiveUpdaterTest, WithoutADefaultsFileThePreferencesLastForTheRun) {
    auto o = options();
    // With no defaults store, preferences live only in memory for this updater.
    o.defaults = nullptr;
    auto updater = LiveUpdater::create(o);
    ASSERT_NE(updater, nullptr);
    EXPECT_TRUE(updater->model()->automatic());
    updater->model()->setAutomatic(false);
    EXPECT_FALSE(updater->model()->automatic());
    updater->model()->start();
    // Turning automatic updates off still leaves start arming exactly one timer.
    EXPECT_EQ(timers.size(), 1u);
}

TEST(LiveUpdaterLog, LinesOfEachState) {
    const StagedUpdate staged{{"1.5", 150, "https://h/p", 1, "s", std::nullopt}, "/s", Date{}};
    using Line = std::optional<std::pair<LogLevel, std::string>>;
    EXPECT_EQ(LiveUpdater::logLine(UpdateState::ready(staged)),
              Line({LogLevel::defaultLevel, "update 1.5 (build 150) staged and verified"}));
    EXPECT_EQ(LiveUpdater::logLine(UpdateState::upToDate()),
              Line({LogLevel::defaultLevel, "updates: up to date"}));
    EXPECT_EQ(LiveUpdater::logLine(UpdateState::failed(UpdateFailure::didNotVerify)),
              Line({LogLevel::error, "update refused: didNotVerify"}));
    // Idle and checking states produce no log line at all.
    EXPECT_EQ(LiveUpdater::logLine(UpdateState::idle()), Line());
    EXPECT_EQ(LiveUpdater::logLine(UpdateState::checking()), Line());
}

} // namespace
} // namespace wrenlings
