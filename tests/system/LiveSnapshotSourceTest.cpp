#include "system/LiveSnapshotSource.h"

#include "DbusDaemon.h"
#include "FakeBusService.h"
#include "X11Fixture.h"
#include "support/ManualExecutor.h"
#include "support/TempDir.h"
#include "support/WaitingExecutor.h"

#include <gtest/gtest.h>

#include <map>
#include <unistd.h>

using namespace wrenlings;
using wrenlings::testing::DbusDaemon;
using wrenlings::testing::FakeBusService;
using wrenlings::testing::ManualExecutor;
using wrenlings::testing::TempDir;
using wrenlings::testing::XvfbTest;

namespace {

// 2025-03-04 09:00:00 UTC, a Tuesday.
const Date now = Date::fromUnix(1741078800.0);

// Runs posted tasks when drained; delayed re-checks are kept aside, since the monitor's clock stands still.
class InlineQueue final : public TaskQueue {
  public:
    void post(std::function<void()> task) override { tasks.push_back(std::move(task)); }
    void after(double, std::function<void()> task) override { delayed.push_back(std::move(task)); }
    void runDelayed() {
        auto due = std::move(delayed);
        delayed.clear();
        for (auto& task : due) {
            task();
        }
    }
    void drain() {
        while (!tasks.empty()) {
            auto task = std::move(tasks.front());
            tasks.erase(tasks.begin());
            task();
        }
    }
    std::vector<std::function<void()>> tasks;
    std::vector<std::function<void()>> delayed;
};

class SwitchSource final : public MicSource {
  public:
    void attach(std::shared_ptr<TaskQueue>, std::function<void()>) override { ++attaches; }
    void detach() override {}
    bool isLive() override { return live; }
    bool live = false;
    int attaches = 0;
};

class OneMeetingStore final : public CalendarStore {
  public:
    bool authorized() override { return true; }
    void request(std::function<void(bool)> done) override { done(true); }
    std::vector<CalendarEvent> events(Date from, Date) override {
        CalendarEvent event;
        event.eventIdentifier = "review";
        event.start = from.adding(450);
        return {event};
    }
};

class LiveSource : public XvfbTest {
  protected:
    void SetUp() override {
        XvfbTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        sys.write("class/power_supply/AC/type", "Mains\n");
        sys.write("class/power_supply/AC/online", "0\n");
        sys.write("class/power_supply/BAT0/type", "Battery\n");
        sys.write("class/power_supply/BAT0/energy_now", "37\n");
        sys.write("class/power_supply/BAT0/energy_full", "80\n");
        // Booted two days before `now`'s wall clock is irrelevant: the probe reads the real clock, so
        // the boot time is set far enough back to dominate the awake time.
        proc.write("stat", "cpu 1 2 3\nbtime 1000\n");
        dev.write("video0", "");

        mic = MicMonitor::create(micSource, main, queue, [this] { return micClock; });
    }

    // The fixture's machine: its folders, its X server, no system bus, the fixed clock and idle time.
    LiveSnapshotSource::Options sourceOptions() {
        LiveSnapshotSource::Options options;
        options.sysRoot = sys.path();
        options.procRoot = proc.path();
        options.devRoot = dev.path();
        options.volume = proc.path();
        options.display = server->display();
        options.systemBusAddress = "unix:path=/nonexistent/bus";
        options.clock = [] { return now; };
        options.idleSeconds = [this] { return idle; };
        options.waylandSession = false;
        return options;
    }

    std::unique_ptr<LiveSnapshotSource> makeSource(std::shared_ptr<CalendarStore> store = nullptr) {
        return std::make_unique<LiveSnapshotSource>(std::make_shared<CalendarAccess>(store), Calendar::utc(),
                                                    mic, sourceOptions());
    }

    void settle() {
        queue->drain();
        main->runUntilIdle();
    }

    TempDir sys;
    TempDir proc;
    TempDir dev;
    std::shared_ptr<InlineQueue> queue = std::make_shared<InlineQueue>();
    std::shared_ptr<ManualExecutor> main = std::make_shared<ManualExecutor>();
    std::shared_ptr<SwitchSource> micSource = std::make_shared<SwitchSource>();
    std::shared_ptr<MicMonitor> mic;
    double idle = 5;
    double micClock = 0;
};

TEST_F(LiveSource, CaptureBeforeStartReadsEveryProbe) {
    auto source = makeSource(std::make_shared<OneMeetingStore>());
    micSource->live = true;
    const Snapshot snapshot = source->capture(now);
    EXPECT_EQ(snapshot.now, now);
    EXPECT_DOUBLE_EQ(snapshot.hour, 9.0);
    EXPECT_EQ(snapshot.weekday, 3);
    EXPECT_EQ(snapshot.battery, std::optional<double>{46.25});
    EXPECT_FALSE(snapshot.pluggedIn);
    EXPECT_GT(snapshot.uptimeDays, 20000.0);
    EXPECT_GE(snapshot.diskFreePercent, 0.0);
    EXPECT_LE(snapshot.diskFreePercent, 100.0);
    EXPECT_EQ(snapshot.idleSeconds, 5.0);
    EXPECT_EQ(snapshot.quiet, (QuietSignals{false, false, false}))
        << "the microphone is not watched before start";
    EXPECT_EQ(snapshot.nextMeeting, (Meeting{"review", 7.5}));
    EXPECT_EQ(snapshot.distractingMinutes, 0.0);
}

TEST_F(LiveSource, CameraAndFullScreenBecomeQuietSignals) {
    std::filesystem::create_directories(proc / "777/fd");
    std::filesystem::create_symlink("/dev/video0", proc / "777/fd/5");
    const auto game = windows->window(0, 0, 1512, 982);
    windows->publish({game}, game);
    auto source = makeSource();
    source->fullscreenDisplay = [] { return std::optional<std::uint32_t>{0xdead}; };
    const Snapshot snapshot = source->capture(now);
    EXPECT_EQ(snapshot.quiet, (QuietSignals{false, true, true}));
    EXPECT_EQ(snapshot.nextMeeting, std::nullopt);
}

TEST_F(LiveSource, MicrophoneFlipReachesTheCallbackOncePerChange) {
    auto source = makeSource();
    int calls = 0;
    source->onQuietSignalChange = [&] {
        ++calls;
        EXPECT_TRUE(source->capture(now).quiet.micInUse);
    };
    source->start();
    source->start();
    settle();
    EXPECT_EQ(micSource->attaches, 1);
    EXPECT_EQ(calls, 0);

    micSource->live = true;
    // The capture only queues a re-evaluation; it still reports what the main thread last received.
    EXPECT_FALSE(source->capture(now).quiet.micInUse);
    queue->drain();
    EXPECT_FALSE(source->capture(now).quiet.micInUse);
    main->runUntilIdle();
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(source->capture(now).quiet.micInUse);
    settle();
    EXPECT_EQ(calls, 1);

    source->stop();
    EXPECT_FALSE(source->capture(now).quiet.micInUse);
    source->start();
    settle();
    EXPECT_EQ(micSource->attaches, 2);
    EXPECT_EQ(calls, 2);
    source->stop();
}

TEST_F(LiveSource, FlipWithoutCallbackOrAfterTheSourceIsGoneDoesNothing) {
    auto source = makeSource();
    source->start();
    settle();
    micSource->live = true;
    mic->refresh();
    settle();
    EXPECT_TRUE(mic->micInUse());

    int calls = 0;
    source->onQuietSignalChange = [&] { ++calls; };
    micSource->live = false;
    mic->refresh();
    queue->drain();
    micClock = 1;
    queue->runDelayed(); // the fall is confirmed and its delivery waits on the main queue
    ASSERT_EQ(main->pending(), 1u);
    source.reset();
    main->runUntilIdle();
    EXPECT_EQ(calls, 0);
    EXPECT_FALSE(mic->micInUse());
    mic->stop();
}

TEST_F(LiveSource, AbsenceClearsTheDistractingStretchInTheSameSnapshot) {
    const auto chat = windows->window(0, 0, 100, 100);
    windows->setClass(chat, "discord", "discord");
    windows->publish({chat}, chat);
    auto source = makeSource();
    source->start();
    settle();
    EXPECT_DOUBLE_EQ(source->capture(now.adding(750)).distractingMinutes, 12.5);
    idle = 121;
    EXPECT_EQ(source->capture(now.adding(800)).distractingMinutes, 0.0);
    idle = 3;
    EXPECT_EQ(source->capture(now.adding(900)).distractingMinutes, 0.0);
    EXPECT_DOUBLE_EQ(source->capture(now.adding(960)).distractingMinutes, 1.0);
    source->stop();
}

// GNOME's session manager, answering whether the session's idle is inhibited.
class FakeSessionManager {
  public:
    FakeSessionManager(const std::string& address, bool held)
        : inhibited(held),
          service(address, "org.gnome.SessionManager",
                  {{"/org/gnome/SessionManager",
                    "<interface name='org.gnome.SessionManager'><method name='IsInhibited'>"
                    "<arg type='u' direction='in'/><arg type='b' direction='out'/></method></interface>"}},
                  [this](const std::string&, const std::string&, GVariant* parameters, GError**) {
                      guint32 flags = 0;
                      g_variant_get(parameters, "(u)", &flags);
                      asked = true;
                      // Only the idle flag is held, as a video player holds it.
                      return g_variant_new("(b)", inhibited && flags == 8);
                  }) {}
    // Takes or drops the idle inhibitor, telling the session as GNOME's session manager does.
    void hold(bool held) {
        inhibited = held;
        g_dbus_connection_emit_signal(service.bus(), nullptr, "/org/gnome/SessionManager",
                                      "org.gnome.SessionManager",
                                      held ? "InhibitorAdded" : "InhibitorRemoved",
                                      g_variant_new("(o)", "/org/gnome/SessionManager/Inhibitor7"), nullptr);
        g_dbus_connection_flush_sync(service.bus(), nullptr, nullptr);
    }
    std::atomic<bool> inhibited;
    std::atomic<bool> asked{false};
    FakeBusService service;
};

TEST_F(LiveSource, OnGnomeANativeWindowHoldingOffIdleCountsAsFullScreen) {
    if (!DbusDaemon::installed()) {
        GTEST_SKIP() << "dbus-daemon is not installed";
    }
    enum class Focus { native, x11 };
    struct Case {
        bool gnome;
        bool inhibited;
        Focus focus;
        bool wayland;
        bool fullscreen;
        std::string_view source;
        // GNOME names no native application: X11 answers only for its own windows, or on an X11 session.
        std::string_view frontmostSource;
    };
    const Case cases[] = {
        {true, true, Focus::native, true, true, "gnome-inhibit", "none"},
        {true, false, Focus::native, true, false, "gnome-inhibit", "none"},
        {true, true, Focus::x11, true, false, "x11", "x11"},
        {true, false, Focus::x11, true, false, "x11", "x11"},
        {false, false, Focus::native, true, false, "none", "none"},
        {false, false, Focus::x11, true, false, "x11", "x11"},
        {true, true, Focus::native, false, false, "none", "x11"},
    };
    // A small X11 window: in focus it is the reading, and it is not full screen.
    const auto editor = windows->window(10, 10, 200, 100);
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << "gnome " << c.gnome << " inhibited " << c.inhibited << " x11 focus "
                     << (c.focus == Focus::x11) << " wayland " << c.wayland);
        DbusDaemon daemon;
        std::optional<FakeSessionManager> manager;
        if (c.gnome) {
            manager.emplace(daemon.address(), c.inhibited);
        }
        // With a native window in focus, XWayland names no active window.
        windows->publish({editor}, c.focus == Focus::x11 ? editor : xcb_window_t{XCB_WINDOW_NONE});
        auto options = sourceOptions();
        options.sessionBusAddress = daemon.address();
        options.waylandSession = c.wayland;
        options.waylandDisplay = std::string(); // no compositor lists its windows
        options.idleSeconds = [] { return 0.0; };
        LiveSnapshotSource source(nullptr, Calendar::utc(), nullptr, options);
        source.start();
        EXPECT_EQ(source.capture(now).quiet.fullscreen, c.fullscreen);
        EXPECT_EQ(readingSourceName(source.sources().fullscreen), c.source);
        EXPECT_EQ(readingSourceName(source.sources().frontmost), c.frontmostSource);
        // The setup card asks for the same reading between captures.
        EXPECT_EQ(source.isFrontmostFullscreen(std::nullopt), c.fullscreen);
        if (manager && c.source != "gnome-inhibit") {
            EXPECT_FALSE(manager->asked) << "only a native window in focus on Wayland asks";
        }
        source.stop();
    }
}

// A player taking or dropping GNOME's idle inhibitor while a native window has the focus changes the
// full-screen reading with no change X11 could see: the session manager's word reaches the main thread.
TEST_F(LiveSource, OnGnomeAnInhibitorTakenOrDroppedIsToldOnTheMainThread) {
    if (!DbusDaemon::installed()) {
        GTEST_SKIP() << "dbus-daemon is not installed";
    }
    DbusDaemon daemon;
    FakeSessionManager manager(daemon.address(), false);
    windows->publish({}, XCB_WINDOW_NONE);
    auto mainQueue = std::make_shared<wrenlings::testing::WaitingExecutor>();
    auto options = sourceOptions();
    options.sessionBusAddress = daemon.address();
    options.waylandSession = true;
    options.waylandDisplay = std::string();
    options.mainQueue = mainQueue;
    LiveSnapshotSource source(nullptr, Calendar::utc(), nullptr, options);
    // The full screen as the main thread reads it at the last report; a late report of the step before
    // reads that step's state and does not count for this one.
    std::optional<bool> told;
    source.onFrontmostChange = [&] { told = source.isFrontmostFullscreen(std::nullopt); };
    source.start();
    EXPECT_FALSE(source.isFrontmostFullscreen(std::nullopt));
    for (const bool held : {true, false}) {
        SCOPED_TRACE(held);
        manager.hold(held);
        EXPECT_TRUE(mainQueue->runUntil([&] { return told == held; }, std::chrono::seconds(10)));
        EXPECT_EQ(source.isFrontmostFullscreen(std::nullopt), held);
    }
    source.stop();
}

TEST(LiveSourceWithoutServices, EveryProbeIsNeutral) {
    TempDir empty;
    std::vector<std::string> lines;
    LiveSnapshotSource::Options options;
    options.sysRoot = empty / "sys";
    options.procRoot = empty / "proc";
    options.devRoot = empty / "dev";
    options.volume = empty / "missing";
    options.display = ":987654";
    options.systemBusAddress = "unix:path=/nonexistent/bus";
    options.log = [&](std::string_view line) { lines.emplace_back(line); };
    options.waylandSession = false;
    LiveSnapshotSource source(nullptr, Calendar::utc(), nullptr, options);
    source.start();
    const Snapshot snapshot = source.capture(now);
    Snapshot expected = Snapshot::at(now, Calendar::utc());
    expected.uptimeDays = snapshot.uptimeDays; // the awake time of this machine
    EXPECT_EQ(snapshot, expected);
    source.stop();
}

} // namespace
