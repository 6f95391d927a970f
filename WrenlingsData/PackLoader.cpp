/*
 * Finds pack folders, reads each `pack.json`, runs the validator and the atlas checks, and
 * collects the accepted packs, their folders and versions, and the reasons for each rejection into
 * a `PackLoad`. `sortedListing` gives every folder's entries in byte order, so whenever two
 * candidates compete the same one wins on every file system. `loadFolders` reads each pack file
 * once and keeps the first pack of each id. The bundled/cache `load` first loads the bundled
 * folder header-only. For each installed id it then tries only the newest version folder that
 * holds a `pack.json`, and puts it in place of the bundled pack only when it compares newer and
 * has no problem.
 */
#include "WrenlingsData/PackLoader.h"

#include "WrenlingsCore/AtomicFile.h"
#include "WrenlingsCore/Json.h"
#include "WrenlingsCore/PackValidator.h"
#include "WrenlingsCore/Version.h"
#include "WrenlingsData/ImageCheck.h"
#include "WrenlingsData/ImageHeader.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <system_error>

namespace wrenlings::PackLoader {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view defaultVersion = "1.0.0";

std::string joined(const std::vector<std::string>& problems) {
    std::string result;
    for (const auto& problem : problems) {
        // A "; " goes before every problem but the first, so an empty list gives an empty string.
        result += result.empty() ? "" : "; ";
        result += problem;
    }
    return result;
}

// Entry names of a folder in byte order, so that "listed first" means the same on every file system.
std::optional<std::vector<std::string>> sortedListing(const fs::path& folder, std::error_code& ec) {
    std::vector<std::string> names;
    // If the folder cannot be opened, this sets `ec` and the function returns nothing.
    fs::directory_iterator it(folder, ec);
    if (ec) {
        return std::nullopt;
    }
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        names.push_back(it->path().filename().string());
    }
    // An error part way through the listing discards the names gathered so far, so the caller sees
    // no listing rather than part of one.
    if (ec) {
        return std::nullopt;
    }
    // `std::string` compares by char, which gives byte order.
    std::sort(names.begin(), names.end());
    return names;
}

bool isDirectory(const fs::path& p) {
    std::error_code ec;
    // The `error_code` overloads turn any failure into false instead of an exception, here and in
    // the next two helpers.
    return fs::is_directory(p, ec);
}

bool existsAt(const fs::path& p) {
    std::error_code ec;
    return fs::exists(p, ec);
}

bool isLink(const fs::path& p) {
    std::error_code ec;
    // `symlink_status` does not follow the link, so it reports the entry itself.
    return fs::is_symlink(fs::symlink_status(p, ec));
}

// The entries of an installed version folder that are links: none is read, as the catalog never makes one.
std::vector<std::string> linkedEntries(const fs::path& folder) {
    std::error_code ec;
    std::vector<std::string> found;
    // A folder that cannot be listed yields no entries, so it reports no links.
    for (const auto& name : sortedListing(folder, ec).value_or(std::vector<std::string>{})) {
        if (isLink(folder / name)) {
            found.push_back(name + " is a symbolic link");
        }
    }
    return found;
}

std::string couldNotRead(const std::string& error) {
    return "pack.json could not be read (" + error + ")";
}

void append(std::vector<std::string>& to, std::vector<std::string> more) {
    to.insert(to.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
}

void sortByID(std::vector<Pack>& packs) {
    // A stable sort keeps entries with equal ids in the order they were added.
    std::stable_sort(packs.begin(), packs.end(), [](const Pack& a, const Pack& b) { return a.id < b.id; });
}

} // namespace

const Logger& logger() {
    // A function-local static is built once, on the first call.
    static const Logger packs("packs");
    return packs;
}

void defaultLog(std::string_view message) {
    logger().error(message);
}

std::optional<std::pair<std::int64_t, std::int64_t>> pixelSize(const fs::path& file) {
    return ImageHeader::pixelSize(file);
}

namespace {

// The "version" key of a parsed pack.json; the default when it is missing, empty or not a string.
std::string versionIn(const json::Value& document) {
    // A document that is not an object has no version and gets the default.
    auto object = json::Object::of(document);
    if (!object) {
        return std::string(defaultVersion);
    }
    auto found = object->optString("version");
    if (!found || !*found) {
        return std::string(defaultVersion);
    }
    return **found;
}

// One read and one parse of a pack.json serve both the record and its version.
struct PackFile {
    json::Result<Pack> pack;
    std::string version;
};

PackFile readPackFile(const fs::path& file) {
    // A read or parse failure keeps its error message, and its version falls back to the default.
    auto bytes = json::readFile(file, Pack::maxFileBytes);
    if (!bytes) {
        return {std::unexpected(std::move(bytes).error()), std::string(defaultVersion)};
    }
    auto document = json::parse(*bytes);
    if (!document) {
        return {std::unexpected(std::move(document).error()), std::string(defaultVersion)};
    }
    // The same parsed document supplies both the pack and its version.
    return {Pack::fromJson(*document), versionIn(*document)};
}

} // namespace

std::string version(const fs::path& folder) {
    // Any read or parse failure gives the default version rather than an error.
    const auto bytes = AtomicFile::read(folder / "pack.json", Pack::maxFileBytes);
    if (!bytes) {
        return std::string(defaultVersion);
    }
    auto parsed = json::parse(*bytes);
    return parsed ? versionIn(*parsed) : std::string(defaultVersion);
}

std::vector<std::string> atlasProblems(const Pack& pack, const fs::path& folder, Atlas atlas) {
    const std::string& file = pack.expressions.file;
    const std::int64_t columns = pack.expressions.columns;
    const auto count = static_cast<std::uint64_t>(pack.expressions.frames.size());

    // The checks return at the first problem in this order: the name and presence of the file, a
    // readable header, the side limit, a whole decode when asked for, and then the grid, so at
    // most one problem comes back.
    if (!isPlainFileName(file) || !existsAt(folder / file)) {
        return {file + " is missing"};
    }
    const auto size = pixelSize(folder / file);
    if (!size) {
        return {file + " is not a readable image"};
    }
    const auto [width, height] = *size;
    // The side limit is checked from the header before any decode is attempted.
    if (width > ImageHeader::maximumSide || height > ImageHeader::maximumSide) {
        return {file + " is " + std::to_string(width) + "x" + std::to_string(height) + " px, over the " +
                std::to_string(ImageHeader::maximumSide) + " px limit"};
    }
    if (atlas == Atlas::decoded) {
        if (const auto decoded = ImageCheck::decodes(folder / file); !decoded) {
            return {file + " does not decode (" + decoded.error() + ")"};
        }
    }
    // A column count of 0 or less returns here before the cell checks.
    if (columns <= 0) {
        return {};
    }
    // A cell is square, with a side of the width divided by the columns, rounded down; for example
    // 1024 / 8 gives 128.
    const std::int64_t cell = width / columns;
    // Rounded-up division without forming count + columns - 1, which could overflow.
    const auto ucolumns = static_cast<std::uint64_t>(columns);
    // For example 20 frames in 8 columns give 2 + 1 = 3 rows.
    const std::uint64_t rowsNeeded = count / ucolumns + (count % ucolumns != 0 ? 1 : 0);
    std::uint64_t neededHeight = 0;
    // `cell <= 0` short-circuits the multiplication; otherwise the compiler builtin reports
    // whether rows times cell overflow 64 bits.
    const bool overflows =
        cell > 0 && __builtin_mul_overflow(rowsNeeded, static_cast<std::uint64_t>(cell), &neededHeight);
    // With 3 rows of 128 px cells the atlas needs a height of 384, so a 1024x300 image fails; with
    // no frames the needed height is 0 and any height passes.
    if (cell <= 0 || overflows || static_cast<std::uint64_t>(height) < neededHeight) {
        return {file + " is " + std::to_string(width) + "x" + std::to_string(height) + " px, too small for " +
                std::to_string(columns) + "x" + std::to_string(rowsNeeded) + " square cells"};
    }
    // A cell that fits the grid can still be too small; for example a 1000 px width in 8 columns
    // gives 125 px cells, under 128.
    if (cell < minimumCell) {
        return {file + " has " + std::to_string(cell) + " px cells, under the " +
                std::to_string(minimumCell) + " px minimum"};
    }
    return {};
}

std::vector<std::string> problems(const Pack& pack, const fs::path& folder, const Catalog& catalog,
                                  Atlas atlas) {
    // The validator's problems come first and the atlas problem is appended after them.
    auto result = validate(pack, catalog);
    append(result, atlasProblems(pack, folder, atlas));
    return result;
}

namespace {

// The packs of every folder; with `versions`, also the version each accepted pack's file declares.
PackLoad loadFolders(const std::vector<fs::path>& from, const Catalog& catalog, const Log& log,
                     std::map<std::string, std::string>* versions, Atlas atlas) {
    PackLoad load;
    for (const auto& folder : from) {
        std::error_code ec;
        // A folder that cannot be listed is logged and skipped, and the remaining folders still
        // load.
        const auto names = sortedListing(folder, ec);
        if (!names) {
            log("Wrenlings: no packs folder at " + folder.string() + " (" + ec.message() + ")");
            continue;
        }
        for (const auto& name : *names) {
            const fs::path packFolder = folder / name;
            // Hidden entries and anything that is not a directory are passed over without being
            // logged.
            if (name.starts_with('.') || !isDirectory(packFolder)) {
                continue;
            }
            std::vector<std::string> found;
            auto [pack, declared] = readPackFile(packFolder / "pack.json");
            if (!pack) {
                found.push_back(couldNotRead(pack.error()));
            } else {
                found = problems(*pack, packFolder, catalog, atlas);
                // `directories` holds every accepted id, so a later folder with that id, under
                // this root or a later one, is rejected; which one counts as first follows the
                // order of `from`, then byte order.
                if (load.directories.contains(pack->id)) {
                    found.push_back("id " + pack->id + " is already loaded");
                }
            }
            if (!found.empty()) {
                log("Wrenlings: skipped pack " + name + ": " + joined(found));
                // The key is the folder name alone, so a rejected folder of the same name under a
                // later root replaces the earlier entry.
                load.invalid[name] = std::move(found);
                continue;
            }
            load.directories[pack->id] = packFolder;
            // A version is recorded only for a pack that was accepted, and only when the caller
            // asked for versions.
            if (versions) {
                (*versions)[pack->id] = std::move(declared);
            }
            load.packs.push_back(std::move(*pack));
        }
    }
    // Packs were appended in folder order, so they are sorted by id once every folder has been
    // read.
    sortByID(load.packs);
    return load;
}

} // namespace

PackLoad load(const std::vector<fs::path>& from, const Catalog& catalog, const Log& log) {
    // Any folder given here has its atlases decoded in full.
    return loadFolders(from, catalog, log, nullptr, Atlas::decoded);
}

PackLoad load(const fs::path& bundled, const std::optional<fs::path>& cache, const Catalog& catalog,
              const Log& log) {
    std::map<std::string, std::string> versions;
    // Decoding every built-in atlas at each launch would only re-check what shipped with the program.
    PackLoad result = loadFolders(std::vector<fs::path>{bundled}, catalog, log, &versions, Atlas::headerOnly);
    result.versions = std::move(versions);
    // This copy is taken before installed versions replace entries in `versions`.
    result.bundledVersions = result.versions;
    if (!cache) {
        return result;
    }

    // A symbolic link anywhere under the installed folder is never part of a pack: only the catalog writes
    // there, and it makes none.
    const auto skippedLink = [&](const std::string& what) {
        log("Wrenlings: skipped downloaded pack " + what + ": it is a symbolic link");
    };
    std::error_code ec;
    std::vector<std::string> ids;
    // Only names that pass `isPackID` become candidates; an unreadable cache folder gives none.
    for (auto& name : sortedListing(*cache, ec).value_or(std::vector<std::string>{})) {
        if (!isPackID(name)) {
            continue;
        }
        if (isLink(*cache / name)) {
            skippedLink(name);
            continue;
        }
        ids.push_back(std::move(name));
    }

    for (const auto& id : ids) {
        const fs::path idFolder = *cache / id;
        std::vector<std::string> kept;
        // Only version-named entries that are not links and that hold a `pack.json` are kept.
        for (auto& name : sortedListing(idFolder, ec).value_or(std::vector<std::string>{})) {
            if (!isDottedVersion(name)) {
                continue;
            }
            if (isLink(idFolder / name)) {
                skippedLink(id + " " + name);
                continue;
            }
            if (existsAt(idFolder / name / "pack.json")) {
                kept.push_back(std::move(name));
            }
        }
        if (kept.empty()) {
            continue;
        }
        std::string newest = kept.front();
        // The kept version stays unless a candidate compares `descending` against it.
        for (const auto& candidate : kept) {
            if (compareVersions(candidate, newest) == ComparisonResult::descending) {
                newest = candidate;
            }
        }
        // The installed pack is skipped unless its version compares `descending` against the
        // built-in one; a pack with no built-in counterpart always goes on to the checks.
        if (const auto builtIn = result.versions.find(id);
            builtIn != result.versions.end() &&
            compareVersions(newest, builtIn->second) != ComparisonResult::descending) {
            continue;
        }

        // Only this one version is checked; if it fails, older installed versions are not tried
        // and any built-in pack of the id stays.
        const fs::path versionFolder = idFolder / newest;
        // Nothing behind a link is read.
        std::vector<std::string> found = linkedEntries(versionFolder);
        // This placeholder error is replaced only when no link was found.
        json::Result<Pack> pack = std::unexpected(std::string("not read"));
        if (found.empty()) {
            pack = Pack::load(versionFolder / "pack.json");
            if (!pack) {
                found.push_back(couldNotRead(pack.error()));
            } else {
                // A folder whose file names another id is rejected, so one id cannot take
                // another's place.
                if (pack->id != id) {
                    found.push_back("pack.json is for " + pack->id + ", not " + id);
                }
                // Downloaded atlases are decoded in full by the default argument.
                append(found, problems(*pack, versionFolder, catalog));
            }
        }
        if (!found.empty()) {
            log("Wrenlings: skipped downloaded pack " + id + " " + newest + ": " + joined(found));
            // The key joins id and version, so different rejected versions of one id each keep
            // their own entry.
            result.invalid[id + "/" + newest] = std::move(found);
            continue;
        }
        // Removing the bundled pack of this id keeps one pack per id, and the lines after it
        // overwrite its folder and version.
        std::erase_if(result.packs, [&](const Pack& p) { return p.id == id; });
        result.packs.push_back(std::move(*pack));
        result.directories[id] = versionFolder;
        // The recorded version is the folder's name, not the `version` key inside `pack.json`.
        result.versions[id] = newest;
    }
    // Replacements were appended at the end, so the list is sorted by id again.
    sortByID(result.packs);
    return result;
}

} // namespace wrenlings::PackLoader
