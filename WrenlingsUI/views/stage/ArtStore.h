#pragma once

#include "CharacterArt.h"

#include "WrenlingsCore/Log.h"
#include "WrenlingsCore/Pack.h"

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace wrenlings {

// Cuts each pack's art on first use and remembers it (a failure included) until the pack's folder
// moves or the owner trims the cache. Main thread only.
class ArtStore {
  public:
    ArtStore(std::filesystem::path packsDirectory, std::map<std::string, std::filesystem::path> directories,
             std::map<std::string, Pack> packs);

    // The folder of a pack: its loaded folder, else the built-in packs folder plus the id. Absent for an
    // id that is not 1 to 40 of a-z, 0-9 and "-", which never names a folder.
    std::optional<std::filesystem::path> directory(const std::string& packID) const;

    std::shared_ptr<const CharacterArt> art(const Pack& pack);
    std::optional<QImage> image(const Pack& pack, Expression expression);

    // After a reload: forgets cached art of every pack whose folder changed.
    void setDirectories(std::map<std::string, std::filesystem::path> directories,
                        std::map<std::string, Pack> packs);
    // Forgets the art (or failure) of every pack not in `ids`.
    void keepOnly(const std::set<std::string>& ids);

    const std::filesystem::path& packsDirectory() const { return packsDirectory_; }

    // Told once per pack whose art cannot be cut; default: the packs log.
    LogFunction log;
    bool isCached(const std::string& packID) const { return cache_.contains(packID); }
    std::size_t cacheSize() const { return cache_.size(); }

  private:
    std::filesystem::path packsDirectory_;
    std::map<std::string, std::filesystem::path> directories_;
    std::map<std::string, Pack> current_;
    std::map<std::string, std::shared_ptr<const CharacterArt>> cache_;
};

} // namespace wrenlings
