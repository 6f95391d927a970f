#include "tools/catalog-tool/IndexWriter.h"

#include "WrenlingsCore/Json.h"
#include "WrenlingsCore/Pack.h"
#include "WrenlingsCore/Version.h"
#include "WrenlingsData/PackLoader.h"
#include "tools/catalog-tool/Signer.h"

#include <fmt/format.h>

#include <vector>

namespace wrenlings::catalogtool {

namespace fs = std::filesystem;

namespace {

// The moment whose first line stands for the character in Browse before it is downloaded.
constexpr std::string_view sampleMoment = "hello";

// The version is the folder's own name, kept as spelled, so the entry names the folder the catalog
// serves.
struct VersionFolder {
    std::string version;
    fs::path path;
};

// Every entry in the id folder must be a folder named by a dotted version. The scan keeps the
// highest version under compareVersions, so the result does not depend on the order of the names.
Result<VersionFolder> newestVersion(const fs::path& idFolder) {
    auto names = sortedNames(idFolder);
    if (!names)
        return std::unexpected(names.error());
    std::optional<VersionFolder> newest;
    for (const auto& name : *names) {
        const fs::path path = idFolder / name;
        if (auto ok = requireFolder(path, "version folder"); !ok)
            return std::unexpected(ok.error());
        if (!isDottedVersion(name))
            return std::unexpected(
                fmt::format("{} is not named by a version (dotted numbers such as 1.0.2)", shown(path)));
        if (!newest) {
            newest = VersionFolder{name, path};
            continue;
        }
        // A descending result is the case that replaces the current newest with name; an ascending
        // result keeps it. Two distinct folder names that compare the same are refused rather than
        // letting either one win.
        switch (compareVersions(name, newest->version)) {
        case ComparisonResult::same:
            return std::unexpected(fmt::format("{} holds {} and {}, which are the same version",
                                               shown(idFolder), newest->version, name));
        case ComparisonResult::descending:
            newest = VersionFolder{name, path};
            break;
        case ComparisonResult::ascending:
            break;
        }
    }
    // An id folder that is empty, or holds only names refused above, never reaches this point with
    // a version.
    if (!newest)
        return std::unexpected(fmt::format("{} holds no version folder", shown(idFolder)));
    return *newest;
}

// Maps each file name to its sha256 and size. Names come from sortedNames, so the files are taken
// in name order, and the first bad entry stops the whole list.
Result<json::Value> fileList(const fs::path& folder) {
    auto names = sortedNames(folder);
    if (!names)
        return std::unexpected(names.error());
    json::Value files = json::Value::object();
    for (const auto& name : *names) {
        const fs::path path = folder / name;
        if (!isCatalogFileName(name))
            return std::unexpected(
                fmt::format("{}: the name is not a catalog file name (1-64 of A-Z, a-z, 0-9, "
                            "., - and _, not starting with .)",
                            shown(path)));
        // Symbolic links and folders are refused rather than followed, so each listed digest
        // covers the regular file that is served.
        switch (entryKind(path)) {
        case EntryKind::file:
            break;
        case EntryKind::symlink:
            return std::unexpected(
                fmt::format("{} is a symbolic link; a pack holds regular files only", shown(path)));
        case EntryKind::folder:
            return std::unexpected(
                fmt::format("{} is a folder; a pack holds regular files only", shown(path)));
        default:
            return std::unexpected(fmt::format("{} is not a regular file", shown(path)));
        }
        auto digest = digestOf(path);
        if (!digest)
            return std::unexpected(digest.error());
        files[name] = {{"sha256", digest->sha256}, {"size", digest->size}};
    }
    return files;
}

// last is decided by the caller from --last; this function only copies it into the entry.
Result<json::Value> entryFor(const std::string& id, const VersionFolder& folder, const Catalog& catalog,
                             bool last) {
    auto files = fileList(folder.path);
    if (!files)
        return std::unexpected(files.error());
    const fs::path packJson = folder.path / "pack.json";
    // Checking the file list rather than the disk means pack.json must also have passed the name
    // and regular-file checks above.
    if (!files->contains("pack.json"))
        return std::unexpected(fmt::format("{} has no pack.json", shown(folder.path)));

    auto read = readPackFile(packJson);
    if (!read)
        return std::unexpected(read.error());
    const Pack& pack = read->pack;
    // The installer checks the pack against the entry; the folder it is served from must agree with both.
    if (pack.id != id)
        return std::unexpected(fmt::format("{} is for {}, not {}", shown(packJson), shown(pack.id), id));
    // The version is read from the raw document rather than the Pack. If either level of the
    // optional is empty, the version counts as absent.
    const auto declared = json::Object::of(read->document)->optString("version");
    if (!declared || !*declared)
        return std::unexpected(
            fmt::format("{} has no version; it must say {}", shown(packJson), folder.version));
    if (**declared != folder.version)
        return std::unexpected(fmt::format("{} says version {}, but its folder is {}", shown(packJson),
                                           shown(**declared), folder.version));
    // Runs the same checks the pack loader applies, against this catalog, so an entry is only
    // listed for a pack that would load.
    if (const auto problems = PackLoader::problems(pack, folder.path, catalog); !problems.empty())
        return std::unexpected(
            fmt::format("{} {} is not a valid pack: {}", id, folder.version, joinedProblems(problems)));

    // Needs at least one line in the sample moment; a missing moment and an empty list of lines
    // are refused alike.
    const auto hello = pack.lines.find(std::string(sampleMoment));
    if (hello == pack.lines.end() || hello->second.empty())
        return std::unexpected(
            fmt::format("{} has no \"{}\" line for the sample", shown(packJson), sampleMoment));

    return json::Value{{"id", id},
                       {"name", pack.name},
                       {"theme", pack.theme},
                       {"tagline", pack.tagline},
                       {"vibe", pack.vibe},
                       {"addOn", pack.addOn},
                       {"last", last},
                       {"version", folder.version},
                       {"sample", hello->second.front().toJson()},
                       {"files", std::move(*files)}};
}

} // namespace

// Reads at most maximumIndexBytes, the same limit that makeIndex enforces on what it writes. The
// document must be an object whose "generated" member is an internet date string.
Result<Seconds> generatedDate(const fs::path& index) {
    auto document = readJsonFile(index, maximumIndexBytes);
    if (!document)
        return std::unexpected(document.error());
    auto object = json::Object::of(*document);
    if (!object)
        return std::unexpected(fmt::format("{} could not be read ({})", shown(index), object.error()));
    auto text = object->reqString("generated");
    if (!text)
        return std::unexpected(fmt::format("{} could not be read ({})", shown(index), text.error()));
    const auto date = parseInternetDate(*text);
    if (!date)
        return std::unexpected(
            fmt::format("{}: \"{}\" is not an internet date-time", shown(index), shown(*text)));
    return *date;
}

// A missing or unreadable packs folder, a bad id folder, a bad version folder or a bad pack each
// stop the whole index.
Result<IndexDocument> makeIndex(const IndexRequest& request, const Catalog& catalog, Seconds now) {
    std::error_code ec;
    // ec absorbs any error, so an unreadable path is reported the same as one that is not a
    // folder.
    if (!fs::is_directory(request.packs, ec))
        return std::unexpected(fmt::format("{} is not a folder", shown(request.packs)));
    auto names = sortedNames(request.packs);
    if (!names)
        return std::unexpected(names.error());

    json::Value packs = json::Value::array();
    // Records the ids that got an entry so the --last names can be checked against them
    // afterwards.
    std::set<std::string> listed;
    for (const auto& name : *names) {
        const fs::path idFolder = request.packs / name;
        if (auto ok = requireFolder(idFolder, "pack folder"); !ok)
            return std::unexpected(ok.error());
        if (!isPackID(name))
            return std::unexpected(
                fmt::format("{} is not named by a pack id (1-40 of a-z, 0-9 and -)", shown(idFolder)));
        auto version = newestVersion(idFolder);
        if (!version)
            return std::unexpected(version.error());
        auto entry = entryFor(name, *version, catalog, request.last.contains(name));
        if (!entry)
            return std::unexpected(entry.error());
        packs.push_back(std::move(*entry));
        listed.insert(name);
    }
    // Every --last id must name a pack that is listed, so a misspelled id fails instead of being
    // silently ignored.
    for (const auto& id : request.last)
        if (!listed.contains(id))
            return std::unexpected(fmt::format("--last names {}, which is not among the packs", shown(id)));

    std::optional<Seconds> previous;
    if (request.previous) {
        auto date = generatedDate(*request.previous);
        if (!date)
            return std::unexpected(date.error());
        previous = *date;
    }
    // The app keeps whichever index was generated later, so a new one must be later than the one it replaces.
    Seconds generated = request.generated.value_or(now);
    // If the previous index was generated at 1000 s and now is 990 s, an implicit date becomes
    // 1001 s. A date given explicitly is never moved; it is refused instead.
    if (previous && generated <= *previous) {
        if (request.generated)
            return std::unexpected(fmt::format("the generated date {} is not later than {} of {}",
                                               formatInternetDate(generated), formatInternetDate(*previous),
                                               shown(*request.previous)));
        generated = *previous + std::chrono::seconds{1};
    }

    const json::Value document{{"format", 1}, {"generated", formatInternetDate(generated)}, {"packs", packs}};
    auto text = json::write(document);
    if (!text)
        return std::unexpected(fmt::format("the index could not be written ({})", text.error()));
    // The trailing line feed is part of the bytes that are signed, and it counts toward the size
    // limit.
    IndexDocument result{*text + "\n", packs.size(), generated};
    // Keeps the output within what generatedDate, and the app, will read back.
    if (result.bytes.size() > maximumIndexBytes)
        return std::unexpected(fmt::format("the index would be {} bytes, more than the {} the app reads",
                                           result.bytes.size(), maximumIndexBytes));
    return result;
}

} // namespace wrenlings::catalogtool
