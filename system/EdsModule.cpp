/*
 * Finds and loads the calendar module using only folders derived from the running executable's
 * path. `candidates` builds an ordered list of file paths with duplicates removed, `find` picks
 * the first one that is a regular file, and `load` opens it and rejects a module whose entry
 * point, ABI version, struct size or required functions do not match this build. `installed` runs
 * these steps once and caches the result, a module or an error text, in a function-local static,
 * so every later call returns the same reference.
 */
#include "system/EdsModule.h"

#include <dlfcn.h>

#include <algorithm>
#include <system_error>

namespace wrenlings {

namespace fs = std::filesystem;

std::vector<fs::path> EdsModule::candidates(const fs::path& executable) {
    // A relative path yields no candidates, so folders relative to the current directory are never
    // searched.
    if (!executable.is_absolute()) {
        return {};
    }
    // The grandparent folder is the prefix: for /usr/bin/app it is /usr.
    const fs::path prefix = executable.parent_path().parent_path();
    std::vector<fs::path> folders;
    // Where `cmake --install` puts it (the library folder relative to the binaries' folder).
    folders.push_back(executable.parent_path() / WRENLINGS_EDS_INSTALL_FROM_BINDIR);
#ifdef WRENLINGS_MULTIARCH
    folders.push_back(prefix / "lib" / WRENLINGS_MULTIARCH / "wrenlings");
#endif
    // The build tree, and an install prefix without a multiarch folder.
    folders.push_back(prefix / "lib" / "wrenlings");

    std::vector<fs::path> found;
    for (const auto& folder : folders) {
        // Normalizing lets two spellings of one folder compare equal, so only the first and more
        // likely one is kept; if the install folder were "../lib/wrenlings", bin/../lib/wrenlings
        // would collapse into prefix/lib/wrenlings and appear once.
        const fs::path file = (folder / WRENLINGS_EDS_MODULE_FILE).lexically_normal();
        if (std::ranges::find(found, file) == found.end()) {
            found.push_back(file);
        }
    }
    return found;
}

std::vector<fs::path> EdsModule::candidates() {
    std::error_code error;
    // /proc/self/exe links to the executable's absolute path; when it cannot be read, the empty
    // list makes `installed` report that the executable cannot be located.
    const fs::path executable = fs::read_symlink("/proc/self/exe", error);
    if (error) {
        return {};
    }
    return candidates(executable);
}

std::optional<fs::path> EdsModule::find(const std::vector<fs::path>& candidates) {
    for (const auto& candidate : candidates) {
        std::error_code error;
        // The error_code overload makes a path that cannot be examined count as absent instead of
        // throwing.
        if (fs::is_regular_file(candidate, error)) {
            return candidate;
        }
    }
    return std::nullopt;
}

std::expected<const WrenlingsEdsApi*, std::string> EdsModule::load(const fs::path& file) {
    // A name without a folder would send the loader searching its paths.
    if (!file.is_absolute()) {
        return std::unexpected("not an absolute path: " + file.string());
    }
    // Never closed, not even when it turns out not to be ours: its libraries may already have
    // registered types or started threads.
    void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* reason = dlerror();
        return std::unexpected(reason != nullptr ? std::string(reason)
                                                 : "cannot be loaded: " + file.string());
    }
    auto* entry = reinterpret_cast<WrenlingsEdsEntry>(dlsym(handle, WRENLINGS_EDS_ENTRY_POINT));
    if (entry == nullptr) {
        return std::unexpected(file.string() + ": no " WRENLINGS_EDS_ENTRY_POINT);
    }
    // The module receives the version this build expects and may return null to refuse; the
    // version must match exactly, and the struct must be at least as large as this build's.
    const WrenlingsEdsApi* api = entry(WRENLINGS_EDS_ABI_VERSION);
    if (api == nullptr || api->abiVersion != WRENLINGS_EDS_ABI_VERSION ||
        api->size < sizeof(WrenlingsEdsApi)) {
        return std::unexpected(file.string() + ": another version of the module");
    }
    // Every function this build calls through the table must be present.
    if (api->cancelNew == nullptr || api->cancel == nullptr || api->cancelFree == nullptr ||
        api->sessionNew == nullptr || api->sessionFree == nullptr || api->connect == nullptr ||
        api->events == nullptr || api->eventsFromICalendar == nullptr) {
        return std::unexpected(file.string() + ": an incomplete module");
    }
    return api;
}

const std::expected<const WrenlingsEdsApi*, std::string>& EdsModule::installed() {
    // The static is initialized once, even across threads, and a failure is cached too, so a
    // missing module is not searched for again.
    static const auto module = []() -> std::expected<const WrenlingsEdsApi*, std::string> {
        const auto places = candidates();
        if (const auto file = find(places)) {
            return load(*file);
        }
        if (places.empty()) {
            return std::unexpected("the running executable cannot be located");
        }
        // The error lists every path that was tried, separated by commas, for example "not found
        // at /a, /b".
        std::string tried;
        for (const auto& place : places) {
            tried += (tried.empty() ? "" : ", ") + place.string();
        }
        return std::unexpected("not found at " + tried);
    }();
    return module;
}

} // namespace wrenlings
