// The Browse model and grid over a catalog of 500 characters: rebuilding the listed cards, one search
// keystroke, one selection move, and one frame of the grid painted offscreen.

#include "WrenlingsCore/Catalog.h"
#include "WrenlingsCore/Pack.h"
#include "WrenlingsCore/SchedulerState.h"
#include "WrenlingsUI/models/shell/AppSession.h"
#include "WrenlingsUI/models/browse/BrowseCatalog.h"
#include "WrenlingsUI/models/browse/BrowseModel.h"
#include "WrenlingsUI/models/stage/StageClock.h"
#include "WrenlingsUI/views/stage/ArtStore.h"
#include "WrenlingsUI/views/browse/BrowseGrid.h"
#include "WrenlingsUI/views/browse/BrowseKit.h"
#include "WrenlingsUI/views/browse/BrowseTiles.h"
#include "WrenlingsUI/views/browse/BrowseWindowController.h"
#include "WrenlingsUI/views/browse/CardImages.h"
#include "WrenlingsUI/views/kit/WRType.h"

#include <QApplication>
#include <QImage>
#include <QPainter>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

namespace wrenlings {
namespace {

// Fixture paths come from the source tree through WRENLINGS_SOURCE_DIR, not from the bundle.
const std::filesystem::path source(WRENLINGS_SOURCE_DIR);

// A catalog that answers at once and never changes.
class StillCatalog : public BrowseCatalog {
  public:
    // One shared RGBA picture answers every thumbnail request: 264 by 264 pixels at 4 bytes a
    // pixel, with every byte 180, which is 278,784 bytes.
    explicit StillCatalog(std::vector<BrowseEntry> list) : list(std::move(list)) {
        picture->width = 264;
        picture->height = 264;
        picture->pixels.assign(264 * 264 * 4, 180);
    }
    std::optional<std::vector<BrowseEntry>> entries() const override { return list; }
    BrowseCatalogState state() const override { return BrowseCatalogState::ready(); }
    std::set<std::string> downloading() const override { return {}; }
    Subscription subscribeWillChange(std::function<void()> handler) override {
        return changes.subscribe(std::move(handler));
    }
    void refresh(std::function<void()> done) override { done(); }
    void download(const std::string&, std::function<void(DownloadResult)> done) override {
        // Every download fails at once with a network error, so nothing is ever installed.
        done(std::unexpected(BrowseDownloadError::network));
    }
    void thumbnail(const std::string&, std::function<void(std::shared_ptr<const RgbaImage>)> done) override {
        done(picture);
    }

  private:
    std::vector<BrowseEntry> list;
    std::shared_ptr<RgbaImage> picture = std::make_shared<RgbaImage>();
    // Subscribers are stored here, but nothing in this class fires a change.
    Observable<> changes;
};

// Drops every timed callback, so the model's delayed steps never run during a benchmark.
class NoClock : public StageClock {
  public:
    void after(double, std::function<void()>) override {}
};

struct World {
    // Only packs whose pack.json loads are kept, and each kept id also gets its folder and its
    // Pack in the maps that ArtStore reads.
    World() {
        auto moments = Catalog::load(source / "resources/moments.json");
        std::vector<Pack> packs;
        std::map<std::string, std::filesystem::path> folders;
        std::map<std::string, Pack> byID;
        for (const char* id : {"bolt", "snooze", "coach-flex", "kapi", "melo", "mirchi", "ollie", "roru",
                               "sir-pounce", "ticky"}) {
            if (auto pack = Pack::load(source / "resources/Packs" / id / "pack.json")) {
                packs.push_back(*pack);
                folders[id] = source / "resources/Packs" / id;
                byID[id] = *pack;
            }
        }
        std::vector<std::string> themes;
        for (const auto& [id, theme] : moments->themes)
            themes.push_back(id);
        std::vector<BrowseEntry> entries;
        // The 490 invented entries cycle through the catalog's theme ids. Odd i is named Zephyr
        // and even i is named Amber, followed by (i * 7919) % 1000, so i = 3 gives Zephyr Ünïcode
        // 757. Every 50th entry, ten in all, is marked last, and every third entry from i = 0 is
        // bright.
        for (int i = 0; i < 490; ++i) {
            BrowseEntry e;
            e.id = fmt::format("character-{:03d}", i);
            e.name = fmt::format("{} Ünïcode {}", i % 2 ? "Zephyr" : "Amber", (i * 7919) % 1000);
            e.theme = themes[static_cast<std::size_t>(i) % themes.size()];
            e.tagline = "A friend who keeps an eye on the day and says so kindly.";
            e.vibe = i % 3 ? "calm and steady" : "bright";
            e.last = i % 50 == 0;
            e.sample = Line{"Time for a sip of water.", Expression::happy};
            entries.push_back(std::move(e));
        }
        Crew crew;
        crew.set("melo", "water");
        crew.set("snooze", "sleep");
        Settings settings;
        settings.onboarded = true;
        session =
            std::make_unique<AppSession>(*moments, packs, crew, settings, SchedulerState{}, Calendar::utc());
        catalog = std::make_shared<StillCatalog>(std::move(entries));
        model = BrowseModel::make(*session, catalog, nullptr, std::nullopt, std::make_shared<NoClock>());
        art = std::make_shared<ArtStore>(source / "resources/Packs", folders, byID);
    }
    std::unique_ptr<AppSession> session;
    std::shared_ptr<StillCatalog> catalog;
    std::shared_ptr<BrowseModel> model;
    std::shared_ptr<ArtStore> art;
};

// One World is built on first use and shared by every benchmark here, so a query or selection that
// one benchmark leaves behind is seen by the next.
World& world() {
    static World w;
    return w;
}

QApplication& app() {
    // argc and argv are static because QApplication keeps referring to them for as long as it
    // exists.
    static int argc = 1;
    static char name[] = "browse-bench";
    static char* argv[] = {name, nullptr};
    // With overwrite set to 0, an existing QT_QPA_PLATFORM setting is kept; otherwise Qt runs
    // offscreen. The variable is set before the application object is created.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // The application object and the font registration are each made once, on the first call,
    // however many benchmarks call app().
    static auto* application = new QApplication(argc, argv);
    static const bool fonts = WRType::registerFonts();
    (void)fonts;
    return *application;
}

void BM_ListedCards(benchmark::State& state) {
    auto& m = *world().model;
    for (auto _ : state) {
        // The whole card list is rebuilt on each iteration; the label reports its size after
        // timing.
        auto cards = m.allCards();
        benchmark::DoNotOptimize(cards.data());
    }
    state.SetLabel(fmt::format("{} cards", m.allCards().size()));
}
BENCHMARK(BM_ListedCards)->Unit(benchmark::kMicrosecond);

void BM_SearchKeystroke(benchmark::State& state) {
    auto& m = *world().model;
    bool longer = false;
    for (auto _ : state) {
        // Typing one more letter (and taking it back): the filters run and the selection follows.
        m.setQuery(longer ? "zephyr 1" : "zephyr");
        longer = !longer;
        auto shown = m.cards();
        benchmark::DoNotOptimize(shown.data());
    }
    // The empty query restores the full list for the benchmarks that follow on the shared model.
    m.setQuery("");
}
BENCHMARK(BM_SearchKeystroke)->Unit(benchmark::kMicrosecond);

void BM_SelectionMove(benchmark::State& state) {
    auto& m = *world().model;
    // Starts from the 101st listed card and alternates right and left moves with the same
    // argument, so the selection goes back and forth near that card.
    m.select(m.allCards()[100].id);
    bool right = true;
    for (auto _ : state) {
        m.move(right ? BrowseModel::Move::right : BrowseModel::Move::left, 3);
        right = !right;
    }
}
BENCHMARK(BM_SelectionMove)->Unit(benchmark::kMicrosecond);

// The grid as the window shows it: 518 wide, its card pictures asked for.
struct ShownGrid {
    // images is declared before grid, so it is constructed first and the pointer handed to the
    // grid refers to a built object; swapping the two declarations would break that.
    ShownGrid()
        : images(world().art), grid(world().model, &images, std::make_shared<BrowseKit::Thumbnails>()) {
        // The grid is sized like the one in the window, shown, and refreshed once so its cards
        // exist before timing.
        grid.resize(518, 668);
        grid.show();
        grid.refresh();
    }
    CardImages images;
    BrowseGrid grid;
};

void BM_GridFrame(benchmark::State& state) {
    app();
    ShownGrid shown;
    auto& grid = shown.grid;
    auto& images = shown.images;
    QApplication::processEvents();
    // Card pictures of the loaded packs decode off the main thread; wait for those on screen.
    for (int i = 0; i < 200 && images.loadingCount() > 0; ++i) {
        // Each round processes events for at most 10 ms and there are at most 200 rounds, so the
        // wait lasts about two seconds at most; timing then starts whether or not loading has
        // finished.
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    // One image the size of the viewport is reused, so each iteration measures only rendering.
    QImage frame(grid.viewport()->size(), QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        grid.viewport()->render(&frame);
        benchmark::DoNotOptimize(frame.bits());
    }
    state.SetLabel(
        fmt::format("{} tiles listed, {} on screen", grid.shownCards().size(), grid.onScreen().size()));
}
BENCHMARK(BM_GridFrame)->Unit(benchmark::kMicrosecond);

void BM_GridRefresh(benchmark::State& state) {
    app();
    ShownGrid shown;
    for (auto _ : state)
        shown.grid.refresh();
}
BENCHMARK(BM_GridRefresh)->Unit(benchmark::kMicrosecond);

void BM_WindowRefresh(benchmark::State& state) {
    app();
    auto& w = world();
    BrowseWindowController controller(w.model, w.art);
    // Reduced motion is turned on, and 50 rounds of event processing let the window settle before
    // timing.
    controller.setReduceMotion(true);
    controller.window()->resize(1080, 720);
    controller.window()->show();
    w.model->select("bolt");
    for (int i = 0; i < 50; ++i)
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    for (auto _ : state) {
        // Every view reads the model again, as after a reload of the packs.
        w.model->packsChanged();
        QApplication::processEvents();
    }
}
BENCHMARK(BM_WindowRefresh)->Unit(benchmark::kMicrosecond);

void BM_Paint500Tiles(benchmark::State& state) {
    app();
    // A 264-pixel picture at device pixel ratio 2 draws as 132 logical pixels. Each tile rectangle
    // at (10, 10) is 154 wide and 154 * 1.3196, about 203.2, high, so it ends near 213 inside the
    // 240-high target, and all 500 paints land on the same spot.
    QImage picture(264, 264, QImage::Format_ARGB32_Premultiplied);
    picture.fill(QColor(120, 160, 220));
    picture.setDevicePixelRatio(2);
    QImage target(180, 240, QImage::Format_ARGB32_Premultiplied);
    BrowseTiles::Tile tile;
    tile.name = "Zephyr Ünïcode 512";
    tile.areaName = "Water";
    tile.image = picture;
    tile.inCrew = true;
    for (auto _ : state) {
        // A fresh painter is made each iteration and ends when it leaves scope, so the setup and
        // teardown of painting are timed too.
        QPainter p(&target);
        for (int i = 0; i < 500; ++i)
            BrowseTiles::paint(p, QRectF(10, 10, 154, 154 * 1.3196), tile);
    }
}
BENCHMARK(BM_Paint500Tiles)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace wrenlings
