/*
 * Times the pack loading path two ways: a full PackLoader::load over the Packs folder next to the
 * moments.json that resources() picks, and validate() alone over packs loaded once before timing.
 * Both benchmarks skip with the catalog's error text when moments.json does not load, and both
 * report the pack count as a counter.
 */
#include "WrenlingsCore/Catalog.h"
#include "WrenlingsCore/PackValidator.h"
#include "WrenlingsData/PackLoader.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string_view>

namespace {

namespace fs = std::filesystem;
using namespace wrenlings;

// The shipped data when it is there, else the test fixtures.
fs::path resources() {
    const fs::path shipped = fs::path(WRENLINGS_SOURCE_DIR) / "resources";
    // The shipped folder is used only when both moments.json and Packs exist; otherwise the
    // fixture folder is returned without any check.
    if (fs::exists(shipped / "moments.json") && fs::exists(shipped / "Packs")) {
        return shipped;
    }
    return fs::path(WRENLINGS_SOURCE_DIR) / "tests" / "fixtures" / "packs";
}

// What the application does at launch and after every installation: read, validate and check every pack.
void BM_LoadBuiltInPacks(benchmark::State& state) {
    const fs::path root = resources();
    auto catalog = Catalog::load(root / "moments.json");
    if (!catalog) {
        state.SkipWithError(catalog.error().c_str());
        return;
    }
    std::size_t loaded = 0;
    for (auto _ : state) {
        // Load messages are dropped, and the counter keeps the pack count from the last iteration.
        const PackLoad load =
            PackLoader::load(root / "Packs", std::nullopt, *catalog, [](std::string_view) {});
        loaded = load.packs.size();
        benchmark::DoNotOptimize(load);
    }
    state.counters["packs"] = static_cast<double>(loaded);
}
BENCHMARK(BM_LoadBuiltInPacks)->Unit(benchmark::kMillisecond);

// The validator alone, over every loaded pack.
void BM_ValidateBuiltInPacks(benchmark::State& state) {
    const fs::path root = resources();
    auto catalog = Catalog::load(root / "moments.json");
    if (!catalog) {
        state.SkipWithError(catalog.error().c_str());
        return;
    }
    // Loading happens once outside the loop, so only validation is timed.
    const PackLoad load = PackLoader::load(root / "Packs", std::nullopt, *catalog, [](std::string_view) {});
    for (auto _ : state) {
        for (const auto& pack : load.packs) {
            benchmark::DoNotOptimize(validate(pack, *catalog));
        }
    }
    state.counters["packs"] = static_cast<double>(load.packs.size());
}
BENCHMARK(BM_ValidateBuiltInPacks)->Unit(benchmark::kMicrosecond);

} // namespace
