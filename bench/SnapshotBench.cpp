// The cost of one tick's snapshot on this machine, and of its most expensive readers.

#include "WrenlingsCore/Calendar.h"
#include "system/CalendarAccess.h"
#include "system/CameraMonitor.h"
#include "system/FullscreenProbe.h"
#include "system/LiveSnapshotSource.h"
#include "system/PowerProbe.h"

#include "../tests/system/XvfbServer.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>

using namespace wrenlings;

namespace {

// A main queue nobody drains: the benchmark measures captures, not deliveries.
class IdleExecutor final : public Executor {
  public:
    void post(std::function<void()>) override {}
};

// As the machine is: whatever $DISPLAY, /sys and /proc offer.
void BM_CaptureThisMachine(benchmark::State& state) {
    LiveSnapshotSource source(std::make_shared<CalendarAccess>(), Calendar::current(), nullptr);
    for (auto _ : state) {
        benchmark::DoNotOptimize(source.capture(Date::now()));
    }
}
BENCHMARK(BM_CaptureThisMachine)->Unit(benchmark::kMicrosecond);

// With a private X server holding 30 client windows, the active one covering the screen.
void BM_CaptureWithThirtyWindows(benchmark::State& state) {
    // Skips rather than fails when Xvfb is missing or when the connection to the private server
    // cannot be opened.
    if (!testing::XvfbServer::installed()) {
        state.SkipWithError("Xvfb is not installed");
        return;
    }
    testing::XvfbServer server;
    auto x = X11Connection::open(server.display().c_str());
    if (!x) {
        state.SkipWithError("Xvfb did not start");
        return;
    }
    std::vector<std::uint32_t> windows;
    for (int i = 0; i < 30; ++i) {
        const xcb_window_t w = xcb_generate_id(x->raw());
        // Only the last window, i = 29, is 1512 square; the other 29 are 400 square, and all sit
        // at the root's origin.
        const auto size = static_cast<std::uint16_t>(i == 29 ? 1512 : 400);
        xcb_create_window(x->raw(), XCB_COPY_FROM_PARENT, w, x->root(), 0, 0, size, size, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
        xcb_map_window(x->raw(), w);
        windows.push_back(w);
    }
    // The root's _NET_CLIENT_LIST_STACKING lists all 30 ids in creation order and
    // _NET_ACTIVE_WINDOW names the last one, as a window manager would publish them.
    xcb_change_property(x->raw(), XCB_PROP_MODE_REPLACE, x->root(), x->atom("_NET_CLIENT_LIST_STACKING"),
                        XCB_ATOM_WINDOW, 32, static_cast<std::uint32_t>(windows.size()), windows.data());
    xcb_change_property(x->raw(), XCB_PROP_MODE_REPLACE, x->root(), x->atom("_NET_ACTIVE_WINDOW"),
                        XCB_ATOM_WINDOW, 32, 1, &windows.back());
    // Waiting for the input-focus reply makes the server process every request sent before it, so
    // the windows and properties exist before timing starts; xcb replies are freed with free.
    std::free(xcb_get_input_focus_reply(x->raw(), xcb_get_input_focus(x->raw()), nullptr));

    LiveSnapshotSource::Options options;
    // The display option points the capture at the private server instead of $DISPLAY.
    options.display = server.display();
    LiveSnapshotSource source(std::make_shared<CalendarAccess>(), Calendar::current(), nullptr, options);
    for (auto _ : state) {
        benchmark::DoNotOptimize(source.capture(Date::now()));
    }
}
BENCHMARK(BM_CaptureWithThirtyWindows)->Unit(benchmark::kMicrosecond);

void BM_PowerProbe(benchmark::State& state) {
    for (auto _ : state) {
        // Each benchmark from here on times one reader alone, without a full capture.
        benchmark::DoNotOptimize(PowerProbe::read());
    }
}
BENCHMARK(BM_PowerProbe)->Unit(benchmark::kMicrosecond);

void BM_CameraScanOfProc(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(CameraMonitor::inUse());
    }
}
BENCHMARK(BM_CameraScanOfProc)->Unit(benchmark::kMicrosecond);

} // namespace
