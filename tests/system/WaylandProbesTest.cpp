#include "system/WaylandProbes.h"
#include "system/LiveSnapshotSource.h"

#include "WaylandCompositor.h"
#include "X11Fixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

using namespace wrenlings;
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
    WaylandProbes probes(WaylandProbes::Options{std::string(), {}, 5, {}, {}});
    EXPECT_FALSE(probes.start());
    EXPECT_EQ(probes.idleSource(), ReadingSource::None);
    EXPECT_EQ(probes.idleSeconds(Date::fromUnix(start)), std::nullopt);
    EXPECT_EQ(probes.activeWindow(), std::nullopt);
}

// The live source on a compositor, with a clock that moves only when the test says so.
class OnCompositor {
  public:
    explicit OnCompositor(WaylandCompositor& compositor) {
        LiveSnapshotSource::Options options;
        options.display = compositor.display();
        options.waylandDisplay = compositor.socket();
        options.waylandIdleTimeout = 1;
        options.clock = [this] { return Date::fromUnix(seconds.load()); };
        // Nothing on the test machine's own buses answers for this session.
        options.systemBusAddress = "unix:path=/nonexistent";
        source = std::make_unique<LiveSnapshotSource>(nullptr, Calendar::utc(), nullptr, options);
        source->start();
    }
    ~OnCompositor() { source->stop(); }

    Snapshot capture() { return source->capture(Date::fromUnix(seconds.load())); }

    // Captures until `done` holds or 20 s pass; the last capture.
    Snapshot captureUntil(const std::function<bool(const Snapshot&)>& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        Snapshot snapshot = capture();
        while (!done(snapshot) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            snapshot = capture();
        }
        return snapshot;
    }

    std::optional<std::string> frontmostApp() const { return source->frontmost().snapshot().current; }

    std::atomic<double> seconds{start};
    std::unique_ptr<LiveSnapshotSource> source;
};

class SwayTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!SwayCompositor::installed()) {
            GTEST_SKIP() << "sway is not installed (scripts/install-deps.sh installs it)";
        }
        sway = std::make_unique<SwayCompositor>();
        ASSERT_FALSE(sway->socket().empty()) << "sway did not start";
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
    EXPECT_EQ(on.frontmostApp(), "org.telegram.desktop");
    EXPECT_EQ(on.source->sources().frontmost, ReadingSource::WlrForeignToplevel);
    EXPECT_FALSE(snapshot.quiet.fullscreen);
    EXPECT_EQ(on.source->sources().fullscreen, ReadingSource::WlrForeignToplevel);

    ASSERT_TRUE(sway->command("fullscreen enable"));
    snapshot = on.captureUntil([](const Snapshot& s) { return s.quiet.fullscreen; });
    EXPECT_TRUE(snapshot.quiet.fullscreen);

    // A minute on: still well short of the absence that would end the stretch.
    on.seconds = start + 60;
    EXPECT_EQ(on.capture().distractingMinutes, 1);
}

TEST_F(SwayTest, AnXWaylandWindowIsStillReadThroughX11) {
    OnCompositor on(*sway);
    X11Fixture fixture(sway->display());
    ASSERT_TRUE(fixture.x) << "no XWayland on " << sway->display();
    // A window with a background, so that XWayland has something to show and the compositor maps it.
    const xcb_window_t window = xcb_generate_id(fixture.x->raw());
    const std::uint32_t white = xcb_setup_roots_iterator(xcb_get_setup(fixture.x->raw())).data->white_pixel;
    xcb_create_window(fixture.x->raw(), XCB_COPY_FROM_PARENT, window, fixture.x->root(), 0, 0, 300, 200, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, XCB_CW_BACK_PIXEL, &white);
    fixture.created.push_back(window);
    fixture.setClass(window, "steam", "Steam");
    xcb_map_window(fixture.x->raw(), window);
    fixture.sync();

    auto snapshot = on.captureUntil([&](const Snapshot&) { return on.frontmostApp() == "Steam"; });
    EXPECT_EQ(on.frontmostApp(), "Steam");
    EXPECT_EQ(on.source->sources().frontmost, ReadingSource::X11);
    EXPECT_FALSE(snapshot.quiet.fullscreen);

    ASSERT_TRUE(sway->command("fullscreen enable"));
    snapshot = on.captureUntil([](const Snapshot& s) { return s.quiet.fullscreen; });
    EXPECT_TRUE(snapshot.quiet.fullscreen);
    EXPECT_EQ(on.source->sources().fullscreen, ReadingSource::X11);
}

} // namespace
