/*
 * Times PointerWatch::update with four click regions, a fixed panel and a single stage whose clock
 * drops every callback, then reads takesMouse() after each update.
 */
#include "WrenlingsUI/models/stage/PointerWatch.h"
#include "WrenlingsUI/models/stage/StageModel.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace {

using namespace wrenlings;

// Runs on every pointer movement anywhere on the screen, with the handful of regions an open stage has.
void BM_PointerWatchUpdate(benchmark::State& state) {
    class IdleClock : public StageClock {
      public:
        void after(double, std::function<void()>) override {}
    };
    auto regions = std::make_shared<ClickRegions>();
    regions->set(
        {Rect{0, 0, 210, 152}, Rect{95, 34, 150, 150}, Rect{25, 196, 290, 80}, Rect{20, 191, 18, 18}});
    PointerWatch watch(regions);
    StageModel stage(std::make_shared<IdleClock>());
    const Rect panel{586, 612, 340, 370};
    double x = 500;
    // x climbs by one per iteration from 501 to 1001 and then wraps to 500, always on the row y =
    // 900, so each update sees a pointer that has moved.
    watch.pointer = [&x] { return Point{x, 900}; };
    watch.panelFrame = [&panel] { return std::optional<Rect>{panel}; };
    watch.stages = [&stage] { return std::vector<StageModel*>{&stage}; };
    for (auto _ : state) {
        x = x > 1000 ? 500 : x + 1;
        watch.update();
        benchmark::DoNotOptimize(watch.takesMouse());
    }
}
BENCHMARK(BM_PointerWatchUpdate);

} // namespace
