// The signature check of a 50 MB update package: the updater's own check (strict base64, declared length,
// Ed25519) against libsodium's raw verification of the same bytes, measured in the same run.
#include "updates/AppcastSignature.h"
#include "updates/UpdateChecker.h"

#include <benchmark/benchmark.h>
#include <sodium.h>

#include <chrono>
#include <filesystem>
#include <fstream>

namespace {

using namespace wrenlings;

// Decimal megabytes: 50,000,000 bytes.
constexpr std::size_t packageSize = 50 * 1000 * 1000;

// Holds random bytes signed with a fresh Ed25519 key pair on every process run, plus the appcast
// item and parsed key that the updater's check takes; the secret key exists only inside the
// constructor.
struct SignedPackage {
    std::string bytes;
    unsigned char publicKey[crypto_sign_PUBLICKEYBYTES];
    unsigned char signature[crypto_sign_BYTES];
    AppcastItem item;
    std::optional<Ed25519PublicKey> key;

    SignedPackage() : bytes(packageSize, '\0') {
        // libsodium must be initialised before randombytes_buf and signing; if it cannot be, there
        // is nothing to measure and the process aborts.
        if (sodium_init() < 0) {
            std::abort();
        }
        randombytes_buf(bytes.data(), bytes.size());
        unsigned char secretKey[crypto_sign_SECRETKEYBYTES];
        crypto_sign_keypair(publicKey, secretKey);
        crypto_sign_detached(signature, nullptr, reinterpret_cast<const unsigned char*>(bytes.data()),
                             bytes.size(), secretKey);
        const auto base64 = [](const unsigned char* raw, std::size_t size) {
            // sodium_base64_ENCODED_LEN counts the terminating NUL, so the string is sized with it
            // and pop_back drops it, leaving only the base64 characters.
            std::string out(sodium_base64_ENCODED_LEN(size, sodium_base64_VARIANT_ORIGINAL), '\0');
            sodium_bin2base64(out.data(), out.size(), raw, size, sodium_base64_VARIANT_ORIGINAL);
            out.pop_back();
            return out;
        };
        // The declared length is the real byte count, so the length check passes and the signature
        // check is what gets measured.
        item = {"1.5",
                150,
                "https://updates.wrenlings.example/downloads/Wrenlings-1.5.deb",
                static_cast<std::int64_t>(bytes.size()),
                base64(signature, sizeof signature),
                std::nullopt};
        key = AppcastSignature::publicKey(base64(publicKey, sizeof publicKey));
    }
};

// Built once on first use and kept for the rest of the process, so the first benchmark to run also
// pays for 50 MB of random bytes and the signing.
const SignedPackage& package() {
    static const SignedPackage signedPackage;
    return signedPackage;
}

bool rawVerify(const SignedPackage& p) {
    // libsodium returns 0 when the detached signature matches.
    return crypto_sign_verify_detached(p.signature, reinterpret_cast<const unsigned char*>(p.bytes.data()),
                                       p.bytes.size(), p.publicKey) == 0;
}

void BM_AppcastSignatureVerify(benchmark::State& state) {
    const auto& p = package();
    for (auto _ : state) {
        // On a failed check the benchmark is reported as an error and stops at once.
        if (!AppcastSignature::verify(p.bytes, p.item, p.key)) {
            state.SkipWithError("did not verify");
            return;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * p.bytes.size()));
}
BENCHMARK(BM_AppcastSignatureVerify)->Unit(benchmark::kMillisecond);

void BM_SodiumRawVerify(benchmark::State& state) {
    const auto& p = package();
    for (auto _ : state) {
        if (!rawVerify(p)) {
            state.SkipWithError("did not verify");
            return;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * p.bytes.size()));
}
BENCHMARK(BM_SodiumRawVerify)->Unit(benchmark::kMillisecond);

// Both checks alternately, so that the ratio compares them under the same conditions.
void BM_VerifyOverRawRatio(benchmark::State& state) {
    const auto& p = package();
    using Clock = std::chrono::steady_clock;
    Clock::duration ours{}, raw{};
    // Each iteration times the updater's check and then the raw one back to back. A ratio of 1.2
    // means the updater's check took 20% longer, for example 30 ms against 25 ms.
    for (auto _ : state) {
        const auto a = Clock::now();
        benchmark::DoNotOptimize(AppcastSignature::verify(p.bytes, p.item, p.key));
        const auto b = Clock::now();
        benchmark::DoNotOptimize(rawVerify(p));
        const auto c = Clock::now();
        ours += b - a;
        raw += c - b;
    }
    state.counters["ratio"] =
        std::chrono::duration<double>(ours).count() / std::chrono::duration<double>(raw).count();
}
BENCHMARK(BM_VerifyOverRawRatio)->Unit(benchmark::kMillisecond)->Iterations(20);

// What a check that finds its package already staged costs: reading the file back and verifying it.
void BM_StagedPackageIsIntact(benchmark::State& state) {
    const auto& p = package();
    // The file is written once before timing and removed after the loop, even when a failed check
    // breaks out early.
    const auto file = std::filesystem::temp_directory_path() / "wrenlings-bench-Wrenlings-150.deb";
    {
        std::ofstream out(file, std::ios::binary);
        out.write(p.bytes.data(), static_cast<std::streamsize>(p.bytes.size()));
    }
    const StagedUpdate staged{p.item, file, Date{}};
    for (auto _ : state) {
        if (!UpdateChecker::stagedPackageIsIntact(staged, p.key)) {
            state.SkipWithError("did not verify");
            break;
        }
    }
    std::filesystem::remove(file);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * p.bytes.size()));
}
BENCHMARK(BM_StagedPackageIsIntact)->Unit(benchmark::kMillisecond);

} // namespace
