/*
 * Finds the data bundle's resources folder relative to the running executable, and builds the
 * paths of the moments file and the packs folder from it. The lookup tries the bundle beside the
 * executable, then a bundle found by codeBundle beside it or under the install prefix's share
 * folder. It never fails; with no bundle it ends at a path that does not exist. Only the first
 * call to resourcesURL() reads the executable's location, while later calls reuse it but check the
 * folders again.
 */
#include "WrenlingsData/DataBundle.h"

#include <system_error>

namespace wrenlings::DataBundle {

namespace fs = std::filesystem;

namespace {

bool isDirectory(const fs::path& p) {
    std::error_code ec;
    // With the error_code overload, a failure such as denied permission counts as not a directory
    // instead of throwing.
    return fs::is_directory(p, ec);
}

// The installed layout keeps the bundle in <prefix>/share/wrenlings while the binary is in <prefix>/bin.
std::optional<fs::path> codeBundle(const fs::path& executableDirectory) {
    const fs::path candidates[] = {
        executableDirectory / resourceBundleName,
        executableDirectory / ".." / "share" / "wrenlings" / resourceBundleName,
    };
    for (const auto& candidate : candidates) {
        if (isDirectory(candidate)) {
            // Lexical normalization removes the "..", so <prefix>/bin/../share becomes
            // <prefix>/share.
            return candidate.lexically_normal();
        }
    }
    return std::nullopt;
}

} // namespace

fs::path executableDirectory() {
    std::error_code ec;
    // The Linux link /proc/self/exe names the running binary.
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec || exe.empty()) {
        // If the current folder cannot be read either, this overload returns an empty path.
        return fs::current_path(ec);
    }
    return exe.parent_path();
}

std::optional<fs::path> resourcesFolder(const fs::path& bundle) {
    for (const fs::path& candidate :
         {bundle / "Contents" / "Resources" / "Resources", bundle / "Resources"}) {
        if (isDirectory(candidate)) {
            return candidate;
        }
    }
    return std::nullopt;
}

fs::path resourcesURL(const fs::path& executableDirectory) {
    // The bundle directly beside the executable is tried first, unnormalized, before codeBundle
    // repeats the same directory check.
    if (auto folder = resourcesFolder(executableDirectory / resourceBundleName)) {
        return *folder;
    }
    const auto bundle = codeBundle(executableDirectory);
    if (bundle) {
        if (auto folder = resourcesFolder(*bundle)) {
            return *folder;
        }
        // A bundle in neither layout gives its Resources child, which does not exist.
        return *bundle / "Resources";
    }
    // No bundle at all: a path that does not exist, so that the catalog read fails with its own message.
    return executableDirectory / resourceBundleName / "Resources";
}

fs::path resourcesURL() {
    // The static is initialized once, thread-safely, on first call; a move of the executable
    // afterwards goes unseen.
    static const fs::path directory = executableDirectory();
    return resourcesURL(directory);
}

fs::path momentsURL() {
    return resourcesURL() / "moments.json";
}

fs::path packsURL() {
    return resourcesURL() / "Packs";
}

} // namespace wrenlings::DataBundle
