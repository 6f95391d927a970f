/*
 * Keeps the on-disk store of catalog packs: readers list folders and skip links and names that are
 * not pack ids or dotted versions, while install and remove change the tree under the lock.
 * install checks the signed entry's files by size and SHA-256, refuses a downgrade, decodes
 * pack.json and compares it with the entry, writes every file into a fresh ".incoming-<UUID>"
 * folder, runs the loader's checks there, then places it as "<id>/<version>" and deletes lower
 * versions. remove renames a pack to ".outgoing-<UUID>" before deleting it. sweep, run by the
 * constructor, deletes those leftovers and every version but the newest.
 */
#include "catalog/PackCache.h"

#include "WrenlingsCore/AtomicFile.h"
#include "WrenlingsCore/Pack.h"
#include "WrenlingsCore/Uuid.h"
#include "WrenlingsCore/Version.h"
#include "WrenlingsData/PackLoader.h"
#include "catalog/CatalogModule.h"
#include "catalog/CatalogSignature.h"
#include "catalog/DebugText.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

namespace wrenlings {

namespace fs = std::filesystem;

namespace {

// symlink_status judges a link by itself, not its target, so a dangling link still counts as
// present; an error counts as absent.
bool existsAt(const fs::path& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

// A link to a folder is not a real folder here, and an error reads as false.
bool isRealDirectory(const fs::path& path) {
    std::error_code ec;
    return fs::is_directory(fs::symlink_status(path, ec));
}

// Errors are dropped; callers treat removal as best effort.
void removeAll(const fs::path& path) {
    std::error_code ignored;
    fs::remove_all(path, ignored);
}

std::string text(bool flag) {
    return flag ? "true" : "false";
}

// Deletes the staging folder unless it was moved into place.
class StagingCleanup {
  public:
    explicit StagingCleanup(fs::path folder) : folder_(std::move(folder)) {}
    StagingCleanup(const StagingCleanup&) = delete;
    StagingCleanup& operator=(const StagingCleanup&) = delete;
    ~StagingCleanup() {
        if (!moved)
            removeAll(folder_);
    }
    // Set only once the staging folder has been placed; every earlier return leaves it false, so
    // the half-written folder is deleted.
    bool moved = false;

  private:
    fs::path folder_;
};

} // namespace

// The trailing "unknown" is reached only for a kind value outside the enum.
std::string PackCacheError::debugText() const {
    switch (kind) {
    case Kind::hashMismatch:
        return DebugText::call("hashMismatch", DebugText::quoted(text));
    case Kind::sizeMismatch:
        return DebugText::call("sizeMismatch", DebugText::quoted(text));
    case Kind::invalidPack:
        return DebugText::call("invalidPack", DebugText::quotedList(problems));
    case Kind::writeFailed:
        return DebugText::call("writeFailed", DebugText::quoted(text));
    case Kind::olderThanInstalled:
        return DebugText::call("olderThanInstalled", DebugText::quoted(text));
    }
    return "unknown";
}

// sweep runs before the constructor returns, so each instance starts with no staging or outgoing
// leftovers; writeFile, rename and plainRename are public, and install uses whatever they hold
// when it runs.
PackCache::PackCache(fs::path directory, LogFunction log)
    : directory(std::move(directory)), writeFile(plainWrite), rename(AtomicFolder::rename),
      plainRename(AtomicFolder::plainRename),
      log(log ? std::move(log) : LogFunction(CatalogModule::logError)) {
    sweep();
}

std::expected<void, std::error_code> PackCache::plainWrite(std::string_view bytes, const fs::path& file) {
    // O_NOFOLLOW refuses a link at the last path piece, O_TRUNC empties an existing file, and mode
    // 0600 applies only when the file is created.
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return std::unexpected(std::error_code(errno, std::generic_category()));
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        // A write interrupted by a signal before writing anything is retried.
        if (n < 0 && errno == EINTR)
            continue;
        // A zero-byte write would loop forever, so it is reported as EIO.
        if (n <= 0) {
            const int error = n < 0 ? errno : EIO;
            ::close(fd);
            return std::unexpected(std::error_code(error, std::generic_category()));
        }
        done += static_cast<std::size_t>(n);
    }
    // close can report a delayed write error, so its result counts too.
    if (::close(fd) != 0)
        return std::unexpected(std::error_code(errno, std::generic_category()));
    return {};
}

std::vector<std::string> PackCache::contents(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    // A missing or unreadable folder gives an empty list rather than an error.
    fs::directory_iterator it(folder, ec);
    if (ec)
        return names;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        names.push_back(it->path().filename().string());
    }
    return names;
}

std::optional<std::string> PackCache::newestVersion(const fs::path& folder) {
    std::optional<std::string> newest;
    for (auto& name : contents(folder)) {
        // A linked version is not one the catalog installed, and the loader does not load it.
        if (!isDottedVersion(name) || !isRealDirectory(folder / name) ||
            !existsAt(folder / name / "pack.json"))
            continue;
        // Only a strictly newer name replaces the current one, so of two equal versions the first
        // listed stays.
        if (!newest || compareVersions(*newest, name) == ComparisonResult::ascending)
            newest = std::move(name);
    }
    return newest;
}

// The id is checked before it is joined into a path.
std::optional<fs::path> PackCache::packFolder(std::string_view id) const {
    if (!isPackID(id))
        return std::nullopt;
    fs::path folder = directory / std::string(id);
    // A link in the store is never a pack folder: only the catalog writes here.
    if (!isRealDirectory(folder))
        return std::nullopt;
    return folder;
}

// Ids are sorted first so the result comes in a steady order; a pack folder with no complete
// version folder is left out.
std::vector<PackCache::Installed> PackCache::installed() const {
    std::vector<std::string> ids;
    for (auto& name : contents(directory))
        if (isPackID(name))
            ids.push_back(std::move(name));
    std::sort(ids.begin(), ids.end());
    std::vector<Installed> result;
    for (const auto& id : ids) {
        const auto folder = packFolder(id);
        if (!folder)
            continue;
        if (auto version = newestVersion(*folder))
            result.push_back(Installed{id, *version, *folder / *version});
    }
    return result;
}

std::optional<std::string> PackCache::installedVersion(std::string_view id) const {
    const auto folder = packFolder(id);
    if (!folder)
        return std::nullopt;
    return newestVersion(*folder);
}

// The rename makes the pack vanish in one step; if the deletion then fails part-way, the
// ".outgoing-" name lets the next sweep finish it.
void PackCache::remove(std::string_view id) {
    if (!isPackID(id))
        return;
    std::lock_guard guard(lock);
    const fs::path folder = directory / std::string(id);
    // existsAt does not follow links, so a link at the id's name is moved out as well.
    if (!existsAt(folder))
        return;
    const fs::path outgoing = directory / (".outgoing-" + Uuid::random());
    if (auto moved = plainRename(folder, outgoing); !moved) {
        log("Wrenlings: could not remove pack " + std::string(id) + ": " + moved.error().message());
        return;
    }
    std::error_code ec;
    fs::remove_all(outgoing, ec);
    if (ec)
        log("Wrenlings: could not remove pack " + std::string(id) + ": " + ec.message());
}

// Takes no lock. Example: a pack holding "1.0" with pack.json and "2.0" without gets newest "1.0",
// so "2.0" is deleted; a pack with no complete version keeps everything.
void PackCache::sweep() {
    for (const auto& name : contents(directory)) {
        if (name.starts_with(".incoming-") || name.starts_with(".outgoing-")) {
            removeAll(directory / name);
            continue;
        }
        const auto folder = packFolder(name);
        if (!folder)
            continue;
        const auto newest = newestVersion(*folder);
        if (!newest)
            continue;
        for (const auto& version : contents(*folder))
            if (version != *newest && isDottedVersion(version))
                removeAll(*folder / version);
    }
}

std::expected<fs::path, PackCacheError> PackCache::install(const CatalogEntry& entry,
                                                           const std::map<std::string, std::string>& files,
                                                           const Catalog& catalog) {
    std::lock_guard guard(lock);
    auto result = verifiedInstall(entry, files, catalog);
    if (!result)
        log("Wrenlings: pack " + entry.id + " " + entry.version +
            " not installed: " + result.error().debugText());
    return result;
}

std::expected<fs::path, PackCacheError>
PackCache::verifiedInstall(const CatalogEntry& entry, const std::map<std::string, std::string>& files,
                           const Catalog& catalog) {
    // Nothing below builds a path from the entry unless its id, version and file names passed here.
    if (auto problems = entry.problems(); !problems.empty())
        return std::unexpected(PackCacheError::invalidPack(std::move(problems)));

    // Length is compared before hashing, so a wrong-sized file costs no hash; a listed file
    // missing from `files` is a sizeMismatch, and delivered files the entry does not list are
    // never written.
    for (const auto& [name, ref] : entry.files) {
        const auto delivered = files.find(name);
        if (delivered == files.end() || static_cast<std::int64_t>(delivered->second.size()) != ref.size)
            return std::unexpected(PackCacheError::sizeMismatch(name));
        if (sha256Hex(delivered->second) != ref.sha256)
            return std::unexpected(PackCacheError::hashMismatch(name));
    }

    // Only a strictly lower version is refused: with "2.0" installed, entry "1.5" fails with
    // olderThanInstalled("2.0"), while "2.0" again or "2.1" goes on.
    if (const auto installed = installedVersion(entry.id);
        installed && compareVersions(entry.version, *installed) == ComparisonResult::ascending)
        return std::unexpected(PackCacheError::olderThanInstalled(*installed));

    auto pack = Pack::decode(files.at("pack.json"));
    if (!pack)
        return std::unexpected(
            PackCacheError::invalidPack({"pack.json could not be read (" + pack.error() + ")"}));
    if (pack->id != entry.id)
        return std::unexpected(
            PackCacheError::invalidPack({"pack.json is for " + pack->id + ", not " + entry.id}));

    // Every disagreement is gathered so one error reports them all.
    std::vector<std::string> disagreements;
    if (pack->name != entry.name)
        disagreements.push_back("the catalog says name " + entry.name + ", pack.json says " + pack->name);
    if (pack->theme != entry.theme)
        disagreements.push_back("the catalog says theme " + entry.theme + ", pack.json says " + pack->theme);
    if (pack->addOn != entry.addOn)
        disagreements.push_back("the catalog says addOn " + text(entry.addOn) + ", pack.json says " +
                                text(pack->addOn));
    if (!disagreements.empty())
        return std::unexpected(PackCacheError::invalidPack(std::move(disagreements)));

    // The expressions file must be one of the size- and hash-checked files.
    if (!entry.files.contains(pack->expressions.file))
        return std::unexpected(PackCacheError::invalidPack(
            {"expressions: " + pack->expressions.file + " is not one of the pack's signed files"}));

    // Staging sits inside the store itself, so the move into place stays within one file system.
    const fs::path staging = directory / (".incoming-" + Uuid::random());
    const auto folderError = [&](const std::error_code& ec) {
        return PackCacheError::writeFailed("could not make a folder in " + directory.string() + " (" +
                                           ec.message() + ")");
    };
    if (auto made = AtomicFile::createDirectories(directory, 0700); !made)
        return std::unexpected(folderError(made.error()));
    // mkdir, unlike createDirectories, fails when the name exists, so the staging folder is one
    // this call made.
    if (::mkdir(staging.c_str(), 0700) != 0)
        return std::unexpected(folderError(std::error_code(errno, std::generic_category())));
    // Armed only after mkdir succeeded, so it never deletes a folder this call did not make.
    StagingCleanup cleanup(staging);

    for (const auto& [name, ref] : entry.files) {
        if (auto written = writeFile(files.at(name), staging / name); !written)
            return std::unexpected(
                PackCacheError::writeFailed(name + " (" + written.error().message() + ")"));
    }

    // The loader checks the staged files, so a pack it would reject never reaches its final name.
    if (auto problems = PackLoader::problems(*pack, staging, catalog); !problems.empty())
        return std::unexpected(PackCacheError::invalidPack(std::move(problems)));

    const auto moveError = [&](const std::string& reason) {
        return PackCacheError::writeFailed("could not move " + entry.id + " " + entry.version +
                                           " into place (" + reason + ")");
    };
    const fs::path folder = directory / entry.id;
    std::error_code linkError;
    // A link at the pack's folder is refused, so the version folder cannot land outside the store.
    if (fs::is_symlink(fs::symlink_status(folder, linkError)))
        return std::unexpected(moveError(folder.string() + " is a symbolic link"));
    if (auto made = AtomicFile::createDirectories(folder, 0700); !made)
        return std::unexpected(moveError(made.error().message()));
    const fs::path target = folder / entry.version;
    auto placed = AtomicFolder::place(staging, target, rename, plainRename);
    if (!placed)
        return std::unexpected(moveError(placed.error().message()));
    // Set right after placing succeeds, so the cleanup's destructor leaves the placed folder
    // alone.
    cleanup.moved = true;
    if (placed->parkedLeftover)
        log("Wrenlings: pack " + entry.id + " " + entry.version + " installed; its previous copy stays at " +
            target.string() + "-old (" + placed->parkedLeftover->message() + ")");

    // Only versions lower than the new one are deleted; the new version and any higher folder
    // stay.
    for (const auto& name : contents(folder))
        if (isDottedVersion(name) && compareVersions(name, entry.version) == ComparisonResult::ascending)
            removeAll(folder / name);
    return target;
}

} // namespace wrenlings
