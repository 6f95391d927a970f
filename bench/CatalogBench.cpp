// The catalog's own costs: the index signature check and the SHA-256 check of a pack's files, each as a
// share of libsodium's raw SHA-256 speed measured in the same run, and installing a ten-character catalog
// from the loopback test server.
#include "WrenlingsCore/RunLoop.h"
#include "catalog/CatalogService.h"
#include "catalog/CatalogSignature.h"
#include "catalog/HTTPCatalogClient.h"

#include "SignedCatalog.h"
#include "TestServer.h"
#include "support/TempDir.h"

#include <benchmark/benchmark.h>
#include <sodium.h>

#include <chrono>
#include <cstdlib>
#include <fstream>

namespace {

using namespace wrenlings;
using wrenlings::testing::KeyPair;
using wrenlings::testing::SignedCatalog;
using wrenlings::testing::TempDir;
using wrenlings::testing::TestServer;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const bool sodiumReady = sodium_init() >= 0;

std::string bytesOf(std::size_t size) {
    std::string bytes(size, '\0');
    randombytes_buf(bytes.data(), bytes.size());
    return bytes;
}

// Bytes per second of crypto_hash_sha256 alone over a buffer of the given size.
double rawSha256Speed(std::size_t size) {
    const std::string bytes = bytesOf(size);
    unsigned char digest[crypto_hash_sha256_BYTES];
    std::size_t hashed = 0;
    const auto start = Clock::now();
    while (Clock::now() - start < std::chrono::milliseconds(300)) {
        crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
        benchmark::DoNotOptimize(digest);
        hashed += bytes.size();
    }
    return static_cast<double>(hashed) / std::chrono::duration<double>(Clock::now() - start).count();
}

// Records bytes per second and the share of the raw SHA-256 speed.
void report(benchmark::State& state, std::size_t bytesPerIteration, Clock::duration elapsed, double raw) {
    const double total = static_cast<double>(bytesPerIteration) * static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<std::int64_t>(total));
    const double speed = total / std::chrono::duration<double>(elapsed).count();
    state.counters["vs_raw_sha256"] = speed / raw;
}

void BM_RawSha256(benchmark::State& state) {
    if (!sodiumReady) {
        state.SkipWithError("libsodium did not initialise");
        return;
    }
    const std::string bytes = bytesOf(static_cast<std::size_t>(state.range(0)));
    unsigned char digest[crypto_hash_sha256_BYTES];
    for (auto _ : state) {
        crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_RawSha256)->Arg(4 << 20)->Unit(benchmark::kMillisecond);

// The check a refresh runs on index.json and its signature file (Ed25519 hashes the whole index).
void BM_IndexSignatureCheck(benchmark::State& state) {
    const auto size = static_cast<std::size_t>(state.range(0));
    const double raw = rawSha256Speed(size);
    const std::string index = bytesOf(size);
    const KeyPair keys;
    const std::string signature = keys.sign(index);
    const std::optional<PublicKey> key = keys.publicKey;
    const auto start = Clock::now();
    for (auto _ : state) {
        if (!CatalogSignature::verify(index, signature, key))
            state.SkipWithError("did not verify");
    }
    report(state, size, Clock::now() - start, raw);
}
BENCHMARK(BM_IndexSignatureCheck)->Arg(1 << 20)->Arg(4 << 20)->Unit(benchmark::kMillisecond);

// The size and SHA-256 check of every file of an installed pack, read from disk (what a download does
// before it trusts an installed copy): a 3 MB atlas, a 1 MB thumbnail and a small pack.json.
void BM_PackIntactCheck(benchmark::State& state) {
    TempDir dir;
    CatalogEntry entry;
    entry.id = "bench";
    entry.version = "1.0";
    std::size_t total = 0;
    for (const auto& [name, size] : std::vector<std::pair<std::string, std::size_t>>{
             {"atlas.png", 3 << 20}, {"thumb.webp", 1 << 20}, {"pack.json", 4096}}) {
        const std::string bytes = bytesOf(size);
        dir.write(name, bytes);
        entry.files[name] = FileRef{sha256Hex(bytes), static_cast<std::int64_t>(size)};
        total += size;
    }
    const double raw = rawSha256Speed(total);
    const auto start = Clock::now();
    for (auto _ : state) {
        if (!CatalogService::intact(dir.path(), entry))
            state.SkipWithError("not intact");
    }
    report(state, total, Clock::now() - start, raw);
}
BENCHMARK(BM_PackIntactCheck)->Unit(benchmark::kMillisecond);

// A fresh data folder takes the signed index of ten characters and downloads, verifies and installs
// every one of them, one after another, from the loopback server.
void BM_InstallTenPackCatalog(benchmark::State& state) {
    TempDir dir;
    SignedCatalog catalog(dir / "server");
    for (int i = 0; i < 10; ++i)
        catalog.add("pack-" + std::to_string(i), "1.0", true);
    catalog.publish();
    TestServer server(dir / "server", dir / "work");
    if (!server.running()) {
        state.SkipWithError("the test server did not start");
        return;
    }
    int run = 0;
    for (auto _ : state) {
        auto loop = std::make_shared<RunLoop>();
        const fs::path home = dir / ("home-" + std::to_string(run++));
        auto service = CatalogService::live(home, SignedCatalog::moments(), {},
                                            {{"WRENLINGS_CATALOG_URL", server.url("/catalog/")}},
                                            catalog.keys.publicKey, loop);
        bool refreshed = false;
        service->refresh([&] { refreshed = true; });
        loop->runUntil([&] { return refreshed; }, std::chrono::seconds(30));
        std::size_t installed = 0;
        std::size_t finished = 0;
        std::function<void(std::size_t)> next = [&](std::size_t i) {
            if (i >= service->index()->packs.size())
                return;
            service->download(service->index()->packs[i].id, [&, i](CatalogService::DownloadResult result) {
                installed += result ? 1 : 0;
                ++finished;
                next(i + 1);
            });
        };
        if (service->index())
            next(0);
        loop->runUntil([&] { return finished == 10; }, std::chrono::seconds(60));
        if (installed != 10)
            state.SkipWithError("not every pack installed");
        state.PauseTiming();
        service.reset();
        std::error_code ignored;
        fs::remove_all(home, ignored);
        state.ResumeTiming();
    }
    state.counters["packs"] = 10;
}
BENCHMARK(BM_InstallTenPackCatalog)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

} // namespace
