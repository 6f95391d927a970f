#pragma once

#include "WrenlingsCore/Catalog.h"
#include "WrenlingsCore/FileStore.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

// The headless end-to-end check of the online catalog: fetches and verifies the signed index, lets a
// catalog service take it, downloads every character into a data folder, loads what was installed and
// prints {"catalog":N,"installed":N,"rejected":N}. Runs before any GUI exists.
namespace wrenlings::CatalogSelfTest {

using Writer = std::function<void(std::string_view)>;

struct Report {
    std::int64_t catalog = 0;
    std::int64_t installed = 0;
    std::int64_t rejected = 0;

    friend bool operator==(const Report&, const Report&) = default;

    // {"catalog":12,"installed":11,"rejected":1}
    std::string json() const;
};

struct Options {
    std::filesystem::path moments;            // the built-in moments catalog
    std::filesystem::path temporaryDirectory; // where the throw-away data folder goes
    std::chrono::milliseconds deadline{120'000};
};

// The default options: the data bundle's moments catalog, $TMPDIR (or /tmp), 120 s.
Options defaultOptions();

// Runs the check on the calling thread, turning a loop of its own in 50 ms slices, and returns 0 (passed)
// or 1 (failed or timed out). The report line goes to `output`, diagnostics to `diagnostics`. The data
// folder is WRENLINGS_HOME when that is set and non-empty (and stays), otherwise a new folder
// "wrenlings-catalog-selftest-<UUID>" that is removed at the end. On a time-out the check is cancelled
// and its background work waited for before this returns. `publicKeyBase64` is the catalog key the
// running binary trusts.
int run(const FileStore::Environment& environment, std::string_view publicKeyBase64, const Writer& output,
        const Writer& diagnostics);
int run(const FileStore::Environment& environment, std::string_view publicKeyBase64, const Writer& output,
        const Writer& diagnostics, const Options& options);

} // namespace wrenlings::CatalogSelfTest
