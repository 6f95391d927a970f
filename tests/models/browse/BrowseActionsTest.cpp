// The Browse model's actions on a character and the catalog's condition as the window shows it.

#include "tests/models/BrowseFixtures.h"

#include "WrenlingsUI/models/stage/StageModel.h"

#include <gtest/gtest.h>

#include <limits>

namespace wrenlings {
namespace {

using testing::browsePack;
using testing::BrowseWorld;
using testing::crewOf;
using testing::entry;
using Action = BrowseModel::Action;

// A BrowseWorld whose catalog is ready and lists two entries not yet downloaded, fox (eyes) and
// yak (water), next to the loaded otter pack. Tries are recorded as (visit, pack id) and crew
// changes are counted. The crew tests pass their own packs and crew through the constructor.
struct ActionWorld : BrowseWorld {
    explicit ActionWorld(std::vector<Pack> packs = {browsePack("otter", "Otter", "water")}, Crew crew = {})
        : BrowseWorld(std::move(packs), std::move(crew)) {
        // Entries and state are assigned directly, before make() builds the model. Later tests use
        // setState and setEntries to change them on a live model.
        catalog->entriesValue = std::vector{entry("fox", "Fox", "eyes"), entry("yak", "Yak", "water")};
        catalog->stateValue = BrowseCatalogState::ready();
        make();
        model->onTry = [this](const Visit& visit, const Pack& pack) { tries.push_back({visit, pack.id}); };
        model->onCrewChanged = [this] { ++crewChanges; };
    }

    // A reminder held on a stage of its own.
    void showReminder() {
        // A stage with its own manual clock, separate from w.clock, so the reminder's timing is
        // driven apart from the model's own timers.
        stageClock = std::make_shared<ManualClock>();
        stage = std::make_shared<StageModel>(stageClock);
        // make() replaces the model, so the try recorder has to be attached again on the next
        // line, or tries would go unrecorded.
        make(std::nullopt, stage);
        model->onTry = [this](const Visit& visit, const Pack& pack) { tries.push_back({visit, pack.id}); };
        // An infinite duration keeps the reminder up for the rest of the test.
        stage->show(Visit{"otter", "water_sip", Line{"Drink", Expression::happy}, VisitKind::reminder},
                    *session->pack("otter"), std::numeric_limits<double>::infinity());
        // The reminder is expected to count as showing only after the stage clock moves.
        stageClock->advance(1);
        ASSERT_TRUE(model->reminderShowing());
    }

    std::vector<std::pair<Visit, std::string>> tries;
    int crewChanges = 0;
    std::shared_ptr<ManualClock> stageClock;
    std::shared_ptr<StageModel> stage;
};

// MARK: - Trying

TEST(BrowseTry, ALoadedCharacterIsTriedAtOnce) {
    // otter is already loaded, so the try needs no download and its completion runs before
    // tryInNotch returns. The visit is a greeting with moment "browse_try" and a line built from
    // the pack's name.
    ActionWorld w;
    bool done = false;
    w.model->tryInNotch("otter", [&] { done = true; });
    EXPECT_TRUE(done);
    ASSERT_EQ(w.tries.size(), 1u);
    const Visit& visit = w.tries[0].first;
    EXPECT_EQ(visit.packID, "otter");
    EXPECT_EQ(visit.momentID, "browse_try");
    EXPECT_EQ(visit.kind, VisitKind::greeting);
    EXPECT_EQ(visit.line.text, "Otter says hello");
    EXPECT_TRUE(w.catalog->downloads.empty());
    EXPECT_TRUE(w.model->working().empty());
}

// While fox's download is pending, a second try is dropped and its completion is called at once.
// The first completion waits for the download, and only one fetch is made.
TEST(BrowseTry, ASecondTryWhileTheFirstWaitsIsDropped) {
    ActionWorld w;
    int finished = 0;
    w.model->tryInNotch("fox", [&] { ++finished; });
    w.model->tryInNotch("fox", [&] { ++finished; });
    EXPECT_EQ(finished, 1); // the second returned at once
    EXPECT_EQ(w.catalog->downloadCount("fox"), 1u);
    EXPECT_EQ(w.model->working().at("fox"), Action::tryInNotch);
    EXPECT_TRUE(w.model->isDownloading("fox"));
    // Ending the fake download runs the first try's completion, which brings finished to 2.
    w.catalog->finishDownload("fox");
    EXPECT_EQ(finished, 2);
    ASSERT_EQ(w.tries.size(), 1u);
    EXPECT_EQ(w.tries[0].second, "fox");
    EXPECT_TRUE(w.model->working().empty());
    EXPECT_FALSE(w.model->isDownloading("fox"));
}

TEST(BrowseTry, ATryJoinsARunningAutomaticDownload) {
    ActionWorld w;
    w.model->choose("fox");
    // choose schedules an automatic download on w.clock. The test expects it to have started once
    // 0.3 seconds have passed.
    w.clock->advance(0.3);
    ASSERT_EQ(w.catalog->downloadCount("fox"), 1u);
    EXPECT_EQ(w.model->working().at("fox"), Action::download);
    // A try on a running download relabels the working action rather than fetching again. When the
    // download ends, the try runs and both working and prefetching are empty.
    w.model->tryInNotch("fox");
    EXPECT_EQ(w.catalog->downloadCount("fox"), 1u); // no second fetch
    EXPECT_EQ(w.model->working().at("fox"), Action::tryInNotch);
    w.catalog->finishDownload("fox");
    EXPECT_EQ(w.tries.size(), 1u);
    EXPECT_TRUE(w.model->working().empty());
    EXPECT_TRUE(w.model->prefetching().empty());
    EXPECT_FALSE(w.model->downloadRunning("fox"));
}

// While a reminder shows, the try is refused entirely. The completion runs, but no download,
// working entry or failure is left, and performTry on the selection does nothing.
TEST(BrowseTry, ARefusedTryWhileAReminderShowsLeavesNoTrace) {
    ActionWorld w;
    w.showReminder();
    EXPECT_EQ(w.model->tryTitle(), "Try after this reminder");
    w.model->select("otter");
    EXPECT_FALSE(w.model->canTrySelected());
    bool done = false;
    w.model->tryInNotch("fox", [&] { done = true; });
    EXPECT_TRUE(done);
    EXPECT_TRUE(w.catalog->downloads.empty());
    EXPECT_TRUE(w.model->working().empty());
    EXPECT_TRUE(w.model->failures().empty());
    w.model->performTry();
    EXPECT_TRUE(w.tries.empty());
}

// The reminder arrives after the download has started. When the download finishes, the try is
// dropped and no failure is recorded.
TEST(BrowseTry, AReminderThatArrivesDuringTheDownloadCancelsTheTrySilently) {
    ActionWorld w;
    w.stageClock = std::make_shared<ManualClock>();
    w.stage = std::make_shared<StageModel>(w.stageClock);
    w.make(std::nullopt, w.stage);
    w.model->onTry = [&](const Visit& visit, const Pack& pack) { w.tries.push_back({visit, pack.id}); };
    w.model->tryInNotch("fox");
    w.stage->show(Visit{"otter", "water_sip", Line{"Drink", Expression::happy}, VisitKind::reminder},
                  *w.session->pack("otter"), std::numeric_limits<double>::infinity());
    w.stageClock->advance(1);
    w.catalog->finishDownload("fox");
    EXPECT_TRUE(w.tries.empty());
    EXPECT_TRUE(w.model->failures().empty());
    EXPECT_TRUE(w.model->working().empty());
}

// The picker is handed 3, the two bedtime lines plus the one very_late line, while "other" is not
// counted. The flattened order is b1, b2, v1. Out-of-range picks are clamped: -5 becomes 0 (b1)
// and 99 becomes 2 (v1).
TEST(BrowseTry, TryLinePicksFromTheThemesMomentsAndClampsThePick) {
    ActionWorld w;
    auto pack = browsePack("otter", "Otter", "sleep");
    pack.lines = {{"bedtime", {Line{"b1", Expression::sleepy}, Line{"b2", Expression::happy}}},
                  {"very_late", {Line{"v1", Expression::love}}},
                  {"other", {Line{"x", Expression::happy}}}};
    BrowseCard card;
    card.sample = Line{"sample", Expression::curious};
    struct Case {
        std::int64_t picked;
        const char* text;
    };
    for (const Case& c : {Case{0, "b1"}, Case{1, "b2"}, Case{2, "v1"}, Case{-5, "b1"}, Case{99, "v1"}}) {
        // Replaces the random pick. The lambda captures c by reference, and c stays valid for the
        // loop body in which tryLine is called.
        w.picked = [&](std::int64_t n) {
            EXPECT_EQ(n, 3);
            return c.picked;
        };
        EXPECT_EQ(w.model->tryLine(pack, card).text, c.text) << c.picked;
    }
    // With an unknown theme, or a theme whose moments have no lines in the pack, tryLine falls
    // back to the card's sample line.
    pack.theme = "unknown";
    EXPECT_EQ(w.model->tryLine(pack, card), card.sample);
    pack.theme = "water";
    EXPECT_EQ(w.model->tryLine(pack, card), card.sample); // no lines for the theme's moments
}

// performTry and performPrimary act on the selected card. Primary on a card already in the crew
// does nothing, and with no selection both calls do nothing.
TEST(BrowseTry, TheGridKeysActOnTheSelection) {
    ActionWorld w;
    w.model->select("otter");
    EXPECT_TRUE(w.model->canTrySelected());
    w.model->performTry();
    EXPECT_EQ(w.tries.size(), 1u);
    w.model->performPrimary();
    EXPECT_EQ(w.model->card("otter")->status, BrowseCard::Status::inCrew);
    w.model->performPrimary(); // in the crew: nothing
    EXPECT_TRUE(w.model->working().empty());

    w.model->clearSelection();
    w.model->performTry();
    w.model->performPrimary();
    EXPECT_EQ(w.tries.size(), 1u);
}

// MARK: - Downloads and failures

TEST(BrowseDownloads, NothingDownloadsByItselfWhileOffline) {
    ActionWorld w;
    // The state passes through loading before going offline, as a real check would.
    w.catalog->setState(BrowseCatalogState::loading());
    w.catalog->setState(BrowseCatalogState::offline(std::nullopt));
    w.model->choose("fox");
    w.clock->advance(1);
    EXPECT_TRUE(w.catalog->downloads.empty());
    EXPECT_FALSE(w.model->canTrySelected());
    w.model->performPrimary();
    EXPECT_TRUE(w.catalog->downloads.empty());
    // Only a card that still needs a download gets an offline note, which names it. The loaded
    // otter gets none.
    EXPECT_EQ(w.model->offlineNote(*w.model->card("fox")), "You're offline. Connect to download Fox.");
    EXPECT_FALSE(w.model->offlineNote(*w.model->card("otter")).has_value());
    // Refreshing keeps the offline decision until the check ends.
    w.catalog->setState(BrowseCatalogState::loading());
    w.model->choose("fox");
    w.clock->advance(1);
    EXPECT_TRUE(w.catalog->downloads.empty());
}

// A failed automatic download is kept as a failure holding the action and the error. It stops
// reserving the faces row, and selecting the card again does not retry. Only retryDownload starts
// a new fetch, again labelled as a download, and success leaves the card available without a try.
TEST(BrowseDownloads, AFailedAutomaticDownloadWaitsForRetry) {
    ActionWorld w;
    w.model->choose("fox");
    w.clock->advance(0.3);
    w.catalog->finishDownload("fox", BrowseDownloadError::network);
    EXPECT_EQ(w.model->failures().at("fox"),
              (BrowseModel::Failure{Action::download, BrowseDownloadError::network}));
    EXPECT_EQ(w.model->downloadError("fox"), "Couldn't download Fox.");
    EXPECT_FALSE(w.model->reservesFacesRow(*w.model->card("fox")));

    w.model->choose("yak");
    w.model->choose("fox");
    w.clock->advance(1);
    EXPECT_TRUE(w.catalog->downloads.empty()); // selecting again does not retry

    w.model->retryDownload("fox");
    EXPECT_TRUE(w.model->failures().empty());
    EXPECT_EQ(w.catalog->downloadCount("fox"), 1u);
    EXPECT_EQ(w.model->working().at("fox"), Action::download);
    w.catalog->finishDownload("fox");
    EXPECT_EQ(w.model->card("fox")->status, BrowseCard::Status::available);
    EXPECT_TRUE(w.tries.empty());
}

// retryDownload repeats the action that failed, so here a successful retry also runs the try.
TEST(BrowseDownloads, AFailedTryIsRetriedAsATry) {
    ActionWorld w;
    w.model->tryInNotch("fox");
    w.catalog->finishDownload("fox", BrowseDownloadError::network);
    EXPECT_EQ(w.model->failures().at("fox").action, Action::tryInNotch);
    w.model->retryDownload("fox");
    w.catalog->finishDownload("fox");
    EXPECT_EQ(w.tries.size(), 1u);
    EXPECT_TRUE(w.model->failures().empty());
}

// Each error maps to its own text naming the card's display name. A new world for each case keeps
// earlier failures out.
TEST(BrowseDownloads, FailureTexts) {
    struct Case {
        BrowseDownloadError error;
        const char* text;
    };
    for (const Case& c : {Case{BrowseDownloadError::notInCatalog, "Couldn't find Fox in the catalog."},
                          Case{BrowseDownloadError::network, "Couldn't download Fox."},
                          Case{BrowseDownloadError::rejected, "Fox didn't download correctly."},
                          Case{BrowseDownloadError::couldNotSave, "Couldn't save Fox."}}) {
        ActionWorld w;
        w.model->run(Action::addToCrew, "fox");
        w.catalog->finishDownload("fox", c.error);
        EXPECT_EQ(w.model->downloadError("fox"), c.text);
        EXPECT_EQ(w.model->failures().at("fox").action, Action::addToCrew);
    }
}

// Once the card has gone from the catalog, the failure text falls back to the raw id, so "fox"
// appears in lowercase. An id without a failure gives no text.
TEST(BrowseDownloads, AFailureWhoseCardHasGoneIsNamedByItsId) {
    ActionWorld w;
    w.model->run(Action::download, "fox");
    w.catalog->finishDownload("fox", BrowseDownloadError::couldNotSave);
    w.catalog->setEntries(std::vector<BrowseEntry>{});
    EXPECT_EQ(w.model->downloadError("fox"), "Couldn't save fox.");
    EXPECT_FALSE(w.model->downloadError("yak").has_value());
}

// The fake reports success but installs nothing, and the model records that as rejected.
TEST(BrowseDownloads, ADownloadThatLeftNoPackIsRejected) {
    ActionWorld w;
    w.dropInstalls = true;
    w.model->run(Action::download, "fox");
    w.catalog->finishDownload("fox");
    EXPECT_EQ(w.model->failures().at("fox").error, BrowseDownloadError::rejected);
}

// A failure survives a new plain download but is cleared by a new try or add.
TEST(BrowseDownloads, ANewTryOrAddClearsTheFailureButADownloadDoesNot) {
    ActionWorld w;
    w.model->run(Action::addToCrew, "fox");
    w.catalog->finishDownload("fox", BrowseDownloadError::network);
    w.model->run(Action::download, "fox");
    EXPECT_TRUE(w.model->failures().contains("fox"));
    w.catalog->finishDownload("fox", BrowseDownloadError::network);
    w.model->run(Action::tryInNotch, "fox");
    EXPECT_FALSE(w.model->failures().contains("fox"));
}

// isDownloading also counts downloads the catalog reports on its own, not only those the model
// started.
TEST(BrowseDownloads, ProgressCountsTheCatalogsOwnDownloads) {
    ActionWorld w;
    EXPECT_FALSE(w.model->isDownloading("yak"));
    w.catalog->downloadingValue = {"yak"};
    EXPECT_TRUE(w.model->isDownloading("yak"));
}

// An id with no card gets its completion called and starts nothing.
TEST(BrowseDownloads, AnIdWithoutACardIsIgnored) {
    ActionWorld w;
    bool done = false;
    w.model->run(Action::tryInNotch, "ghost", [&] { done = true; });
    EXPECT_TRUE(done);
    EXPECT_TRUE(w.catalog->downloads.empty());
    EXPECT_TRUE(w.model->working().empty());
}

// While the try is pending, something other than w.model still holds the model, so the weak
// pointer stays alive. Once the download finishes, the model is released and the try is still
// delivered.
TEST(BrowseDownloads, ARunningActionKeepsTheModelAlive) {
    ActionWorld w;
    w.model->tryInNotch("fox");
    std::weak_ptr<BrowseModel> weak = w.model;
    w.model.reset();
    EXPECT_FALSE(weak.expired());
    w.catalog->finishDownload("fox");
    EXPECT_TRUE(weak.expired());
    EXPECT_EQ(w.tries.size(), 1u);
}

// MARK: - Crew and host

TEST(BrowseCrew, AddingReplacesTheThemesMemberAndTakesOverAsHost) {
    struct Case {
        const char* name;
        Crew crew;
        std::optional<std::string> host;
    };
    for (const Case& c : {
             Case{"member is the host", crewOf({{"water", "otter"}, {"eyes", "lynx"}}, "otter"), "yak"},
             Case{"member is the fallback host", crewOf({{"water", "otter"}, {"eyes", "lynx"}}), "yak"},
             Case{"member is not the host", crewOf({{"water", "otter"}, {"eyes", "lynx"}}, "lynx"), "lynx"},
             Case{"theme without a member", crewOf({{"eyes", "lynx"}}), "lynx"},
         }) {
        ActionWorld w({browsePack("otter", "Otter", "water"), browsePack("lynx", "Lynx", "eyes")}, c.crew);
        // yak is not downloaded, so the crew only changes after its download finishes.
        w.model->primary("yak");
        w.catalog->finishDownload("yak");
        EXPECT_EQ(w.session->crew().members.at("water"), "yak") << c.name;
        EXPECT_EQ(w.session->crew().hostID(), c.host) << c.name;
        EXPECT_EQ(w.crewChanges, 1) << c.name;
    }
}

// Adding a member that is already in the crew sends no property notification and no crew change.
TEST(BrowseCrew, AddingACrewMemberDoesNothing) {
    ActionWorld w({browsePack("otter", "Otter", "water")}, crewOf({{"water", "otter"}}));
    std::vector<BrowseProperty> heard;
    auto watch = w.model->subscribe([&](BrowseProperty p) { heard.push_back(p); });
    w.model->run(Action::addToCrew, "otter");
    EXPECT_TRUE(heard.empty());
    EXPECT_EQ(w.crewChanges, 0);
}

// Default Settings count as not set up, unlike BrowseWorld::onboarded(). The session refuses the
// add without any failure or crew change.
TEST(BrowseCrew, BeforeSetupTheSessionRefusesSilently) {
    Settings notOnboarded;
    BrowseWorld w({browsePack("otter", "Otter", "water")}, {}, notOnboarded);
    w.make();
    int changes = 0;
    w.model->onCrewChanged = [&] { ++changes; };
    w.model->primary("otter");
    EXPECT_EQ(changes, 0);
    EXPECT_TRUE(w.model->failures().empty());
    EXPECT_TRUE(w.session->crew().members.empty());
}

// makeHost is ignored for the current host, for a card outside the crew, and for a crew member
// with no card (mole). Only lynx is accepted, with one crew change, some notifications and no
// working entry.
TEST(BrowseCrew, MakeHost) {
    ActionWorld w({browsePack("otter", "Otter", "water"), browsePack("lynx", "Lynx", "eyes")},
                  crewOf({{"water", "otter"}, {"eyes", "lynx"}, {"meals", "mole"}}, "otter"));
    int heard = 0;
    auto watch = w.model->subscribe([&](BrowseProperty) { ++heard; });
    EXPECT_FALSE(w.model->canMakeHost(*w.model->card("otter"))); // the host
    EXPECT_FALSE(w.model->canMakeHost(*w.model->card("fox")));   // not in the crew
    w.model->makeHost("otter");
    w.model->makeHost("fox");
    w.model->makeHost("mole"); // a member without a loaded pack (and without a card)
    EXPECT_EQ(heard, 0);
    EXPECT_EQ(w.crewChanges, 0);

    ASSERT_TRUE(w.model->canMakeHost(*w.model->card("lynx")));
    w.model->makeHost("lynx");
    EXPECT_TRUE(w.model->isHost("lynx"));
    EXPECT_EQ(w.crewChanges, 1);
    EXPECT_GT(heard, 0);
    EXPECT_TRUE(w.model->working().empty());
}

// MARK: - Catalog state, banner and refresh

TEST(BrowseCatalogState, Banners) {
    struct Case {
        const char* name;
        BrowseCatalogState state;
        bool cards;
        std::optional<BrowseModel::Banner> banner;
    };
    using Banner = BrowseModel::Banner;
    for (const Case& c : {
             Case{"idle", BrowseCatalogState::idle(), true, std::nullopt},
             Case{"ready", BrowseCatalogState::ready(), true, std::nullopt},
             Case{"offline, no date", BrowseCatalogState::offline(std::nullopt), true,
                  Banner{Banner::Kind::offline, std::nullopt, ""}},
             Case{"offline, dated", BrowseCatalogState::offline(Date{42}), false,
                  Banner{Banner::Kind::offline, Date{42}, ""}},
             Case{"failed with cards", BrowseCatalogState::failed("Couldn't check the characters."), true,
                  Banner{Banner::Kind::failed, std::nullopt,
                         "Couldn't check for new characters. You can still try and add these."}},
             Case{"failed without cards",
                  BrowseCatalogState::failed("Couldn't load the characters. Try again."), false,
                  Banner{Banner::Kind::failed, std::nullopt, "Couldn't load the characters. Try again."}},
         }) {
        BrowseWorld w(c.cards ? std::vector{browsePack("otter", "Otter", "water")} : std::vector<Pack>{});
        w.catalog->stateValue = c.state;
        EXPECT_EQ(w.make()->banner(), c.banner) << c.name;
    }
}

// During a retry after going offline, the banner and shownState stay at offline with date 7, with
// no skeletons. When the refresh finishes ready, the completion runs and the banner clears.
TEST(BrowseCatalogState, ARetryKeepsTheBannerAndShowsTheCheckingLine) {
    ActionWorld w;
    w.catalog->setState(BrowseCatalogState::loading());
    w.catalog->setState(BrowseCatalogState::offline(Date{7}));
    bool done = false;
    w.model->retry([&] { done = true; });
    w.catalog->setState(BrowseCatalogState::loading());
    EXPECT_TRUE(w.model->refreshing());
    EXPECT_EQ(w.model->banner()->kind, BrowseModel::Banner::Kind::offline);
    EXPECT_EQ(w.model->shownState(), BrowseCatalogState::offline(Date{7}));
    EXPECT_FALSE(w.model->showsSkeletons());
    w.catalog->finishRefresh(BrowseCatalogState::ready());
    EXPECT_TRUE(done);
    EXPECT_FALSE(w.model->banner().has_value());
    EXPECT_FALSE(w.model->refreshing());
}

// Skeletons need all three: a loading state, no entries ever received (entriesValue unset, unlike
// the empty vector below), and no loaded packs. The first entries to arrive end them.
TEST(BrowseCatalogState, SkeletonsOnlyForTheVeryFirstCheckWithNothingToList) {
    BrowseWorld empty;
    empty.catalog->stateValue = BrowseCatalogState::loading();
    auto m = empty.make();
    EXPECT_TRUE(m->showsSkeletons());
    EXPECT_EQ(m->emptyText(), BrowseModel::pickPrompt);
    empty.catalog->setEntries(std::vector{entry("fox", "Fox", "eyes")});
    EXPECT_FALSE(m->showsSkeletons());

    BrowseWorld cached;
    cached.catalog->stateValue = BrowseCatalogState::loading();
    cached.catalog->entriesValue = std::vector<BrowseEntry>{};
    EXPECT_FALSE(cached.make()->showsSkeletons());

    BrowseWorld crew({browsePack("otter", "Otter", "water")});
    crew.catalog->stateValue = BrowseCatalogState::loading();
    EXPECT_FALSE(crew.make()->showsSkeletons());
}

} // namespace
} // namespace wrenlings
