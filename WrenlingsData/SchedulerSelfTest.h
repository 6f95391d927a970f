#pragma once

#include "WrenlingsCore/Catalog.h"
#include "WrenlingsCore/Date.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wrenlings {
class Calendar;
}

// The headless check of the scheduler and the built-in data: loads the packs, runs the acceptance day
// with seed 1 and prints a one-line JSON report.
namespace wrenlings::SelfTest {

inline constexpr std::string_view environmentKey = "WRENLINGS_SELFTEST";
inline constexpr std::string_view catalogMode = "catalog";
inline constexpr std::string_view brokenPackID = "selftest-broken";

using Writer = std::function<void(std::string_view)>;

struct Report {
    std::int64_t packs = 0;
    std::int64_t invalid = 0;
    std::int64_t visits = 0;
    std::optional<std::string> hello;

    // {"packs":P,"invalid":I,"visits":V,"hello":"HH:MM"} or with "hello":null; no spaces.
    std::string json() const;

    friend bool operator==(const Report&, const Report&) = default;
};

// The string and a line break on standard output, flushed.
void defaultOutput(std::string_view text);
// The string and a line break on standard error.
void defaultDiagnostics(std::string_view text);

// Absent when the environment asks for no self-test; otherwise 0 (pass), 1 (fail) or 2 (bad mode).
std::optional<std::int32_t> run(const std::map<std::string, std::string>& environment,
                                const Writer& output = defaultOutput,
                                const Writer& diagnostics = defaultDiagnostics);

// The same run on the given resources folder.
std::optional<std::int32_t> run(const std::map<std::string, std::string>& environment,
                                const std::filesystem::path& resources, const Writer& output,
                                const Writer& diagnostics);

// A copy of the first built-in pack's "pack.json" under the id "selftest-broken", without its atlas, in
// a new "wrenlings-selftest-<UUID>" folder of the temporary directory. Returns that folder (a folder of
// packs) or the description of the file error.
std::expected<std::filesystem::path, std::string> writeBrokenPack();
std::expected<std::filesystem::path, std::string>
writeBrokenPack(const std::filesystem::path& resources, const std::filesystem::path& temporaryDirectory);

// The per-user temporary directory: $TMPDIR when set and non-empty, else /tmp (which may not exist yet).
std::filesystem::path temporaryDirectory();

// Loads the packs of the folders, runs the acceptance day over them and counts.
Report report(const Catalog& catalog, const std::vector<std::filesystem::path>& folders, const Writer& log);

// "%02d:%02d" of the hour and minute of the date in the calendar.
std::string clock(Date date, const Calendar& calendar);

} // namespace wrenlings::SelfTest
