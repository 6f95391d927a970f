// The Browse model's face cycle, catalog thumbnails and art retention.

#include "tests/models/BrowseFixtures.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>

namespace wrenlings {
namespace {

using testing::browsePack;
using testing::BrowseWorld;
using testing::crewOf;
using testing::entry;
using E = Expression;

// Otter has three faces with sleepy as its sample, mono has one face, and the ready catalog lists
// fox, which is not downloaded. Selecting otter and opening Browse leaves the cycle running when
// each test begins.
struct FaceWorld : BrowseWorld {
    FaceWorld()
        : BrowseWorld({browsePack("otter", "Otter", "water", {E::happy, E::sleepy, E::love}, E::sleepy),
                       browsePack("mono", "Mono", "eyes", {E::happy})}) {
        catalog->entriesValue = std::vector{entry("fox", "Fox", "meals")};
        catalog->stateValue = BrowseCatalogState::ready();
        make("otter");
        model->browseOpened();
    }
    // Reads the face counter that each timing assertion checks.
    std::int64_t count() const { return model->faceCycle(); }
};

// The first tick comes 2.4 s after a start and later ones every 3.2 s: 0 at 2.39, 1 at 2.4, 2 at
// 5.6. Choosing otter again gives ticks at 2.4, 5.6 and 8.8, so 3.
TEST(BrowseFaces, SelectingRestartsTheCycleThenItTicksEvery3Point2Seconds) {
    FaceWorld w;
    EXPECT_TRUE(w.model->faceCycleRunning());
    w.clock->advance(2.39);
    EXPECT_EQ(w.count(), 0);
    w.clock->advance(0.01);
    EXPECT_EQ(w.count(), 1);
    w.clock->advance(3.2);
    EXPECT_EQ(w.count(), 2);

    w.model->choose("mono"); // one face: stops, back to 0
    EXPECT_EQ(w.count(), 0);
    EXPECT_FALSE(w.model->faceCycleRunning());
    w.clock->advance(10);
    EXPECT_EQ(w.count(), 0);

    w.model->choose("otter");
    w.clock->advance(2.4 + 3.2 * 2);
    EXPECT_EQ(w.count(), 3);
}

// A catalog-only card previews just the happy face and keeps the cycle stopped; its finished
// download starts the cycle, whose first tick again waits 2.4 s.
TEST(BrowseFaces, ANotDownloadedCardOffersOneFaceUntilItsPackArrives) {
    FaceWorld w;
    w.model->choose("fox");
    EXPECT_EQ(w.model->previewFaces(*w.model->card("fox")), std::vector<E>{E::happy});
    EXPECT_FALSE(w.model->faceCycleRunning());
    w.clock->advance(0.3); // the automatic download starts
    w.catalog->finishDownload("fox");
    EXPECT_TRUE(w.model->faceCycleRunning());
    w.clock->advance(2.4);
    EXPECT_EQ(w.count(), 1);
}

// Ticks at 2.4 and 5.6 give 2, which minimizing freezes through 20 s; restoring keeps the 2 but
// the next tick waits the full 2.4 s, not 3.2.
TEST(BrowseFaces, MinimizingStopsWithoutResetAndRestoringWaitsAfresh) {
    FaceWorld w;
    w.clock->advance(2.4 + 3.2);
    ASSERT_EQ(w.count(), 2);
    w.model->browseMinimizedToDock();
    EXPECT_TRUE(w.model->browseMinimized());
    w.clock->advance(20);
    EXPECT_EQ(w.count(), 2);
    w.model->browseRestoredFromDock();
    w.clock->advance(2.39);
    EXPECT_EQ(w.count(), 2);
    w.clock->advance(0.01);
    EXPECT_EQ(w.count(), 3);
}

// Closing from the characters pane stops without resetting, and reopening resets to 0. Closing on
// the Settings pane switches back to characters and resets, yet the cycle stays stopped because
// the window is closed.
TEST(BrowseFaces, ClosingStopsAndReopeningRestartsFromZero) {
    FaceWorld w;
    w.clock->advance(2.4);
    w.model->browseClosed();
    EXPECT_FALSE(w.model->browseVisible());
    EXPECT_EQ(w.count(), 1); // no reset: there was no Settings pane to leave
    w.clock->advance(20);
    EXPECT_EQ(w.count(), 1);
    w.model->browseOpened();
    EXPECT_EQ(w.count(), 0);
    w.clock->advance(2.4);
    EXPECT_EQ(w.count(), 1);

    w.model->showSettings();
    w.model->browseClosed(); // closing on the Settings pane comes back to the characters
    EXPECT_EQ(w.model->pane(), BrowsePane::characters);
    EXPECT_EQ(w.count(), 0);
    EXPECT_FALSE(w.model->faceCycleRunning());
}

// The count stays 1 through 10 s on Settings; returning resets it and the first tick again takes
// 2.4 s.
TEST(BrowseFaces, TheSettingsPaneStopsTheCycleAndReturningRestartsIt) {
    FaceWorld w;
    w.clock->advance(2.4);
    w.model->showSettings();
    w.clock->advance(10);
    EXPECT_EQ(w.count(), 1);
    w.model->showCharacters();
    EXPECT_EQ(w.count(), 0);
    w.clock->advance(2.4);
    EXPECT_EQ(w.count(), 1);
}

// The token shows that a repeated false restarts nothing; time spent off changes nothing, and
// turning cycling on restarts with the 2.4 s first wait.
TEST(BrowseFaces, CyclesFacesSwitch) {
    FaceWorld w;
    w.clock->advance(2.4);
    w.model->setCyclesFaces(false);
    EXPECT_EQ(w.count(), 0);
    EXPECT_FALSE(w.model->faceCycleRunning());
    const auto token = w.model->faceCycleToken();
    w.model->setCyclesFaces(false); // the same value: nothing
    EXPECT_EQ(w.model->faceCycleToken(), token);
    w.clock->advance(2.4 + 3.2);
    w.model->setCyclesFaces(true);
    EXPECT_TRUE(w.model->faceCycleRunning());
    w.clock->advance(2.4);
    EXPECT_EQ(w.count(), 1);
}

// packsChanged keeps the running timer, so the ticks at 2.4 and 5.6 both land.
TEST(BrowseFaces, ACallWithoutRestartLeavesARunningCycleAlone) {
    FaceWorld w;
    w.clock->advance(2.4);
    w.model->packsChanged();
    w.clock->advance(3.2);
    EXPECT_EQ(w.count(), 2);
}

// The counter is 0 before and after each choice, so neither notifies; only the first tick does.
TEST(BrowseFaces, TheCounterIsNotWrittenWhenAlreadyZero) {
    FaceWorld w;
    int told = 0;
    auto watch = w.model->faces().subscribe([&] { ++told; });
    w.model->choose("mono");
    w.model->choose("otter");
    EXPECT_EQ(told, 0);
    w.clock->advance(2.4);
    EXPECT_EQ(told, 1);
}

// The sample face leads and the rest keep their order, an absent sample changes nothing, the list
// stops at three, and no frames falls back to happy.
TEST(BrowseFaces, PreviewFaces) {
    struct Case {
        const char* name;
        std::vector<E> frames;
        E sample;
        std::vector<E> faces;
    };
    for (const Case& c : {
             Case{"sample face first",
                  {E::happy, E::sleepy, E::love},
                  E::sleepy,
                  {E::sleepy, E::happy, E::love}},
             Case{"missing sample face",
                  {E::angry, E::love, E::caring},
                  E::sleepy,
                  {E::angry, E::love, E::caring}},
             Case{"at most three",
                  {E::happy, E::curious, E::proud, E::love},
                  E::happy,
                  {E::happy, E::curious, E::proud}},
             Case{"one frame", {E::annoyed}, E::happy, {E::annoyed}},
             Case{"no frames", {}, E::proud, {E::happy}},
         }) {
        // Each case builds its own world so cases cannot affect each other.
        BrowseWorld w({browsePack("otter", "Otter", "water", c.frames, c.sample)});
        auto m = w.make();
        EXPECT_EQ(m->previewFaces(*m->card("otter")), c.faces) << c.name;
    }
}

// MARK: - Thumbnails

struct ThumbWorld : BrowseWorld {
    // Every entry lacks an installed pack, so each card starts not downloaded.
    explicit ThumbWorld(int count) {
        std::vector<BrowseEntry> entries;
        for (int i = 0; i < count; ++i)
            entries.push_back(entry(id(i), "Name " + id(i), "water"));
        catalog->entriesValue = entries;
        catalog->stateValue = BrowseCatalogState::ready();
        make();
    }
    // Zero-padding makes id(3) "c03", so below 100 text order equals number order, which the
    // ascending retry order relies on.
    static std::string id(int i) { return fmt::format("c{:02d}", i); }
    // image false makes the catalog report a failure.
    void load(int i, bool image = true) {
        model->loadThumbnail(id(i));
        catalog->finishThumbnail(id(i), image);
    }
};

// An installed card and an unknown id send nothing. Of two requests for c00 only one reaches the
// catalog; one completion runs at once, the other when the catalog finishes, after which the image
// is stored and heads the order.
TEST(BrowseThumbnails, OnlyNotDownloadedCardsAreFetchedAndEachOnce) {
    ThumbWorld w(2);
    w.install(ThumbWorld::id(1));
    w.model->loadThumbnail(ThumbWorld::id(1));
    w.model->loadThumbnail("nobody");
    EXPECT_TRUE(w.catalog->thumbnails.empty());
    EXPECT_TRUE(w.model->requestedThumbnails().empty());

    int finished = 0;
    w.model->loadThumbnail(ThumbWorld::id(0), [&] { ++finished; });
    w.model->loadThumbnail(ThumbWorld::id(0), [&] { ++finished; });
    EXPECT_EQ(finished, 1);
    EXPECT_EQ(w.catalog->thumbnails.size(), 1u);
    w.catalog->finishThumbnail(ThumbWorld::id(0));
    EXPECT_EQ(finished, 2);
    EXPECT_TRUE(w.model->thumbnails().contains(ThumbWorld::id(0)));
    EXPECT_EQ(w.model->thumbnailOrder(), std::vector<std::string>{ThumbWorld::id(0)});
}

// The order is newest first and retention keeps 24 of it plus visible ids. The 25th load drops
// c00, the oldest; the 26th ages c01 out of the recent 24, but being on screen keeps it, so 25
// images remain. Dropping c00 also forgets its request, so the catalog's list then holds just the
// new one.
TEST(BrowseThumbnails, The25thLoadEvictsTheOldestUnlessItsTileIsOnScreen) {
    ThumbWorld w(30);
    w.model->cardAppeared(ThumbWorld::id(1));
    for (int i = 0; i < 26; ++i)
        w.load(i);
    EXPECT_EQ(w.model->thumbnails().size(), 25u); // 24 recent plus c01 on screen
    EXPECT_FALSE(w.model->thumbnails().contains(ThumbWorld::id(0)));
    EXPECT_TRUE(w.model->thumbnails().contains(ThumbWorld::id(1)));
    EXPECT_FALSE(w.model->requestedThumbnails().contains(ThumbWorld::id(0)));
    EXPECT_EQ(w.model->thumbnailOrder().front(), ThumbWorld::id(25));
    // The evicted one can be requested again.
    w.model->loadThumbnail(ThumbWorld::id(0));
    EXPECT_EQ(w.catalog->thumbnails.size(), 1u);
}

// Failed ids are not requested again, and an offline refresh leaves them waiting. A refresh ending
// ready empties the set and retries one id at a time in ascending order; its completion runs after
// the last retry, and c03 failing again puts it back.
TEST(BrowseThumbnails, FailuresWaitForARefreshThatEndsReady) {
    ThumbWorld w(4);
    w.load(3, false);
    w.load(1, false);
    w.model->loadThumbnail(ThumbWorld::id(3)); // not asked again
    EXPECT_TRUE(w.catalog->thumbnails.empty());
    EXPECT_EQ(w.model->failedThumbnails(), (std::set<std::string>{"c01", "c03"}));

    w.model->refresh();
    w.catalog->finishRefresh(BrowseCatalogState::offline(std::nullopt));
    EXPECT_TRUE(w.catalog->thumbnails.empty());
    EXPECT_EQ(w.model->failedThumbnails().size(), 2u);

    bool done = false;
    w.model->refresh([&] { done = true; });
    w.catalog->finishRefresh(BrowseCatalogState::ready());
    // One at a time, in ascending order.
    ASSERT_EQ(w.catalog->thumbnails.size(), 1u);
    EXPECT_EQ(w.catalog->thumbnails[0].id, "c01");
    EXPECT_TRUE(w.model->failedThumbnails().empty());
    w.catalog->finishThumbnail("c01");
    ASSERT_EQ(w.catalog->thumbnails.size(), 1u);
    EXPECT_EQ(w.catalog->thumbnails[0].id, "c03");
    EXPECT_FALSE(done);
    w.catalog->finishThumbnail("c03", false);
    EXPECT_TRUE(done);
    EXPECT_EQ(w.model->failedThumbnails(), (std::set<std::string>{"c03"}));
}

// Limit 2 keeps a and b, d is added as visible, and zzz is ignored because the order lacks it.
TEST(BrowseThumbnails, RetainedKeepsTheRecentAndTheVisibleOfTheOrder) {
    const std::vector<std::string> order{"a", "b", "c", "d"};
    EXPECT_EQ(BrowseModel::retained(order, {"d", "zzz"}, 2), (std::set<std::string>{"a", "b", "d"}));
    EXPECT_EQ(BrowseModel::retained(order, {}, 0), std::set<std::string>{});
}

// Releasing the model while the request is pending must let the late completion run without
// reaching it.
TEST(BrowseThumbnails, AReleasedModelIgnoresALateThumbnail) {
    ThumbWorld w(1);
    w.model->loadThumbnail(ThumbWorld::id(0));
    w.model.reset();
    EXPECT_TRUE(w.catalog->finishThumbnail(ThumbWorld::id(0)));
}

// MARK: - Art retention

TEST(BrowseArt, RecentSelectionsAndTheArtToKeep) {
    // Fifty-five choices pass the history's cap of 50, newest first; choosing c52 again moves it
    // to the front instead of adding a copy. onKeepArt receives the first six of that history, as
    // this world has no crew.
    ThumbWorld w(60);
    std::vector<std::set<std::string>> told;
    w.model->onKeepArt = [&](const std::set<std::string>& ids) { told.push_back(ids); };
    for (int i = 0; i < 55; ++i)
        w.model->choose(ThumbWorld::id(i));
    w.model->choose(ThumbWorld::id(52)); // already there: to the front, not twice
    const auto& recent = w.model->recentSelections();
    EXPECT_EQ(recent.size(), 50u);
    EXPECT_EQ(recent[0], "c52");
    EXPECT_EQ(recent[1], "c54");
    EXPECT_EQ(std::count(recent.begin(), recent.end(), "c52"), 1);
    ASSERT_FALSE(told.empty());
    EXPECT_EQ(told.back(), (std::set<std::string>{"c52", "c54", "c53", "c51", "c50", "c49"}));
    const auto calls = told.size();
    w.model->clearSelection();
    EXPECT_EQ(told.size(), calls); // nothing selected: not told
    EXPECT_EQ(w.model->recentSelections().size(), 50u);
}

// The crew member's art is kept although owl is the selection.
TEST(BrowseArt, TheCrewIsAlwaysKept) {
    BrowseWorld w({browsePack("otter", "Otter", "water"), browsePack("owl", "Owl", "sleep")},
                  crewOf({{"water", "otter"}}));
    auto m = w.make("owl");
    EXPECT_EQ(m->artToKeep(), (std::set<std::string>{"otter", "owl"}));
}

} // namespace
} // namespace wrenlings
