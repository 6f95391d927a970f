/*
 * Builds one oversized SchedulerState and turns it into JSON text. It then times parsing plus
 * SchedulerState::fromJson on that text and, the other way, toJson plus json::write, each with
 * 1,000 and 10,000 line-history entries.
 */
#include "WrenlingsCore/Calendar.h"
#include "WrenlingsCore/Json.h"
#include "WrenlingsCore/SchedulerState.h"

#include <benchmark/benchmark.h>

#include <fmt/format.h>

using namespace wrenlings;

namespace {

// A state far larger than a real one: months of line history, many moments and meetings.
std::string largeStateJson(int lines) {
    SchedulerState state;
    const auto calendar = Calendar::utc();
    state.activity.dayKey = "2026-10-20";
    state.activity.lastCallAt = Date{814'158'000.5};
    for (int i = 0; i < 200; ++i)
        state.fires.markFired(fmt::format("moment_{}", i), Date{814'000'000.0 + i * 61.5}, i * 1.25, i,
                              i / 10, calendar);
    // Each key holds its index i and a pack name that cycles through 40, so every key differs and
    // the history has exactly lines entries.
    for (int i = 0; i < lines; ++i)
        state.lineHistory[fmt::format("pack_{}|A line of text number {} said by the character.", i % 40, i)] =
            Date{813'000'000.0 + i * 17.25};
    // There are 500 meeting keys, each distinct by i, with the day of the month cycling from 1 to
    // 28.
    for (int i = 0; i < 500; ++i)
        state.seenMeetingKeys[fmt::format("meeting-{}-2026-10-{:02}T09:00", i, i % 28 + 1)] =
            Date{814'100'000.0 + i};
    for (int i = 0; i < 50; ++i)
        state.repeatsToday[fmt::format("moment_{}", i)] = i % 5;
    state.snooze = SchedulerState::Snooze{"pack_1", "moment_3", Date{814'150'000}, false};
    return json::write(state.toJson()).value();
}

void StateDecode(benchmark::State& bench) {
    const std::string text = largeStateJson(static_cast<int>(bench.range(0)));
    // Only parsing and decoding are timed; the text is built once before the loop.
    for (auto _ : bench) {
        auto parsed = json::parse(text);
        auto state = SchedulerState::fromJson(*parsed);
        benchmark::DoNotOptimize(state);
    }
    // Bytes processed are the iteration count times the text length, and the bytes counter records
    // the text length itself.
    bench.SetBytesProcessed(static_cast<std::int64_t>(bench.iterations()) *
                            static_cast<std::int64_t>(text.size()));
    bench.counters["bytes"] = static_cast<double>(text.size());
}
BENCHMARK(StateDecode)->Arg(1'000)->Arg(10'000)->Unit(benchmark::kMillisecond);

void StateEncode(benchmark::State& bench) {
    // The state is decoded from its own encoding, so what is encoded matches what a load would
    // yield.
    const auto state =
        SchedulerState::fromJson(*json::parse(largeStateJson(static_cast<int>(bench.range(0))))).value();
    for (auto _ : bench) {
        auto text = json::write(state.toJson());
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(StateEncode)->Arg(1'000)->Arg(10'000)->Unit(benchmark::kMillisecond);

} // namespace
