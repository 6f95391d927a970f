/*
 * Test doubles and builders for the Browse model. FakeBrowseCatalog queues every refresh, download
 * and thumbnail request until a finish call runs it, so the test chooses order and outcome, and
 * its setters notify observers before storing the new value. browseMoments, browsePack and entry
 * build fixed data. BrowseWorld joins an AppSession, the fake catalog, a manual clock and a
 * BrowseModel, and it turns a finished download into an installed pack through the catalog's
 * installs hook.
 */
#pragma once

// A catalog the Browse tests drive by hand, and a small world of themes, packs and entries.

#include "WrenlingsCore/Calendar.h"
#include "WrenlingsCore/Catalog.h"
#include "WrenlingsCore/Crew.h"
#include "WrenlingsCore/Pack.h"
#include "WrenlingsCore/SchedulerState.h"
#include "WrenlingsCore/Settings.h"
#include "WrenlingsUI/models/shell/AppSession.h"
#include "WrenlingsUI/models/browse/BrowseCatalog.h"
#include "WrenlingsUI/models/browse/BrowseModel.h"
#include "support/ManualClock.h"

#include "SessionFixtures.h"

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace wrenlings::testing {

// The catalog as the Browse model sees it, with every completion held until the test releases it.
// Changes announce themselves first and then take effect, as the catalog service does.
class FakeBrowseCatalog : public BrowseCatalog {
  public:
    std::optional<std::vector<BrowseEntry>> entriesValue;
    BrowseCatalogState stateValue = BrowseCatalogState::idle();
    std::set<std::string> downloadingValue;

    struct DownloadCall {
        std::string id;
        std::function<void(DownloadResult)> done;
    };
    struct ThumbnailCall {
        std::string id;
        std::function<void(std::shared_ptr<const RgbaImage>)> done;
    };
    // Pending requests in arrival order; each keeps its callback until a finish call removes and
    // runs it.
    std::vector<std::function<void()>> refreshes;
    std::vector<DownloadCall> downloads;
    std::vector<ThumbnailCall> thumbnails;
    // Runs before a successful download reports back, as the application's reload does.
    std::function<void(const std::string&)> installs;

    // The getters return the public fields as they are, so a test may also assign those fields
    // directly, which notifies no observer.
    std::optional<std::vector<BrowseEntry>> entries() const override { return entriesValue; }
    BrowseCatalogState state() const override { return stateValue; }
    std::set<std::string> downloading() const override { return downloadingValue; }
    Subscription subscribeWillChange(std::function<void()> handler) override {
        return changes.subscribe(std::move(handler));
    }
    void refresh(std::function<void()> done) override { refreshes.push_back(std::move(done)); }
    void download(const std::string& id, std::function<void(DownloadResult)> done) override {
        downloads.push_back({id, std::move(done)});
    }
    void thumbnail(const std::string& id,
                   std::function<void(std::shared_ptr<const RgbaImage>)> done) override {
        thumbnails.push_back({id, std::move(done)});
    }

    void setState(BrowseCatalogState state) {
        // Notifying before storing means handlers still read the old value during the
        // notification.
        changes.notify();
        stateValue = std::move(state);
    }
    void setEntries(std::optional<std::vector<BrowseEntry>> entries) {
        changes.notify();
        entriesValue = std::move(entries);
    }

    // Ends the oldest download of the id (installing first on success); false when none waits.
    bool finishDownload(const std::string& id, std::optional<BrowseDownloadError> error = std::nullopt) {
        for (auto it = downloads.begin(); it != downloads.end(); ++it) {
            if (it->id != id)
                continue;
            // The call is moved out and erased before its callback runs, so a callback that starts
            // another download adds a new call without touching this iterator, and the function
            // returns right after.
            auto call = std::move(*it);
            downloads.erase(it);
            if (error) {
                call.done(std::unexpected(*error));
            } else {
                // installs runs before done, so the session already holds the pack when the model
                // hears of success.
                if (installs)
                    installs(id);
                call.done({});
            }
            return true;
        }
        return false;
    }
    bool finishThumbnail(const std::string& id, bool image = true) {
        for (auto it = thumbnails.begin(); it != thumbnails.end(); ++it) {
            if (it->id != id)
                continue;
            auto call = std::move(*it);
            thumbnails.erase(it);
            // With image true the callback gets a one-pixel RGBA image; otherwise it gets null.
            std::shared_ptr<const RgbaImage> picture;
            if (image)
                picture = std::make_shared<const RgbaImage>(RgbaImage{1, 1, {1, 2, 3, 255}});
            call.done(picture);
            return true;
        }
        return false;
    }
    void finishRefresh(BrowseCatalogState outcome) {
        // The state changes before any callback runs, so the callbacks see the outcome.
        setState(std::move(outcome));
        // Swapped out first, so a callback that calls refresh again queues for the next
        // finishRefresh instead of running in this one.
        auto pending = std::exchange(refreshes, {});
        for (auto& done : pending)
            done();
    }
    std::size_t downloadCount(const std::string& id) const {
        std::size_t n = 0;
        for (const auto& d : downloads)
            n += d.id == id;
        return n;
    }
    // The number of live subscriptions, so a test can see whether the model dropped its own.
    std::size_t observers() const { return changes.count(); }

  private:
    Observable<> changes;
};

inline MomentDef moment(std::string label, Rule rule = {}) {
    // The second field is left empty, and the rule defaults unless one is given.
    return MomentDef{std::move(label), "", std::move(rule)};
}

// Themes: water ("Water"), sleep ("Sleep"), meals ("Meals"), eyes ("Eyes"), each with one or two moments.
inline Catalog browseMoments() {
    Catalog catalog;
    catalog.format = 1;
    Rule sip;
    sip.everyActiveMinutes = 45;
    catalog.themes["water"] =
        ThemeDef{"Water", "Small sips through the day", {{"water_sip", moment("Water", sip)}}};
    Rule bedtime;
    bedtime.beforeBedtimeMinutes = std::vector<double>{60, 30};
    Rule late;
    late.afterBedtimeMinutes = std::vector<double>{30, 90};
    catalog.themes["sleep"] =
        ThemeDef{"Sleep",
                 "Winding down at night",
                 {{"bedtime", moment("Bedtime", bedtime)}, {"very_late", moment("Late", late)}}};
    Rule lunch;
    lunch.hours = std::vector<double>{11, 13};
    catalog.themes["meals"] = ThemeDef{"Meals", "Regular meals", {{"lunch", moment("Lunch", lunch)}}};
    Rule rest;
    rest.continuousActiveMinutes = 50.9;
    catalog.themes["eyes"] =
        ThemeDef{"Eyes", "Looking away from the screen", {{"eye_rest", moment("Eye rest", rest)}}};
    return catalog;
}

// The first moment of each fixture theme.
inline std::string firstMoment(const std::string& theme) {
    const Catalog catalog = browseMoments();
    const auto it = catalog.themes.find(theme);
    // An unknown theme, or one without moments, gives "none", and browsePack then files its lines
    // under "none".
    return it == catalog.themes.end() || it->second.moments.empty() ? "none"
                                                                    : it->second.moments.begin()->first;
}

inline Pack browsePack(std::string id, std::string name, std::string theme,
                       std::vector<Expression> frames = {Expression::happy, Expression::sleepy,
                                                         Expression::love},
                       Expression sample = Expression::happy) {
    // The atlas layout is the same for every pack; only the frames and the sample expression vary.
    Pack p;
    p.format = 1;
    p.id = std::move(id);
    p.name = std::move(name);
    p.theme = std::move(theme);
    p.tagline = p.name + " keeps you company";
    p.vibe = "calm";
    p.expressions.file = "atlas.png";
    p.expressions.columns = 4;
    p.expressions.rows = 2;
    p.expressions.cell = 256;
    p.expressions.ledge = 0.86;
    p.expressions.frames = std::move(frames);
    // For example, browsePack("a", "Ann", "water") puts "Ann says hello" and "Ann says more" under
    // water_sip, the only water moment.
    p.lines[firstMoment(p.theme)] = {Line{p.name + " says hello", sample},
                                     Line{p.name + " says more", sample}};
    return p;
}

inline BrowseEntry entry(std::string id, std::string name, std::string theme, bool last = false) {
    BrowseEntry e;
    e.id = std::move(id);
    e.name = std::move(name);
    e.theme = std::move(theme);
    e.tagline = e.name + " from the catalog";
    e.vibe = "bright";
    e.last = last;
    e.sample = Line{e.name + "'s sample", Expression::curious};
    return e;
}

using fixtures::crewOf;

// A session over the fixture themes, onboarded, with the given packs and crew; a model over it.
struct BrowseWorld {
    explicit BrowseWorld(std::vector<Pack> packs = {}, Crew crew = {}, Settings settings = onboarded(),
                         Catalog moments = browseMoments())
        : session(std::make_unique<AppSession>(std::move(moments), std::move(packs), std::move(crew),
                                               std::move(settings), SchedulerState{}, Calendar::utc())) {
        // A fixed session time, so results do not depend on the real clock.
        session->now = [] { return Date{1000}; };
        // The hook captures this, so the world has to stay at the address where it was built while
        // the catalog can call it.
        catalog->installs = [this](const std::string& id) { install(id); };
    }

    // A download left waiting holds its model, which holds the catalog: the waiting work goes first.
    ~BrowseWorld() {
        catalog->downloads.clear();
        catalog->thumbnails.clear();
        catalog->refreshes.clear();
    }

    static Settings onboarded() {
        Settings s;
        s.onboarded = true;
        return s;
    }

    std::shared_ptr<BrowseModel> make(std::optional<std::string> selected = std::nullopt,
                                      std::shared_ptr<StageModel> stage = nullptr) {
        // Replaces any earlier model; install notifies whichever model was made last.
        model = BrowseModel::make(*session, catalog, std::move(stage), std::move(selected), clock);
        // Routes the model's picks through picked, which returns 0 until a test replaces it.
        model->pick = [this](std::int64_t n) { return picked(n); };
        return model;
    }

    // What a download of the id puts into the session: a pack made from its catalog entry.
    void install(const std::string& id) {
        // Starts from the session's current packs, so installing one id keeps the others.
        std::map<std::string, Pack> packs;
        for (const auto& p : session->packs())
            packs.emplace(p.id, p);
        if (catalog->entriesValue) {
            // A catalog entry yields a default pack from its name and theme unless installable
            // holds one for the id; emplace leaves an already installed pack of that id in place.
            for (const auto& e : *catalog->entriesValue) {
                if (e.id == id && !installable.contains(id))
                    packs.emplace(id, browsePack(e.id, e.name, e.theme));
            }
        }
        // A prepared pack from installable replaces whatever pack of that id was there.
        if (auto it = installable.find(id); it != installable.end())
            packs.insert_or_assign(id, it->second);
        // With dropInstalls, the session keeps its old packs but the model is still told that
        // packs changed.
        if (!dropInstalls)
            session->reloadPacks(packs);
        if (model)
            model->packsChanged();
    }

    // Card ids in card order, for comparing against an expected list.
    std::vector<std::string> ids(const std::vector<BrowseCard>& cards) const {
        std::vector<std::string> out;
        for (const auto& c : cards)
            out.push_back(c.id);
        return out;
    }

    std::unique_ptr<AppSession> session;
    std::shared_ptr<FakeBrowseCatalog> catalog = std::make_shared<FakeBrowseCatalog>();
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<BrowseModel> model;
    // Prepared packs that a download of their id installs in place of the default pack made from
    // the entry.
    std::map<std::string, Pack> installable;
    bool dropInstalls = false;
    std::function<std::int64_t(std::int64_t)> picked = [](std::int64_t) { return 0; };
};

} // namespace wrenlings::testing
