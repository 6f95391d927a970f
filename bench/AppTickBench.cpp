// The app's 30-second tick without the machine readings (SnapshotBench measures those): the session's
// scheduler step with a full crew, and the state save that follows every tick.
#include "WrenlingsCore/Calendar.h"
#include "WrenlingsCore/FileStore.h"
#include "WrenlingsCore/SeededGenerator.h"
#include "WrenlingsData/PackLoader.h"
#include "WrenlingsUI/models/shell/AppSession.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>

using namespace wrenlings;

namespace {

// Builds a session from the bundled Resources folder. A missing or unreadable moments.json gives
// an empty Catalog instead of an error, load messages are dropped, and every loaded pack joins the
// crew under its own theme.
std::unique_ptr<AppSession> makeSession() {
    const std::filesystem::path resources = std::filesystem::path(WRENLINGS_BUNDLE_DIR) / "Resources";
    Catalog catalog = Catalog::load(resources / "moments.json").value_or(Catalog{});
    PackLoad load = PackLoader::load(std::vector{resources / "Packs"}, catalog, [](std::string_view) {});
    Crew crew;
    for (const Pack& pack : load.packs)
        crew.set(pack.id, pack.theme);
    Settings settings;
    settings.onboarded = true;
    return std::make_unique<AppSession>(std::move(catalog), std::move(load.packs), std::move(crew), settings,
                                        SchedulerState{}, Calendar::utc());
}

void sessionTick(benchmark::State& state) {
    auto session = makeSession();
    SeededGenerator rng(7);
    Date now = Date::fromUnix(1'710'410'400);
    // Each iteration moves the clock 30 seconds on from the same fixed start, so successive ticks
    // see time advance, and the seeded generator gives the same sequence on every run.
    for (auto _ : state) {
        now = now.adding(30);
        Snapshot snapshot = Snapshot::at(now, Calendar::utc());
        benchmark::DoNotOptimize(session->tick(snapshot, {}, rng));
    }
}
BENCHMARK(sessionTick);

void tickAndSave(benchmark::State& state) {
    auto session = makeSession();
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / "wrenlings-tick-bench";
    FileStore store(folder);
    // The save hook writes the whole session state to FileStore::stateFile in a temp folder,
    // whichever file the session names, so a tick that saves also pays for a disk write; the save
    // result is discarded.
    session->save = [&](AppSession::File) { (void)store.save(session->state(), FileStore::stateFile); };
    SeededGenerator rng(7);
    Date now = Date::fromUnix(1'710'410'400);
    for (auto _ : state) {
        now = now.adding(30);
        Snapshot snapshot = Snapshot::at(now, Calendar::utc());
        benchmark::DoNotOptimize(session->tick(snapshot, {}, rng));
    }
    std::error_code ec;
    // Removal takes an error code, so a failed cleanup does not throw.
    std::filesystem::remove_all(folder, ec);
}
BENCHMARK(tickAndSave);

} // namespace
