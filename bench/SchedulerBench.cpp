/*
 * Times the scheduler three ways on the bundled packs. The first walks single ticks through a day
 * with the state carried over, the second runs the full scripted AcceptanceDay with its bundled
 * crew, and the third runs the same day with every bundled pack in the crew. The catalog and packs
 * are read from disk once and shared by all three.
 */
#include "WrenlingsCore/Calendar.h"
#include "WrenlingsCore/Scheduler.h"
#include "WrenlingsCore/SimulatedDay.h"
#include "WrenlingsData/PackLoader.h"

#include <benchmark/benchmark.h>

#include <filesystem>

using namespace wrenlings;

namespace {

struct BuiltIn {
    Catalog catalog;
    PackLoad load;
};

const BuiltIn& builtIn() {
    // A function-local static, so the disk read runs once, on first use; a missing or unreadable
    // moments.json leaves an empty Catalog.
    static const BuiltIn data = [] {
        const std::filesystem::path resources = std::filesystem::path(WRENLINGS_BUNDLE_DIR) / "Resources";
        BuiltIn d;
        d.catalog = Catalog::load(resources / "moments.json").value_or(Catalog{});
        d.load = PackLoader::load(std::vector{resources / "Packs"}, d.catalog, [](std::string_view) {});
        return d;
    }();
    return data;
}

// Every built-in pack in the crew, one per theme.
Crew fullCrew() {
    Crew crew;
    for (const Pack& pack : builtIn().load.packs) {
        crew.set(pack.id, pack.theme);
    }
    // The host is the member stored for the first id in order; with no packs loaded the crew stays
    // empty and host is left as it was.
    if (!crew.order.empty()) {
        crew.host = crew.members.at(crew.order.front());
    }
    return crew;
}

void SchedulerTick(benchmark::State& bench) {
    const Scheduler scheduler(builtIn().catalog, builtIn().load.byID());
    const Crew crew = fullCrew();
    const Settings settings = AcceptanceDay::settings(13.5);
    const Calendar& calendar = AcceptanceDay::calendar();
    SchedulerState state;
    SeededGenerator rng(1);
    const Date start = AcceptanceDay::at(8, 30, 0);
    std::int64_t step = 0;
    std::int64_t visits = 0;
    for (auto _ : bench) {
        // Walks through a working day, 30 s a tick, with the state carried over as in the application.
        Snapshot snapshot = Snapshot::at(start.adding(double(step % 960) * 30.0), calendar);
        // Battery and plug state are fixed, so every tick sees the same power reading.
        snapshot.battery = 60;
        snapshot.pluggedIn = false;
        if (step % 960 == 0) {
            state = SchedulerState{};
        }
        auto visit = scheduler.tick(snapshot, {}, state, crew, settings, calendar, rng);
        // Counts the ticks that produced a visit; the counters report the crew size and that
        // total.
        visits += visit.has_value();
        benchmark::DoNotOptimize(visit);
        ++step;
    }
    bench.counters["crew"] = double(crew.order.size());
    bench.counters["visits"] = double(visits);
}
BENCHMARK(SchedulerTick);

void AcceptanceDayRun(benchmark::State& bench) {
    const Scheduler scheduler(builtIn().catalog, builtIn().load.byID());
    const DayScript script = AcceptanceDay::script();
    std::size_t visits = 0;
    for (auto _ : bench) {
        const auto result =
            SimulatedDay::run(scheduler, AcceptanceDay::bundledCrew(), AcceptanceDay::settings(13.5), script,
                              AcceptanceDay::calendar(), 1);
        // The counter keeps the number of visits from the last run.
        visits = result.size();
        benchmark::DoNotOptimize(result);
    }
    bench.counters["visits"] = double(visits);
}
BENCHMARK(AcceptanceDayRun)->Unit(benchmark::kMillisecond);

void FullCrewDayRun(benchmark::State& bench) {
    const Scheduler scheduler(builtIn().catalog, builtIn().load.byID());
    const DayScript script = AcceptanceDay::script();
    const Crew crew = fullCrew();
    for (auto _ : bench) {
        const auto result = SimulatedDay::run(scheduler, crew, AcceptanceDay::settings(13.5), script,
                                              AcceptanceDay::calendar(), 1);
        benchmark::DoNotOptimize(result);
    }
}
BENCHMARK(FullCrewDayRun)->Unit(benchmark::kMillisecond);

} // namespace
