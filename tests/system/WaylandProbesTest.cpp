#include "system/WaylandProbes.h"
#include "system/LiveSnapshotSource.h"
#include "system/X11Windows.h"

#include "LogLines.h"
#include "WaylandCompositor.h"
#include "X11Fixture.h"
#include "support/TempDir.h"
#include "support/WaitingExecutor.h"

#include "idle-client-protocol.h"

#include <gtest/gtest.h>
#include <wayland-client.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace wrenlings;
using wrenlings::testing::KWinCompositor;
using wrenlings::testing::SwayCompositor;
using wrenlings::testing::WaylandCompositor;
using wrenlings::testing::X11Fixture;

namespace {

// 2025-03-04 09:00:00 UTC.
constexpr double start = 1741078800.0;

TEST(WaylandProbes, IdleCountsFromTheNoticePlusItsTimeout) {
    const Date notice = Date::fromUnix(start);
    struct Case {
        std::optional<Date> noticeAt;
        double now;
        double expected;
    };
    const Case cases[] = {
        {std::nullopt, start + 100, 0}, // resumed, or never idle
        {notice, start, 5},             // the moment of the notice: already idle for the timeout
        {notice, start + 60, 65},       // a minute later
        {notice, start - 30, 5},        // a clock that went back counts from the notice
    };
    for (const auto& c : cases) {
        EXPECT_EQ(WaylandProbes::idleSecondsSince(c.noticeAt, 5, Date::fromUnix(c.now)), c.expected) << c.now;
    }
}

TEST(WaylandProbes, AppIDsNameApplicationsAsTheTrackerDoes) {
    // Desktop file ids are the names the distracting list holds, some of them ending in ".desktop".
    EXPECT_EQ(WaylandProbes::applicationID("org.telegram.desktop"), "org.telegram.desktop");
    EXPECT_EQ(WaylandProbes::applicationID("steam"), "steam");
    EXPECT_EQ(WaylandProbes::applicationID(""), std::nullopt);
}

TEST(WaylandProbes, OpensNothingWithoutACompositor) {
    WaylandProbes::Options options;
    options.display = std::string();
    WaylandProbes probes(options);
    EXPECT_FALSE(probes.start());
    EXPECT_EQ(probes.idleSource(), ReadingSource::None);
    EXPECT_EQ(probes.idleSeconds(Date::fromUnix(start)), std::nullopt);
    EXPECT_EQ(probes.activeWindow(), std::nullopt);
}

// A Unix socket that takes connections and never says a word; its connections stay open until it dies.
class MuteServer {
  public:
    enum class Kind { neverAccepts, accepts, queueFull };

    MuteServer(const std::filesystem::path& path, Kind kind) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        EXPECT_EQ(::bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        // A queue of one that a client of ours fills: later connects wait for room.
        EXPECT_EQ(::listen(listener_, kind == Kind::queueFull ? 0 : 8), 0);
        if (kind == Kind::queueFull) {
            const int filler = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            EXPECT_EQ(::connect(filler, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
            held_.push_back(filler);
        }
        if (kind == Kind::accepts) {
            accepter_ = std::thread([this] {
                for (;;) {
                    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
                    if (fd < 0) {
                        return;
                    }
                    std::lock_guard guard(lock_);
                    held_.push_back(fd);
                }
            });
        }
    }
    ~MuteServer() {
        ::shutdown(listener_, SHUT_RDWR);
        if (accepter_.joinable()) {
            accepter_.join();
        }
        ::close(listener_);
        for (const int fd : held_) {
            ::close(fd);
        }
    }

  private:
    int listener_ = -1;
    std::thread accepter_;
    std::mutex lock_;
    std::vector<int> held_;
};

TEST(WaylandProbes, ACompositorThatNeverAnswersIsLeftAfterTheTimeoutWithOneLine) {
    using Kind = MuteServer::Kind;
    for (const Kind kind : {Kind::neverAccepts, Kind::accepts, Kind::queueFull}) {
        SCOPED_TRACE(static_cast<int>(kind));
        wrenlings::testing::TempDir dir;
        MuteServer server(dir / "wayland-mute", kind);
        wrenlings::testing::LogLines log;
        WaylandProbes::Options options;
        options.display = (dir / "wayland-mute").string();
        options.log = log.function();
        options.connectTimeout = 0.3;
        WaylandProbes probes(options);
        EXPECT_FALSE(probes.start());
        EXPECT_FALSE(probes.start());
        EXPECT_EQ(probes.idleSource(), ReadingSource::None);
        EXPECT_EQ(probes.idleSeconds(Date::fromUnix(start)), std::nullopt);
        EXPECT_EQ(probes.activeWindow(), std::nullopt);
        const auto lines = log.taken();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0], "system: the Wayland compositor " + *options.display +
                                " does not answer; native windows and idle time are not read there");
        probes.stop();
    }
}

// The live source on a compositor, with a clock that moves only when the test says so.
class OnCompositor {
  public:
    explicit OnCompositor(WaylandCompositor& compositor,
                          std::shared_ptr<wrenlings::testing::WaitingExecutor> mainQueue = nullptr) {
        LiveSnapshotSource::Options options;
        options.mainQueue = mainQueue;
        options.display = compositor.display();
        options.waylandDisplay = compositor.socket();
        options.waylandIdleTimeout = 1;
        options.clock = [this] { return Date::fromUnix(seconds.load()); };
        // Nothing on the test machine's own buses answers for this session.
        options.systemBusAddress = "unix:path=/nonexistent";
        source = std::make_unique<LiveSnapshotSource>(nullptr, Calendar::utc(), nullptr, options);
        source->onFrontmostChange = [this] {
            ++changes;
            toldFullscreen = source->isFrontmostFullscreen(std::nullopt);
        };
        source->start();
    }
    ~OnCompositor() { source->stop(); }

    Snapshot capture() { return source->capture(Date::fromUnix(seconds.load())); }

    // Reads until `done` holds or 20 s pass; the last reading.
    template <class Read, class Done> static auto readUntil(Read read, Done done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        auto reading = read();
        while (!done(reading) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            reading = read();
        }
        return reading;
    }

    // Captures until `done` holds or 20 s pass; the last capture.
    Snapshot captureUntil(const std::function<bool(const Snapshot&)>& done) {
        return readUntil([this] { return capture(); }, done);
    }

    std::optional<std::string> frontmostApp() const { return source->frontmost().snapshot().current; }

    // Reads the full screen on each of XWayland's monitors, left to right, until `done` holds or 20 s pass.
    std::vector<bool> fullscreenByMonitor(const std::string& display,
                                          const std::function<bool(const std::vector<bool>&)>& done) {
        X11Fixture fixture(display);
        EXPECT_TRUE(fixture.x);
        if (!fixture.x) {
            return {};
        }
        auto monitors = X11Windows::monitors(*fixture.x);
        std::sort(monitors.begin(), monitors.end(),
                  [](const auto& a, const auto& b) { return a.bounds.x < b.bounds.x; });
        const auto read = [&] {
            std::vector<bool> result;
            for (const auto& monitor : monitors) {
                result.push_back(source->isFrontmostFullscreen(monitor.id));
            }
            return result;
        };
        return readUntil(read, done);
    }

    std::atomic<double> seconds{start};
    std::unique_ptr<LiveSnapshotSource> source;
    // On the test's thread, which stands in for the main one: the reports, and the full screen the last
    // one read.
    int changes = 0;
    std::optional<bool> toldFullscreen;
};

// For a failure's message: what the source reads in front, and what sway and its clients say runs there.
std::string whatRuns(SwayCompositor& sway, OnCompositor& on) {
    return "in front: " + on.frontmostApp().value_or("(none)") + ", read from " +
           std::string(readingSourceName(on.source->frontmost().source())) + ", an X11 window " +
           (on.source->frontmost().x11HasActiveWindow() ? "active" : "not active") + "\n" + sway.tree() +
           sway.clientsSaid();
}

class SwayTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!SwayCompositor::installed()) {
            GTEST_SKIP() << "sway is not installed (scripts/install-deps.sh installs it)";
        }
        sway = std::make_unique<SwayCompositor>();
        ASSERT_FALSE(sway->socket().empty()) << sway->failure();
    }
    std::unique_ptr<SwayCompositor> sway;
};

TEST_F(SwayTest, IdleGrowsWhileNothingHappensAndDropsAfterAKey) {
    if (!std::filesystem::exists("/usr/bin/wtype")) {
        GTEST_SKIP() << "wtype is not installed (scripts/install-deps.sh installs it)";
    }
    OnCompositor on(*sway);
    auto snapshot = on.captureUntil([](const Snapshot& s) { return s.idleSeconds > 0; });
    ASSERT_EQ(on.source->sources().idle, ReadingSource::KdeIdle);
    // The compositor's notice came at the clock's start, after the one second asked for.
    EXPECT_EQ(snapshot.idleSeconds, 1);
    on.seconds = start + 90;
    EXPECT_EQ(on.capture().idleSeconds, 91);

    ASSERT_EQ(sway->run({"/usr/bin/wtype", "x"}), 0);
    snapshot = on.captureUntil([](const Snapshot& s) { return s.idleSeconds == 0; });
    EXPECT_EQ(snapshot.idleSeconds, 0);
}

TEST_F(SwayTest, ANativeFullScreenWindowIsFrontmostAndQuiet) {
    if (!std::filesystem::exists("/usr/bin/foot")) {
        GTEST_SKIP() << "foot is not installed (scripts/install-deps.sh installs it)";
    }
    OnCompositor on(*sway);
    // A distracting application's id, so that its minutes count as they do for an X11 window.
    sway->spawn({"/usr/bin/foot", "--app-id=org.telegram.desktop", "/bin/sleep", "60"});
    auto snapshot =
        on.captureUntil([&](const Snapshot&) { return on.frontmostApp() == "org.telegram.desktop"; });
    EXPECT_EQ(on.frontmostApp(), "org.telegram.desktop") << whatRuns(*sway, on);
    EXPECT_EQ(on.source->sources().frontmost, ReadingSource::WlrForeignToplevel);
    EXPECT_FALSE(snapshot.quiet.fullscreen);
    EXPECT_EQ(on.source->sources().fullscreen, ReadingSource::WlrForeignToplevel);

    EXPECT_FALSE(on.source->isFrontmostFullscreen(std::nullopt));

    ASSERT_TRUE(sway->command("fullscreen enable"));
    snapshot = on.captureUntil([](const Snapshot& s) { return s.quiet.fullscreen; });
    EXPECT_TRUE(snapshot.quiet.fullscreen);
    // The setup card's reading between captures sees the native window as the capture does.
    EXPECT_TRUE(on.source->isFrontmostFullscreen(std::nullopt));

    // A minute on: still well short of the absence that would end the stretch.
    on.seconds = start + 60;
    EXPECT_EQ(on.capture().distractingMinutes, 1);
}

// The compositor's word that the window in front went full screen reaches the main thread, where the setup
// card is read again; X11 sees no change of its active window then.
TEST_F(SwayTest, ANativeWindowGoingFullScreenIsToldOnTheMainThread) {
    if (!std::filesystem::exists("/usr/bin/foot")) {
        GTEST_SKIP() << "foot is not installed (scripts/install-deps.sh installs it)";
    }
    auto mainQueue = std::make_shared<wrenlings::testing::WaitingExecutor>();
    OnCompositor on(*sway, mainQueue);
    sway->spawn({"/usr/bin/foot", "--app-id=footclient", "/bin/sleep", "60"});
    // The window's coming is read, not waited on as a report: what is told is a change of its full screen.
    const auto shown = [&] {
        return on.source->isFrontmostFullscreen(std::nullopt) == false && on.frontmostApp() == "footclient";
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!mainQueue->runUntil(shown, std::chrono::milliseconds(100)) &&
           std::chrono::steady_clock::now() < deadline) {
    }
    ASSERT_TRUE(shown()) << whatRuns(*sway, on);
    // A report may come late from the step before; what counts is a report that reads the new state, as
    // the setup card does.
    for (const bool fullscreen : {true, false}) {
        SCOPED_TRACE(fullscreen);
        ASSERT_TRUE(sway->command(fullscreen ? "fullscreen enable" : "fullscreen disable"));
        EXPECT_TRUE(mainQueue->runUntil([&] { return on.toldFullscreen == fullscreen; }))
            << "no report of the change reached the main thread; " << whatRuns(*sway, on);
        EXPECT_EQ(on.source->isFrontmostFullscreen(std::nullopt), fullscreen);
    }
}

// With two monitors, a native full-screen window counts on the island's display only.
TEST(SwayOutputs, ANativeFullScreenWindowCountsOnItsOwnMonitorOnly) {
    if (!SwayCompositor::installed() || !std::filesystem::exists("/usr/bin/foot")) {
        GTEST_SKIP() << "sway or foot is not installed (scripts/install-deps.sh installs them)";
    }
    SwayCompositor sway(2);
    ASSERT_FALSE(sway.socket().empty()) << sway.failure();
    OnCompositor on(sway);
    ASSERT_TRUE(sway.command("focus output HEADLESS-2"));
    sway.spawn({"/usr/bin/foot", "--app-id=footclient", "/bin/sleep", "60"});
    on.captureUntil([&](const Snapshot&) { return on.frontmostApp() == "footclient"; });
    ASSERT_EQ(on.frontmostApp(), "footclient") << whatRuns(sway, on);
    struct Case {
        const char* output;
        std::vector<bool> expected; // left monitor, right monitor
    };
    for (const Case& c : {Case{"HEADLESS-2", {false, true}}, Case{"HEADLESS-1", {true, false}}}) {
        SCOPED_TRACE(c.output);
        ASSERT_TRUE(sway.command("fullscreen disable"));
        ASSERT_TRUE(sway.command(std::string("move container to output ") + c.output));
        ASSERT_TRUE(sway.command(std::string("focus output ") + c.output));
        ASSERT_TRUE(sway.command("fullscreen enable"));
        const auto reading = on.fullscreenByMonitor(
            sway.display(), [&](const std::vector<bool>& r) { return r == c.expected; });
        EXPECT_EQ(reading, c.expected);
    }
}

// An XWayland window, asking for full screen as X11 applications do, is read through X11 as before.
void expectXWaylandWindowReadThroughX11(WaylandCompositor& compositor) {
    OnCompositor on(compositor);
    X11Fixture fixture(compositor.display());
    ASSERT_TRUE(fixture.x) << "no XWayland on " << compositor.display();
    // A window with a background, so that XWayland has something to show and the compositor maps it.
    const xcb_window_t window = xcb_generate_id(fixture.x->raw());
    const std::uint32_t white = xcb_setup_roots_iterator(xcb_get_setup(fixture.x->raw())).data->white_pixel;
    xcb_create_window(fixture.x->raw(), XCB_COPY_FROM_PARENT, window, fixture.x->root(), 0, 0, 300, 200, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, XCB_CW_BACK_PIXEL, &white);
    fixture.created.push_back(window);
    fixture.setClass(window, "steam", "Steam");
    xcb_map_window(fixture.x->raw(), window);
    fixture.sync();

    // The compositor may name the window before X11 does; the X11 reading wins once it has arrived, for the
    // frontmost app and the full-screen rule each.
    auto snapshot = on.captureUntil([&](const Snapshot&) {
        return on.frontmostApp() == "Steam" && on.source->sources().frontmost == ReadingSource::X11 &&
               on.source->sources().fullscreen == ReadingSource::X11;
    });
    EXPECT_EQ(on.frontmostApp(), "Steam");
    EXPECT_EQ(on.source->sources().frontmost, ReadingSource::X11);
    EXPECT_FALSE(snapshot.quiet.fullscreen);
    EXPECT_EQ(on.source->sources().fullscreen, ReadingSource::X11);

    xcb_client_message_event_t request{};
    request.response_type = XCB_CLIENT_MESSAGE;
    request.format = 32;
    request.window = window;
    request.type = fixture.x->atom("_NET_WM_STATE");
    request.data.data32[0] = 1; // add
    request.data.data32[1] = fixture.x->atom("_NET_WM_STATE_FULLSCREEN");
    request.data.data32[3] = 1; // from an application
    xcb_send_event(fixture.x->raw(), 0, fixture.x->root(),
                   XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                   reinterpret_cast<const char*>(&request));
    fixture.sync();
    snapshot = on.captureUntil([](const Snapshot& s) { return s.quiet.fullscreen; });
    EXPECT_TRUE(snapshot.quiet.fullscreen);
    EXPECT_EQ(on.source->sources().fullscreen, ReadingSource::X11);
}

TEST_F(SwayTest, AnXWaylandWindowIsStillReadThroughX11) {
    expectXWaylandWindowReadThroughX11(*sway);
}

class KWinTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!KWinCompositor::installed()) {
            GTEST_SKIP() << "kwin_wayland is not installed (scripts/install-deps.sh installs it)";
        }
        kwin = std::make_unique<KWinCompositor>();
        ASSERT_FALSE(kwin->socket().empty()) << kwin->failure();
    }
    std::unique_ptr<KWinCompositor> kwin;
};

// Tells KWin that the user did something, as its idle protocol lets a client do.
void simulateUserActivity(const std::string& socket) {
    wl_display* display = wl_display_connect(socket.c_str());
    ASSERT_NE(display, nullptr);
    struct Globals {
        wl_seat* seat = nullptr;
        org_kde_kwin_idle* idle = nullptr;
    } globals;
    const wl_registry_listener listener{
        [](void* data, wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t) {
            auto* found = static_cast<Globals*>(data);
            if (std::string_view(interface) == wl_seat_interface.name && found->seat == nullptr) {
                found->seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
            } else if (std::string_view(interface) == org_kde_kwin_idle_interface.name) {
                found->idle = static_cast<org_kde_kwin_idle*>(
                    wl_registry_bind(registry, name, &org_kde_kwin_idle_interface, 1));
            }
        },
        [](void*, wl_registry*, std::uint32_t) {},
    };
    wl_registry* registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &listener, &globals);
    wl_display_roundtrip(display);
    ASSERT_NE(globals.seat, nullptr);
    ASSERT_NE(globals.idle, nullptr);
    org_kde_kwin_idle_timeout* timeout =
        org_kde_kwin_idle_get_idle_timeout(globals.idle, globals.seat, 60000);
    org_kde_kwin_idle_timeout_simulate_user_activity(timeout);
    wl_display_roundtrip(display);
    org_kde_kwin_idle_timeout_release(timeout);
    org_kde_kwin_idle_destroy(globals.idle);
    wl_seat_destroy(globals.seat);
    wl_registry_destroy(registry);
    wl_display_disconnect(display);
}

TEST_F(KWinTest, IdleGrowsWhileNothingHappensAndDropsOnActivity) {
    OnCompositor on(*kwin);
    auto snapshot = on.captureUntil([](const Snapshot& s) { return s.idleSeconds > 0; });
    ASSERT_EQ(on.source->sources().idle, ReadingSource::ExtIdleNotify);
    EXPECT_EQ(snapshot.idleSeconds, 1);
    on.seconds = start + 30;
    EXPECT_EQ(on.capture().idleSeconds, 31);

    simulateUserActivity(kwin->socket());
    snapshot = on.captureUntil([](const Snapshot& s) { return s.idleSeconds == 0; });
    EXPECT_EQ(snapshot.idleSeconds, 0);
}

TEST_F(KWinTest, NativeWindowsAreReadFromPlasmaWindowManagement) {
    if (!std::filesystem::exists("/usr/bin/weston-simple-shm") ||
        !std::filesystem::exists("/usr/bin/weston-simple-egl")) {
        GTEST_SKIP() << "weston's demo clients are not installed (scripts/install-deps.sh installs them)";
    }
    OnCompositor on(*kwin);
    kwin->spawn({"/usr/bin/weston-simple-shm"});
    auto snapshot = on.captureUntil(
        [&](const Snapshot&) { return on.frontmostApp() == "org.freedesktop.weston.simple-shm"; });
    EXPECT_EQ(on.frontmostApp(), "org.freedesktop.weston.simple-shm");
    EXPECT_EQ(on.source->sources().frontmost, ReadingSource::PlasmaWindowManagement);
    EXPECT_FALSE(snapshot.quiet.fullscreen);
    EXPECT_EQ(on.source->sources().fullscreen, ReadingSource::PlasmaWindowManagement);

    // A client that opens full screen takes the front.
    kwin->spawn({"/usr/bin/weston-simple-egl", "-f"});
    snapshot = on.captureUntil([](const Snapshot& s) { return s.quiet.fullscreen; });
    EXPECT_TRUE(snapshot.quiet.fullscreen);
    EXPECT_EQ(on.frontmostApp(), "org.freedesktop.weston.simple-egl");
}

// KWin says where each window is: a full-screen one counts on the monitor it covers, not on the other.
TEST(KWinOutputs, ANativeFullScreenWindowCountsOnItsOwnMonitorOnly) {
    if (!KWinCompositor::installed() || !std::filesystem::exists("/usr/bin/weston-simple-egl")) {
        GTEST_SKIP() << "kwin_wayland or weston's demo clients are not installed";
    }
    KWinCompositor kwin(2);
    ASSERT_FALSE(kwin.socket().empty()) << kwin.failure();
    OnCompositor on(kwin);
    kwin.spawn({"/usr/bin/weston-simple-egl", "-f"});
    const auto reading = on.fullscreenByMonitor(
        kwin.display(), [](const std::vector<bool>& r) { return r.size() == 2 && r[0] != r[1]; });
    ASSERT_EQ(reading.size(), 2u);
    EXPECT_NE(reading[0], reading[1]) << "full screen on exactly one of the two monitors";
}

TEST_F(KWinTest, AnXWaylandWindowIsStillReadThroughX11) {
    expectXWaylandWindowReadThroughX11(*kwin);
}

} // namespace
