/*
 * Makes a new catalog pack from an existing pack folder. It rewrites id, version and, when given,
 * name and addOn in the source pack.json, copies the atlas, and builds a thumbnail from it. The
 * three files are written into a hidden staging folder beside the output, checked there the way
 * the pack loader checks them, then moved into place without replacing anything. A Staging guard
 * removes the staging folder on every early return. On success, derive returns the written file
 * names in sorted order.
 */
#include "tools/catalog-tool/PackDerivation.h"

#include "WrenlingsCore/AtomicFile.h"
#include "WrenlingsCore/Json.h"
#include "WrenlingsCore/Pack.h"
#include "WrenlingsCore/Uuid.h"
#include "WrenlingsCore/Version.h"
#include "WrenlingsData/PackLoader.h"
#include "tools/catalog-tool/Thumbnail.h"

#include <fmt/format.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace wrenlings::catalogtool {

namespace fs = std::filesystem;

namespace {

// The atlas is read whole into memory, so its size is capped at 64 MiB.
constexpr std::size_t maximumAtlasBytes = 64 * 1024 * 1024;

// Checks the requested id, version and name before any file is read.
Result<void> checkRequest(const Derivation& d) {
    if (!isPackID(d.id))
        return std::unexpected(fmt::format("the id \"{}\" is not 1-40 of a-z, 0-9 and -", shown(d.id)));
    if (!isDottedVersion(d.version))
        return std::unexpected(
            fmt::format("the version \"{}\" is not dotted numbers such as 1.0.2", shown(d.version)));
    if (d.name && d.name->empty())
        return std::unexpected(std::string("the name is empty"));
    if (d.name && !isValidUtf8(*d.name))
        return std::unexpected(fmt::format("the name \"{}\" is not UTF-8 text", shown(*d.name)));
    return {};
}

// The folder that `out` names, and whether it may be made there.
Result<fs::path> checkOut(const fs::path& requested) {
    // Normalization lets a trailing slash name the folder: "packs/fox/" becomes "packs/fox". Empty
    // paths, "." and ".." are refused, and so is a filesystem root.
    fs::path out = requested.lexically_normal();
    if (!out.has_filename())
        out = out.parent_path();
    if (out.empty() || out.filename() == "." || out.filename() == ".." || out == out.root_path())
        return std::unexpected(fmt::format("{} is not a folder the pack can be made in", shown(requested)));
    // The output may be missing or an empty folder; anything else already there is refused.
    switch (entryKind(out)) {
    case EntryKind::missing:
        return out;
    case EntryKind::folder: {
        auto names = sortedNames(out);
        if (!names)
            return std::unexpected(names.error());
        if (names->empty())
            return out;
        return std::unexpected(fmt::format("{} already exists and is not empty", shown(out)));
    }
    default:
        return std::unexpected(fmt::format("{} already exists and is not a folder", shown(out)));
    }
}

// Removes the staging folder unless it was moved into place.
class Staging {
  public:
    // The destructor deletes the staging tree unless moved() was called. Copying is deleted so
    // that only one owner ever removes it.
    explicit Staging(fs::path path) : path_(std::move(path)) {}
    Staging(const Staging&) = delete;
    Staging& operator=(const Staging&) = delete;
    ~Staging() {
        if (!moved_) {
            std::error_code ec;
            fs::remove_all(path_, ec);
        }
    }
    const fs::path& path() const { return path_; }
    void moved() { moved_ = true; }

  private:
    fs::path path_;
    bool moved_ = false;
};

} // namespace

Result<std::vector<std::string>> derive(const Derivation& d, const Catalog& catalog) {
    if (auto ok = checkRequest(d); !ok)
        return std::unexpected(ok.error());
    if (auto ok = requireFolder(d.from, "pack folder"); !ok)
        return std::unexpected(ok.error());

    auto source = readPackFile(d.from / "pack.json");
    if (!source)
        return std::unexpected(source.error());
    json::Value& document = source->document;

    // Everything else of the source (lines, atlas layout, members the app does not read) stays as it is.
    document["id"] = d.id;
    document["version"] = d.version;
    if (d.name)
        document["name"] = *d.name;
    if (d.addOn)
        document["addOn"] = true;
    // Parsing the edited document confirms it still reads as a pack and supplies the atlas name
    // and column count used below.
    auto pack = Pack::fromJson(document);
    if (!pack)
        return std::unexpected(fmt::format("the derived pack.json could not be read ({})", pack.error()));
    auto packText = json::write(document);
    if (!packText)
        return std::unexpected(
            fmt::format("the derived pack.json could not be written ({})", packText.error()));

    const std::string atlasName = pack->expressions.file;
    // The atlas is written beside pack.json and the thumbnail in one folder, so its name must be
    // servable and must not collide with either.
    if (!isCatalogFileName(atlasName) || atlasName == "pack.json" || atlasName == thumbnailFileName)
        return std::unexpected(
            fmt::format("the atlas \"{}\" cannot be served: a catalog file name is 1-64 of A-Z, a-z, 0-9, "
                        "., - and _, not starting with ., and neither pack.json nor {}",
                        shown(atlasName), thumbnailFileName));
    const fs::path sourceAtlas = d.from / atlasName;
    if (entryKind(sourceAtlas) != EntryKind::file)
        return std::unexpected(fmt::format("{} is missing or not a regular file", shown(sourceAtlas)));
    auto atlas = readRegularFile(sourceAtlas, maximumAtlasBytes);
    if (!atlas)
        return std::unexpected(atlas.error());
    auto thumb = thumbnail(*atlas, pack->expressions.columns);
    if (!thumb)
        return std::unexpected(fmt::format("could not make {} from {}: {}", thumbnailFileName,
                                           shown(sourceAtlas), thumb.error()));

    // The output is checked only after the source has been fully read, so a bad source never
    // creates the parent folder.
    auto out = checkOut(d.out);
    if (!out)
        return std::unexpected(out.error());
    // A bare name such as "fox" has no parent path, so staging happens in the current folder.
    const fs::path parent = out->has_parent_path() ? out->parent_path() : fs::path(".");
    if (auto made = AtomicFile::createDirectories(parent, 0755); !made)
        return std::unexpected(
            fmt::format("could not make the folder {}: {}", shown(parent), made.error().message()));

    // The staging folder sits in the same parent as the output, so the final move stays within
    // that folder. For example, "packs/fox" stages in "packs/.fox.derive-<uuid>".
    Staging staging(parent / ("." + out->filename().native() + ".derive-" + Uuid::random()));
    // chmod follows mkdir so the umask cannot narrow the 0755 mode.
    if (::mkdir(staging.path().c_str(), 0755) != 0 || ::chmod(staging.path().c_str(), 0755) != 0)
        return std::unexpected(fmt::format("could not make a folder in {}: {}", shown(parent),
                                           std::error_code(errno, std::generic_category()).message()));
    const std::string packFile = *packText + "\n";
    const std::vector<std::pair<std::string, std::string_view>> files{
        {"pack.json", packFile}, {atlasName, *atlas}, {std::string(thumbnailFileName), *thumb}};
    for (const auto& [name, bytes] : files)
        if (auto wrote = writeFile(staging.path() / name, bytes, 0644, false); !wrote)
            return std::unexpected(wrote.error());

    // What was written is what the app will install: check it the way the pack loader does.
    auto written = Pack::load(staging.path() / "pack.json");
    if (!written)
        return std::unexpected(
            fmt::format("the derived pack.json could not be read back ({})", written.error()));
    // The pack is loaded back from disk and checked there, so validation covers the bytes exactly
    // as written.
    if (const auto problems = PackLoader::problems(*written, staging.path(), catalog); !problems.empty())
        return std::unexpected(
            fmt::format("the derived pack {} is not valid: {}", d.id, joinedProblems(problems)));

    // moveNoReplace will not overwrite the empty folder that checkOut accepted, so that folder is
    // removed first. rmdir fails if something was added to it in the meantime.
    if (entryKind(*out) == EntryKind::folder && ::rmdir(out->c_str()) != 0)
        return std::unexpected(fmt::format("could not replace the empty folder {}: {}", shown(*out),
                                           std::error_code(errno, std::generic_category()).message()));
    if (auto moved = AtomicFile::moveNoReplace(staging.path(), *out); !moved)
        return std::unexpected(
            fmt::format("could not move the pack to {}: {}", shown(*out), moved.error().message()));
    // Called only after the move succeeds; until then, every return removes the staging folder.
    staging.moved();

    std::vector<std::string> names;
    for (const auto& [name, bytes] : files)
        names.push_back(name);
    // Gives the caller the three names in name order, whatever order they were written in.
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace wrenlings::catalogtool
