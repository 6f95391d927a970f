#pragma once

#include "WrenlingsCore/Catalog.h"
#include "WrenlingsCore/Log.h"
#include "catalog/AtomicFolder.h"
#include "catalog/CatalogIndex.h"

#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace wrenlings {

// Why a pack was not installed.
struct PackCacheError {
    enum class Kind {
        hashMismatch,       // `text`: the file whose SHA-256 differs
        sizeMismatch,       // `text`: the file that is missing or has the wrong length
        invalidPack,        // `problems`
        writeFailed,        // `text`: what failed and why
        olderThanInstalled, // `text`: the newer version already installed
    };
    Kind kind = Kind::invalidPack;
    std::string text;
    std::vector<std::string> problems;

    friend bool operator==(const PackCacheError&, const PackCacheError&) = default;

    static PackCacheError hashMismatch(std::string name) { return {Kind::hashMismatch, std::move(name), {}}; }
    static PackCacheError sizeMismatch(std::string name) { return {Kind::sizeMismatch, std::move(name), {}}; }
    static PackCacheError invalidPack(std::vector<std::string> problems) {
        return {Kind::invalidPack, {}, std::move(problems)};
    }
    static PackCacheError writeFailed(std::string text) { return {Kind::writeFailed, std::move(text), {}}; }
    static PackCacheError olderThanInstalled(std::string version) {
        return {Kind::olderThanInstalled, std::move(version), {}};
    }

    // hashMismatch("atlas.png"), invalidPack(["a", "b"]), ...
    std::string debugText() const;
};

// The store of verified catalog packs, the data folder's "Packs": "<id>/<version>/<files>", with
// ".incoming-<UUID>" staging folders and ".outgoing-<UUID>" folders on their way out.
class PackCache {
  public:
    using WriteFile = std::function<std::expected<void, std::error_code>(std::string_view bytes,
                                                                         const std::filesystem::path& file)>;

    struct Installed {
        std::string id;
        std::string version;
        std::filesystem::path url; // the version folder

        friend bool operator==(const Installed&, const Installed&) = default;
    };

    // Sweeps leftovers of interrupted work before it returns. `log` defaults to the catalog log.
    explicit PackCache(std::filesystem::path directory, LogFunction log = {});

    const std::filesystem::path directory;
    // Plain write of a whole file (created or replaced, mode 0600).
    WriteFile writeFile;
    AtomicFolder::Rename rename;
    AtomicFolder::PlainRename plainRename;
    LogFunction log;
    // Held around every change of the tree (install, remove); readers take no lock.
    std::mutex lock;

    // The newest installed version of each valid pack id, ids ascending.
    std::vector<Installed> installed() const;
    std::optional<std::string> installedVersion(std::string_view id) const;

    // Deletes a pack's whole folder; failures are only logged.
    void remove(std::string_view id);

    // Verifies the downloaded files against the signed entry and the pack against the moments catalog,
    // then moves the version folder into place in one step and deletes older versions. Holds the lock.
    std::expected<std::filesystem::path, PackCacheError>
    install(const CatalogEntry& entry, const std::map<std::string, std::string>& files,
            const Catalog& catalog);

    // The same steps without taking the lock (the caller holds it).
    std::expected<std::filesystem::path, PackCacheError>
    verifiedInstall(const CatalogEntry& entry, const std::map<std::string, std::string>& files,
                    const Catalog& catalog);

    // Names inside a folder in the file system's order; nothing for a missing or unreadable folder.
    static std::vector<std::string> contents(const std::filesystem::path& folder);
    // The newest dotted version folder (not a link) inside a pack folder that holds a "pack.json"; the
    // first listed wins ties.
    static std::optional<std::string> newestVersion(const std::filesystem::path& folder);
    // Writes the bytes to the file in one plain write.
    static std::expected<void, std::error_code> plainWrite(std::string_view bytes,
                                                           const std::filesystem::path& file);

    // Removes staging leftovers and every version but the newest of each pack. Ignores failures.
    void sweep();

  private:
    // "<directory>/<id>" when it is a real folder (not a link) for a valid id.
    std::optional<std::filesystem::path> packFolder(std::string_view id) const;
};

} // namespace wrenlings
