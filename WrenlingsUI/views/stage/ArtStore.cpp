/*
 * Maps pack ids to folders and caches each pack's CharacterArt by id. art() checks the cache
 * first. On a miss it builds from the latest pack record and folder and stores the result even
 * when it is null, so a failing pack is logged only once. setDirectories compares each cached id's
 * folder before and after a reload and drops only the entries whose folder changed.
 */
#include "ArtStore.h"

#include "WrenlingsData/PackLoader.h"

namespace wrenlings {

ArtStore::ArtStore(std::filesystem::path packsDirectory,
                   std::map<std::string, std::filesystem::path> directories,
                   std::map<std::string, Pack> packs)
    : log(PackLoader::defaultLog), packsDirectory_(std::move(packsDirectory)),
      directories_(std::move(directories)), current_(std::move(packs)) {}

std::optional<std::filesystem::path> ArtStore::directory(const std::string& packID) const {
    if (auto it = directories_.find(packID); it != directories_.end())
        return it->second;
    if (!isPackID(packID))
        return std::nullopt;
    return packsDirectory_ / packID;
}

std::shared_ptr<const CharacterArt> ArtStore::art(const Pack& pack) {
    if (auto it = cache_.find(pack.id); it != cache_.end())
        return it->second;
    const auto current = current_.find(pack.id);
    // The record from the last load wins over the caller's copy, so the art follows the atlas
    // settings that were loaded.
    const Pack& record = current != current_.end() ? current->second : pack;
    const auto folder = directory(pack.id);
    auto made = folder ? CharacterArt::make(record, *folder) : nullptr;
    cache_[pack.id] = made;
    if (!made && log)
        log("Wrenlings: the art of pack " + pack.id + " could not be read from " +
            (folder ? folder->string() : std::string("no folder")));
    return made;
}

std::optional<QImage> ArtStore::image(const Pack& pack, Expression expression) {
    const auto a = art(pack);
    return a ? a->image(expression) : std::nullopt;
}

void ArtStore::setDirectories(std::map<std::string, std::filesystem::path> directories,
                              std::map<std::string, Pack> packs) {
    // Folders are recorded before the maps are replaced, because directory() reads those maps.
    std::map<std::string, std::optional<std::filesystem::path>> before;
    for (const auto& [id, _] : cache_)
        before[id] = directory(id);
    directories_ = std::move(directories);
    current_ = std::move(packs);
    // Lexical normalising makes "a/./b" and "a/b" count as the same folder, so a difference only
    // in spelling keeps the cache entry.
    const auto standard = [](const std::optional<std::filesystem::path>& p) {
        return p ? std::optional(p->lexically_normal()) : std::nullopt;
    };
    for (const auto& [id, old] : before) {
        if (standard(old) != standard(directory(id)))
            cache_.erase(id);
    }
}

void ArtStore::keepOnly(const std::set<std::string>& ids) {
    std::erase_if(cache_, [&](const auto& entry) { return !ids.contains(entry.first); });
}

} // namespace wrenlings
