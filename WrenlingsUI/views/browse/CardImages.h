#pragma once

#include <QImage>
#include <QObject>

#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#ifndef Q_MOC_RUN
#include "WrenlingsUI/views/stage/ArtStore.h"
#include "WrenlingsCore/Pack.h"
#endif

namespace wrenlings {

// The small pictures of the Browse window's cards: a pack's "thumb.webp", else its happy frame, decoded
// off the main thread and kept for the 24 most recently used packs plus those on screen. Main thread only.
class CardImages : public QObject {
    Q_OBJECT
  public:
    static constexpr int pixelSize = 264;
    static constexpr std::size_t recentCount = 24;

    explicit CardImages(std::shared_ptr<ArtStore> art, QObject* parent = nullptr);
    ~CardImages() override;

    // The picture if it is cached (marking the pack as just used); otherwise starts loading it (once) and
    // answers nothing; `willChange` is sent before a picture arrives.
    std::optional<QImage> image(const Pack& pack);
    // Loads the picture and hands it (or nothing) to `done` on the main thread.
    void load(const Pack& pack, std::function<void(std::optional<QImage>)> done = {});

    void appeared(const std::string& packID) { visible.insert(packID); }
    void disappeared(const std::string& packID) { visible.erase(packID); }

    // The decoding itself, free of any state: safe on any thread. Pictures carry a device pixel ratio of
    // 2, so they show at half their pixel size.
    static std::optional<QImage> decode(const Pack& pack, const std::filesystem::path& folder);

    // id|folder|atlas file: a moved pack or a new atlas makes a new picture.
    static std::string key(const Pack& pack, const std::filesystem::path& folder);

    const std::vector<std::string>& recency() const { return order; }
    std::size_t cachedCount() const { return images.size(); }
    std::size_t loadingCount() const { return loading.size(); }
    bool isCached(const std::string& key) const { return images.contains(key); }

  signals:
    void willChange();

  private:
    std::optional<std::string> keyFor(const Pack& pack) const;
    void finished(const std::string& key, const std::string& packID, std::optional<QImage> image);
    void touch(const std::string& packID);
    void prune();

    std::function<std::optional<std::filesystem::path>(const std::string&)> directory;
    std::map<std::string, QImage> images;
    std::map<std::string, std::vector<std::function<void(std::optional<QImage>)>>> loading;
    std::vector<std::string> order;
    std::set<std::string> visible;
    std::map<std::string, std::string> keyIDs;
};

} // namespace wrenlings
