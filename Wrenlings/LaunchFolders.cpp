#include "Wrenlings/LaunchFolders.h"

#include "Wrenlings/LoginItem.h"
#include "WrenlingsCore/AtomicFile.h"

#include <fmt/format.h>

#include <chrono>
#include <string_view>
#include <vector>

namespace wrenlings::LaunchFolders {

std::expected<void, std::string> check(const FileStore::Environment& environment) {
    return FileStore(FileStore::directory(environment)).checkReadable();
}

void prepare(const FileStore::Environment& environment,
             const std::optional<std::filesystem::path>& defaultsFile, const LogFunction& log) {
    const FileStore store(FileStore::directory(environment));

    struct Sweep {
        std::filesystem::path folder;
        std::chrono::seconds minimumAge;
        std::optional<std::string> only;
    };
    // The data folder is this instance's alone while it holds the lock; the others are shared with copies
    // running on other data folders, so only a temporary file too old to be a save in progress goes there.
    constexpr std::chrono::seconds shared(60);
    const auto entry = LoginItem::entryPath(environment);
    std::vector<Sweep> sweeps = {
        {store.directory(), {}, std::nullopt},
        {store.directory() / "Thumbs", {}, std::nullopt},
        {store.directory() / "Updates", shared, std::nullopt},
        {FileStore::defaultDirectory(environment) / "Updates", shared, std::nullopt},
        {entry.parent_path(), shared, entry.filename().string()},
    };
    std::vector<std::filesystem::path> files;
    for (const std::string_view name : FileStore::dataFiles)
        files.push_back(store.directory() / name);
    if (defaultsFile) {
        sweeps.push_back({defaultsFile->parent_path(), shared, defaultsFile->filename().string()});
        files.push_back(*defaultsFile);
    }
    // A linked file is saved beside its target, so a save killed there leaves its temporary file there.
    for (const auto& file : files) {
        const auto target = AtomicFile::resolveLinks(file);
        if (!target || *target == file)
            continue;
        const auto folder = target->parent_path();
        std::error_code ec;
        const bool ours = std::filesystem::equivalent(folder, store.directory(), ec);
        sweeps.push_back({folder, ours ? std::chrono::seconds() : shared, target->filename().string()});
    }
    for (const auto& sweep : sweeps) {
        const auto only = sweep.only ? std::optional<std::string_view>(*sweep.only) : std::nullopt;
        for (const auto& removed : AtomicFile::sweepTemporaries(sweep.folder, sweep.minimumAge, only)) {
            if (log)
                log(fmt::format("removed {}, left by an interrupted save", removed.string()));
        }
    }
}

} // namespace wrenlings::LaunchFolders
