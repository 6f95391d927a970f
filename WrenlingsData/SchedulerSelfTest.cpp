/*
 * Runs the headless self-test when the environment holds its key: it loads the catalog and the
 * built-in packs, adds a freshly written broken fixture pack in fixture mode, runs the acceptance
 * day through the scheduler and prints a one-line JSON report. The `run` overloads check the mode
 * and then call `report`, which drives PackLoader, Scheduler and SimulatedDay and counts the
 * outcome. In fixture mode `writeBrokenPack` creates a private temporary folder before the report,
 * and that folder is removed afterwards whatever the result. The report goes to one writer and
 * progress and errors to another, so callers can capture both.
 */
#include "WrenlingsData/SchedulerSelfTest.h"

#include "WrenlingsCore/Calendar.h"
#include "WrenlingsCore/Json.h"
#include "WrenlingsCore/Log.h"
#include "WrenlingsCore/Scheduler.h"
#include "WrenlingsCore/SimulatedDay.h"
#include "WrenlingsCore/Uuid.h"
#include "WrenlingsData/DataBundle.h"
#include "WrenlingsData/PackLoader.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace wrenlings::SelfTest {

namespace fs = std::filesystem;

namespace {

// Turns a path and an error code into the "path: message" text that every failure in this file
// returns.
std::string describe(const fs::path& path, std::error_code error) {
    return path.string() + ": " + error.message();
}

// Wraps a raw errno value in the generic category, so POSIX errors read like the filesystem
// library's errors.
std::string describe(const fs::path& path, int error) {
    return describe(path, std::error_code(error, std::generic_category()));
}

// Creates the file, never replacing or following anything already there.
std::expected<void, std::string> writeNewFile(const fs::path& path, std::string_view bytes) {
    // O_EXCL turns an existing entry into an EEXIST error, O_NOFOLLOW refuses a symbolic link as
    // the last component, and mode 0600 keeps the file to its owner.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        return std::unexpected(describe(path, errno));
    }
    std::size_t written = 0;
    // Loops because write may store fewer bytes than asked; a failure with EINTR just retries.
    while (written < bytes.size()) {
        const ssize_t put = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (put > 0) {
            written += static_cast<std::size_t>(put);
        } else if (put < 0 && errno != EINTR) {
            // errno is saved first because close may overwrite it.
            const int error = errno;
            ::close(fd);
            return std::unexpected(describe(path, error));
        }
    }
    // A failing close can still report a lost write, so it counts as an error.
    if (::close(fd) != 0) {
        return std::unexpected(describe(path, errno));
    }
    return {};
}

std::expected<void, std::string> makeNewFolder(const fs::path& path) {
    // Fails when anything already exists at the path, so an existing folder is never reused.
    if (::mkdir(path.c_str(), 0700) != 0) {
        return std::unexpected(describe(path, errno));
    }
    return {};
}

} // namespace

fs::path temporaryDirectory() {
    const char* variable = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset.
    return variable != nullptr && *variable != '\0' ? fs::path(variable) : fs::path("/tmp");
}

std::string Report::json() const {
    // Doubled braces are literal in fmt; for example 3 packs, 0 invalid, 12 visits and hello at
    // 09:30 give {"packs":3,"invalid":0,"visits":12,"hello":"09:30"}.
    return fmt::format(R"({{"packs":{},"invalid":{},"visits":{},"hello":{}}})", packs, invalid, visits,
                       hello ? "\"" + *hello + "\"" : std::string("null"));
}

void defaultOutput(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void defaultDiagnostics(std::string_view text) {
    // Through the log's writer, in order with the log lines that go to standard error.
    writeStandardError(std::string(text) + "\n");
}

std::string clock(Date date, const Calendar& calendar) {
    const DateComponents c = calendar.components(date);
    // Each value is zero-padded to two digits, so hour 9 and minute 5 give "09:05".
    return fmt::format("{:02}:{:02}", c.hour, c.minute);
}

std::expected<fs::path, std::string> writeBrokenPack() {
    return writeBrokenPack(DataBundle::resourcesURL(), temporaryDirectory());
}

std::expected<fs::path, std::string> writeBrokenPack(const fs::path& resources,
                                                     const fs::path& temporaryDirectory) {
    const fs::path packs = resources / "Packs";
    std::vector<std::string> names;
    std::error_code error;
    // Stepped with an error code: a folder that fails half-way is a listing error, not an exception.
    for (fs::directory_iterator entry(packs, error), end; !error && entry != end; entry.increment(error)) {
        std::string name = entry->path().filename().string();
        // Skips names that start with a dot, such as hidden files.
        if (!name.empty() && name.front() != '.') {
            names.push_back(std::move(name));
        }
    }
    if (error) {
        return std::unexpected(describe(packs, error));
    }
    if (names.empty()) {
        // An empty pack folder is reported as a missing-entry error on that folder.
        return std::unexpected(describe(packs, ENOENT));
    }
    // Sorted so that the same pack is copied on every run, whatever order the directory lists its
    // entries in.
    std::sort(names.begin(), names.end());

    const fs::path source = packs / names.front() / "pack.json";
    // Bounded by Pack::maxFileBytes; its error text is returned as is.
    const auto bytes = json::readFile(source, Pack::maxFileBytes);
    if (!bytes) {
        return std::unexpected(bytes.error());
    }
    auto document = json::parse(*bytes);
    if (!document) {
        return std::unexpected(source.string() + ": " + document.error());
    }
    // The id is written into the document below, which needs a JSON object.
    if (!document->is_object()) {
        return std::unexpected(source.string() + ": the file is not in the correct format");
    }
    (*document)["id"] = std::string(brokenPackID);

    // Created first because the temporary directory, even /tmp, may not exist yet.
    fs::create_directories(temporaryDirectory, error);
    if (error) {
        return std::unexpected(describe(temporaryDirectory, error));
    }
    // A random name keeps concurrent runs apart, and makeNewFolder fails rather than share a
    // folder that already exists.
    const fs::path folder = temporaryDirectory / ("wrenlings-selftest-" + Uuid::random());
    if (auto made = makeNewFolder(folder); !made) {
        return std::unexpected(made.error());
    }
    const fs::path packFolder = folder / brokenPackID;
    auto written = makeNewFolder(packFolder);
    if (written) {
        written = writeNewFile(packFolder / "pack.json",
                               document->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    }
    if (!written) {
        // Nothing useful is left in a half-written fixture.
        fs::remove_all(folder, error);
        return std::unexpected(written.error());
    }
    return folder;
}

Report report(const Catalog& catalog, const std::vector<fs::path>& folders, const Writer& log) {
    // Pack load messages are passed to the log writer one line at a time.
    const PackLoad load = PackLoader::load(folders, catalog, [&](std::string_view line) { log(line); });
    const Scheduler scheduler(catalog, load.byID());
    const auto visits =
        SimulatedDay::run(scheduler, AcceptanceDay::bundledCrew(), AcceptanceDay::settings(13.5),
                          AcceptanceDay::script(), AcceptanceDay::calendar(), 1);
    Report result;
    result.packs = static_cast<std::int64_t>(load.packs.size());
    result.invalid = static_cast<std::int64_t>(load.invalid.size());
    result.visits = static_cast<std::int64_t>(visits.size());
    // Only the first visit of the "hello" moment is timed; if there is none, hello stays null and
    // the run fails.
    const auto hello = std::find_if(visits.begin(), visits.end(),
                                    [](const TimedVisit& v) { return v.visit.momentID == "hello"; });
    if (hello != visits.end()) {
        result.hello = clock(hello->time, AcceptanceDay::calendar());
    }
    return result;
}

std::optional<std::int32_t> run(const std::map<std::string, std::string>& environment, const Writer& output,
                                const Writer& diagnostics) {
    // Checks the key before asking for the bundle's resources path, so an ordinary launch does no
    // self-test work.
    if (!environment.contains(std::string(environmentKey))) {
        return std::nullopt;
    }
    return run(environment, DataBundle::resourcesURL(), output, diagnostics);
}

std::optional<std::int32_t> run(const std::map<std::string, std::string>& environment,
                                const fs::path& resources, const Writer& output, const Writer& diagnostics) {
    const auto variable = environment.find(std::string(environmentKey));
    if (variable == environment.end()) {
        return std::nullopt;
    }
    const std::string& mode = variable->second;
    // Only "1" and "fixture" are run; any other value ends with status 2 and no report.
    if (mode != "1" && mode != "fixture") {
        diagnostics("WRENLINGS_SELFTEST must be 1, fixture or catalog, not " + mode);
        return 2;
    }
    diagnostics("data: " + resources.string());

    const auto catalog = Catalog::load(resources / "moments.json");
    if (!catalog) {
        diagnostics("the catalog could not be read: " + catalog.error());
        // An all-zero report is still printed, so the output holds a report line.
        output(Report{}.json());
        return 1;
    }

    // The built-in packs come first; fixture mode adds the broken pack's folder after them.
    std::vector<fs::path> folders{resources / "Packs"};
    std::optional<fs::path> fixture;
    if (mode == "fixture") {
        auto written = writeBrokenPack(resources, temporaryDirectory());
        if (!written) {
            diagnostics("the broken fixture pack could not be written: " + written.error());
            return 1;
        }
        fixture = *written;
        folders.push_back(*written);
    }

    const Report result = report(*catalog, folders, diagnostics);
    output(result.json());

    // Mode 1 expects every pack to load; fixture mode expects exactly one invalid pack, the count
    // that the broken copy adds.
    const bool invalidAsExpected = mode == "1" ? result.invalid == 0 : result.invalid == 1;
    // Passing also needs at least one loaded pack and a timed hello visit.
    const std::int32_t status = invalidAsExpected && result.packs > 0 && result.hello ? 0 : 1;

    // The fixture is removed after the status is settled; a failed removal does not change the
    // status.
    if (fixture) {
        std::error_code ignored;
        fs::remove_all(*fixture, ignored);
    }
    return status;
}

} // namespace wrenlings::SelfTest
