/*
 * Caches card pictures keyed by pack id, folder and atlas file, and decodes misses on the global
 * thread pool. image() answers from the cache or starts load(). load() folds concurrent requests
 * for one key into a single decode and queues their callbacks in loading. finished() runs on the
 * main thread through a QFutureWatcher: it stores the picture, moves the pack to the front of the
 * recency order and prunes. Pruning keeps the most recent packs plus those marked on screen
 * through appeared() and disappeared().
 */
#include "CardImages.h"

#include "WrenlingsUI/views/stage/CharacterArt.h"
#include "WrenlingsUI/views/kit/SafeImage.h"

#include <QFutureWatcher>
#include <QPromise>
#include <QThreadPool>

#include <algorithm>

namespace wrenlings {

CardImages::CardImages(std::shared_ptr<ArtStore> art, QObject* parent) : QObject(parent) {
    // With a null ArtStore every lookup finds no folder, so no picture ever loads.
    directory = [art](const std::string& id) { return art ? art->directory(id) : std::nullopt; };
}

CardImages::~CardImages() = default;

std::string CardImages::key(const Pack& pack, const std::filesystem::path& folder) {
    // A pack "fox" in folder "/a/fox" with atlas "sheet.png" gives "fox|/a/fox|sheet.png".
    return pack.id + "|" + folder.string() + "|" + pack.expressions.file;
}

std::optional<std::string> CardImages::keyFor(const Pack& pack) const {
    const auto folder = directory(pack.id);
    if (!folder)
        return std::nullopt;
    return key(pack, *folder);
}

std::optional<QImage> CardImages::image(const Pack& pack) {
    const auto k = keyFor(pack);
    if (!k)
        return std::nullopt;
    if (auto it = images.find(*k); it != images.end()) {
        touch(pack.id);
        return it->second;
    }
    // A key already being decoded is not started a second time.
    if (!loading.contains(*k))
        load(pack);
    return std::nullopt;
}

void CardImages::load(const Pack& pack, std::function<void(std::optional<QImage>)> done) {
    const auto folder = directory(pack.id);
    if (!folder) {
        if (done)
            done(std::nullopt);
        return;
    }
    const std::string k = key(pack, *folder);
    if (auto it = images.find(k); it != images.end()) {
        if (done)
            done(it->second);
        return;
    }
    if (auto it = loading.find(k); it != loading.end()) {
        // Only the first loader decodes; the others wait for its result.
        if (done)
            it->second.push_back(std::move(done));
        return;
    }
    // The entry exists even without a callback, so later requests see the decode in flight.
    auto& waiters = loading[k];
    if (done)
        waiters.push_back(std::move(done));

    auto promise = std::make_shared<QPromise<std::optional<QImage>>>();
    // The watcher is parented to this object, so its finished slot runs on the main thread.
    auto* watcher = new QFutureWatcher<std::optional<QImage>>(this);
    const std::string id = pack.id;
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, k, id] {
        // A future that ends with no result counts as no picture.
        const auto result = watcher->future().resultCount() > 0 ? watcher->result() : std::nullopt;
        watcher->deleteLater();
        finished(k, id, result);
    });
    watcher->setFuture(promise->future());
    promise->start();
    // The task gets copies of the pack and folder, and touches no member of this object.
    QThreadPool::globalInstance()->start([promise, pack, folder = *folder] {
        promise->addResult(decode(pack, folder));
        promise->finish();
    });
}

void CardImages::finished(const std::string& k, const std::string& packID, std::optional<QImage> image) {
    // The waiters are moved out and the entry erased before the callbacks run, so a callback that
    // loads again starts a fresh decode or hits the cache.
    auto waiters = std::move(loading[k]);
    loading.erase(k);
    // A failed decode caches nothing, so the next image() call tries again.
    if (image) {
        emit willChange();
        images[k] = *image;
        keyIDs[k] = packID;
        touch(packID);
        prune();
    }
    for (auto& w : waiters)
        w(image);
}

void CardImages::touch(const std::string& packID) {
    // touch(c) turns [b, a, c] into [c, b, a]; an id already at the front is left alone.
    if (!order.empty() && order.front() == packID)
        return;
    std::erase(order, packID);
    order.insert(order.begin(), packID);
}

void CardImages::prune() {
    // With 30 packs in order and the ones at places 27 and 29 on screen, the first 24 plus those
    // two are kept, 26 in all.
    std::set<std::string> kept(order.begin(), order.begin() + std::min(order.size(), recentCount));
    for (const auto& id : visible) {
        if (std::find(order.begin(), order.end(), id) != order.end())
            kept.insert(id);
    }
    for (auto it = keyIDs.begin(); it != keyIDs.end();) {
        if (!kept.contains(it->second)) {
            images.erase(it->first);
            it = keyIDs.erase(it);
        } else {
            ++it;
        }
    }
    std::erase_if(order, [&](const std::string& id) { return !kept.contains(id); });
}

std::optional<QImage> CardImages::decode(const Pack& pack, const std::filesystem::path& folder) {
    const auto halfSize = [](QImage img) {
        img.setDevicePixelRatio(2);
        return img;
    };
    std::error_code ec;
    const auto thumb = folder / "thumb.webp";
    // A ready thumbnail wins over cutting a frame from the atlas.
    if (std::filesystem::is_regular_file(thumb, ec)) {
        if (auto img = SafeImage::read(thumb, pixelSize))
            return halfSize(*img);
    }
    const AtlasInfo& atlas = pack.expressions;
    if (atlas.columns < 1 || atlas.rows < 1 || !isPlainFileName(atlas.file))
        return std::nullopt;
    const std::int64_t grid = std::max(atlas.columns, atlas.rows);
    // For 4 columns and 3 rows the atlas is read at most 4 × 264 = 1056 pixels on a side, about
    // 264 per cell, while 4 stays below SafeImage::maximumSide.
    const int maxSide = static_cast<int>(std::min<std::int64_t>(grid, SafeImage::maximumSide) * pixelSize);
    const auto scaled = SafeImage::read(folder / atlas.file, maxSide);
    if (!scaled)
        return std::nullopt;
    const auto happy = std::find(atlas.frames.begin(), atlas.frames.end(), Expression::happy);
    // The first happy frame, or frame 0 when the atlas has none.
    const std::size_t index = happy != atlas.frames.end() ? std::size_t(happy - atlas.frames.begin()) : 0;
    const auto crop = CharacterArt::cutFrame(*scaled, atlas.columns, index);
    if (!crop)
        return std::nullopt;
    return halfSize(*crop);
}

} // namespace wrenlings
