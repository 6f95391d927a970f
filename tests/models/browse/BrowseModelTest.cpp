// The Browse model's cards, their order, search and areas, the selection, panes and links, and the sidebar.

#include "tests/models/BrowseFixtures.h"

#include "WrenlingsUI/models/settings/SettingsModel.h"
#include "WrenlingsUI/models/stage/StageModel.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>

namespace wrenlings {
namespace {

using testing::browsePack;
using testing::BrowseWorld;
using testing::crewOf;
using ::testing::ElementsAre;
using testing::entry;
using Status = BrowseCard::Status;

// MARK: - Cards

TEST(BrowseCards, PackAndCatalogEntryOfOneIdMakeOneCardFromThePack) {
    // Otter is a crew pack and a catalog entry, owl a pack only, fox catalog only. Packs are
    // listed first, then catalog-only entries, and a pack's card takes only the last flag from its
    // entry.
    BrowseWorld w({browsePack("otter", "Otter", "water"), browsePack("owl", "Owl", "sleep")},
                  crewOf({{"water", "otter"}}));
    auto otter = entry("otter", "Catalog Otter", "water", true);
    w.catalog->entriesValue = std::vector{otter, entry("fox", "Fox", "eyes")};
    auto m = w.make();

    const auto every = m->everyCard();
    ASSERT_EQ(w.ids(every), (std::vector<std::string>{"otter", "owl", "fox"}));
    EXPECT_EQ(every[0].name, "Otter");
    EXPECT_EQ(every[0].tagline, "Otter keeps you company");
    EXPECT_EQ(every[0].status, Status::inCrew);
    EXPECT_TRUE(every[0].last); // only the flag comes from the catalog
    EXPECT_EQ(every[0].areaName, "Water");
    EXPECT_EQ(every[0].sample.text, "Otter says hello");
    EXPECT_EQ(every[1].status, Status::available);
    EXPECT_FALSE(every[1].last); // a pack the catalog does not list
    EXPECT_EQ(every[2].status, Status::notDownloaded);
    EXPECT_EQ(every[2].sample, (Line{"Fox's sample", Expression::curious}));
}

// A pack with an unknown theme or no line under the moment its theme reads the sample from makes
// no card. The ghost entry fails on its theme as well, and the catalog's mute entry adds no second
// card beside the pack's.
TEST(BrowseCards, PacksWithoutASampleLineOrKnownThemeAreLeftToTheCatalog) {
    auto unknownTheme = browsePack("ghost", "Ghost", "haunting");
    auto noLines = browsePack("mute", "Mute", "water");
    noLines.lines.clear();
    auto emptyList = browsePack("blank", "Blank", "eyes");
    emptyList.lines["eye_rest"].clear();
    auto otherMoment = browsePack("off", "Off", "meals");
    otherMoment.lines = {{"dinner", {Line{"later", Expression::happy}}}};
    BrowseWorld w(
        {unknownTheme, noLines, emptyList, otherMoment, browsePack("mute", "Second Mute", "water")});
    w.catalog->entriesValue =
        std::vector{entry("mute", "Catalog Mute", "water"), entry("ghost", "Ghost", "haunting")};
    auto m = w.make();

    const auto every = m->everyCard();
    ASSERT_EQ(w.ids(every), (std::vector<std::string>{"mute"}));
    // The first "mute" pack has no line, the second one does: the second makes the card.
    EXPECT_EQ(every[0].name, "Second Mute");
    EXPECT_EQ(every[0].status, Status::available);
}

TEST(BrowseCards, FirstOfTwoPacksWithOneIdWins) {
    BrowseWorld w({browsePack("otter", "First", "water"), browsePack("otter", "Second", "water")});
    auto m = w.make();
    ASSERT_EQ(m->everyCard().size(), 1u);
    EXPECT_EQ(m->card("otter")->name, "First");
}

// card(id) must give the first card with that id in everyCard, or nothing. The unknown-theme fox
// entry makes no card, so the first valid one, Fox, wins over Fox Again.
TEST(BrowseCards, CardLookupAgreesWithEveryCard) {
    auto noLines = browsePack("mute", "Mute", "water");
    noLines.lines.clear();
    BrowseWorld w({browsePack("otter", "Otter", "water"), noLines, browsePack("owl", "Owl", "sleep")},
                  crewOf({{"sleep", "owl"}}));
    w.catalog->entriesValue = std::vector{entry("mute", "Catalog Mute", "water"),
                                          entry("otter", "X", "water", true), entry("fox", "Fox", "unknown"),
                                          entry("fox", "Fox", "eyes"), entry("fox", "Fox Again", "eyes")};
    auto m = w.make();
    for (const std::string id : {"otter", "mute", "owl", "fox", "nobody"}) {
        std::optional<BrowseCard> expected;
        for (const auto& c : m->everyCard())
            if (c.id == id && !expected)
                expected = c;
        EXPECT_EQ(m->card(id), expected) << id;
    }
    EXPECT_EQ(m->card("fox")->name, "Fox");
}

// Offline, allCards and the counts drop not-downloaded cards, yet card() still finds them. The
// later loading state shows settled lagging the live state, keeping the offline list until ready
// arrives.
TEST(BrowseCards, OfflineHidesNotDownloadedCardsUntilTheCatalogIsBack) {
    BrowseWorld w({browsePack("otter", "Otter", "water")});
    w.catalog->entriesValue = std::vector{entry("fox", "Fox", "eyes"), entry("ant", "Ant", "water")};
    w.catalog->stateValue = BrowseCatalogState::ready();
    auto m = w.make();
    EXPECT_EQ(w.ids(m->allCards()), (std::vector<std::string>{"ant", "fox", "otter"}));

    w.catalog->setState(BrowseCatalogState::loading());
    w.catalog->setState(BrowseCatalogState::offline(std::nullopt));
    EXPECT_EQ(w.ids(m->allCards()), (std::vector<std::string>{"otter"}));
    EXPECT_TRUE(m->card("fox").has_value());
    EXPECT_EQ(m->count(std::nullopt), 1);

    // While the next check runs, the window stays on what it last settled on.
    w.catalog->setState(BrowseCatalogState::loading());
    EXPECT_EQ(m->settled().kind, BrowseCatalogState::Kind::offline);
    EXPECT_EQ(w.ids(m->allCards()), (std::vector<std::string>{"otter"}));

    w.catalog->setState(BrowseCatalogState::ready());
    EXPECT_EQ(w.ids(m->allCards()), (std::vector<std::string>{"ant", "fox", "otter"}));
}

// With no state set, allCards holds only the installed pack.
TEST(BrowseCards, BeforeTheFirstIndexOnlyPacksAreListed) {
    BrowseWorld w({browsePack("otter", "Otter", "water")});
    auto m = w.make();
    EXPECT_EQ(w.ids(m->allCards()), (std::vector<std::string>{"otter"}));
}

// Loading is never a settled state, so a model made during it starts on idle with no banner; an
// offline state, its date included, is taken as it is.
TEST(BrowseCards, AModelMadeWhileLoadingStartsSettledOnIdle) {
    BrowseWorld w;
    w.catalog->stateValue = BrowseCatalogState::loading();
    auto m = w.make();
    EXPECT_EQ(m->settled(), BrowseCatalogState::idle());
    EXPECT_FALSE(m->banner().has_value());

    BrowseWorld offline;
    offline.catalog->stateValue = BrowseCatalogState::offline(Date{5});
    EXPECT_EQ(offline.make()->settled(), BrowseCatalogState::offline(Date{5}));
}

// Ordinary cards come first, then the crew, then last-flagged cards, each group by name ignoring
// case and then by id: cat, zed and zed2 lead, b-crew is crew, a-late and yak are last.
TEST(BrowseCards, OrderLastThenOutsideTheCrewThenNameThenId) {
    BrowseWorld w({browsePack("b-crew", "Bee", "water"), browsePack("a-late", "Aardvark", "eyes"),
                   browsePack("zed", "zed", "sleep"), browsePack("zed2", "Zed", "meals")},
                  crewOf({{"water", "b-crew"}}));
    w.catalog->entriesValue = std::vector{entry("a-late", "Aardvark", "eyes", true),
                                          entry("cat", "Cat", "water"), entry("yak", "Yak", "water", true)};
    auto m = w.make();
    // Names that differ only in case tie and the id decides: "zed" before "zed2".
    EXPECT_EQ(w.ids(m->allCards()),
              (std::vector<std::string>{"cat", "zed", "zed2", "b-crew", "a-late", "yak"}));
}

// Ranks are fixed when a model is made, so joining the crew (primary completes at once here) or a
// finished download leaves the order. make() replaces w.model, whose new ranks put cat in group 1.
TEST(BrowseCards, ATileKeepsItsPlaceWhenItJoinsTheCrewOrIsDownloaded) {
    BrowseWorld w({browsePack("cat", "Cat", "water"), browsePack("owl", "Owl", "sleep")});
    w.catalog->entriesValue = std::vector{entry("ant", "Ant", "eyes")};
    w.catalog->stateValue = BrowseCatalogState::ready();
    auto m = w.make();
    const auto before = w.ids(m->allCards());
    EXPECT_EQ(before, (std::vector<std::string>{"ant", "cat", "owl"}));

    bool done = false;
    m->primary("cat", [&] { done = true; });
    ASSERT_TRUE(done);
    EXPECT_EQ(m->card("cat")->status, Status::inCrew);
    m->run(BrowseModel::Action::download, "ant");
    w.catalog->finishDownload("ant");
    EXPECT_EQ(m->card("ant")->status, Status::available);
    EXPECT_EQ(w.ids(m->allCards()), before);
    // A fresh model ranks afresh: the crew member moves behind the others.
    EXPECT_EQ(w.ids(w.make()->allCards()), (std::vector<std::string>{"ant", "owl", "cat"}));
    EXPECT_EQ(w.model->ranks().at("cat").group, 1);
}

// Only crew members get a status; the label joins name, area and status title with commas, and an
// unknown theme's area name is its id.
TEST(BrowseCards, StatusLineAndAccessibilityLabel) {
    BrowseWorld w({browsePack("otter", "Otter", "water"), browsePack("owl", "Owl", "sleep")},
                  crewOf({{"water", "otter"}}));
    auto m = w.make();
    const auto otter = *m->card("otter");
    const auto owl = *m->card("owl");
    EXPECT_EQ(m->cardStatus(otter), CardStatus::inCrew);
    EXPECT_EQ(title(CardStatus::inCrew), "In your crew");
    EXPECT_EQ(m->accessibilityLabel(otter), "Otter, Water, In your crew");
    EXPECT_FALSE(m->cardStatus(owl).has_value());
    EXPECT_EQ(m->accessibilityLabel(owl), "Owl, Sleep");
    EXPECT_EQ(m->areaName("unknown-theme"), "unknown-theme");
}

// The weak pointer shows nothing else holds the model, and the catalog drops its observer with it.
// The later catalog and stage events must then reach nobody.
TEST(BrowseCards, AReleasedModelHearsNothingMore) {
    BrowseWorld w({browsePack("otter", "Otter", "water")});
    auto clock = std::make_shared<ManualClock>();
    auto stage = std::make_shared<StageModel>(clock);
    w.make(std::nullopt, stage);
    EXPECT_EQ(w.catalog->observers(), 1u);
    std::weak_ptr<BrowseModel> weak = w.model;
    w.model.reset();
    EXPECT_TRUE(weak.expired());
    EXPECT_EQ(w.catalog->observers(), 0u);
    w.catalog->setState(BrowseCatalogState::ready()); // nothing to tell
    stage->show(Visit{"otter", "water_sip", Line{"hi", Expression::happy}, VisitKind::greeting},
                *w.session->pack("otter"));
    clock->advance(1);
}

// A catalog state change is heard as catalog, packsChanged as cards; the stage visit arrives only
// once the clock runs, so advance(0) delivers it last. Other notices may come between, hence the
// lower bound.
TEST(BrowseCards, ObserversHearOfCatalogStageAndPackChanges) {
    BrowseWorld w({browsePack("otter", "Otter", "water")});
    auto clock = std::make_shared<ManualClock>();
    auto stage = std::make_shared<StageModel>(clock);
    auto m = w.make(std::nullopt, stage);
    std::vector<BrowseProperty> heard;
    auto watch = m->subscribe([&](BrowseProperty p) { heard.push_back(p); });
    w.catalog->setState(BrowseCatalogState::loading());
    m->packsChanged();
    stage->show(Visit{"otter", "water_sip", Line{"hi", Expression::happy}, VisitKind::greeting},
                *w.session->pack("otter"));
    clock->advance(0);
    ASSERT_GE(heard.size(), 3u);
    EXPECT_EQ(heard[0], BrowseProperty::catalog);
    EXPECT_EQ(heard[1], BrowseProperty::cards);
    EXPECT_EQ(heard.back(), BrowseProperty::stage);
}

// MARK: - Search and areas

struct SearchWorld : BrowseWorld {
    // Adds plain, whose tagline but not name mentions otter: the session's packs are copied into a
    // map by id, plain is added, all are reloaded, and mole is selected.
    SearchWorld()
        : BrowseWorld({browsePack("otter", "Otter", "water"), browsePack("cafe", "Café Owl", "sleep"),
                       browsePack("lynx", "Lynx", "eyes"), browsePack("mole", "Mole", "meals")}) {
        auto p = browsePack("plain", "Plain", "water");
        p.tagline = "Sips like an otter";
        std::map<std::string, Pack> packs;
        for (const auto& existing : session->packs())
            packs.emplace(existing.id, existing);
        packs.emplace(p.id, p);
        session->reloadPacks(packs);
        make("mole");
    }
};

// Spaces alone neither filter nor count as filtering; a lone line break matches every card yet
// sets filtering().
TEST(BrowseSearch, BlankQueriesShowEverythingButOnlyLineBreaksCountAsFiltering) {
    SearchWorld w;
    const auto all = w.ids(w.model->cards());
    EXPECT_EQ(all.size(), 5u);
    w.model->setQuery("   ");
    EXPECT_EQ(w.ids(w.model->cards()), all);
    EXPECT_FALSE(w.model->filtering());
    w.model->setQuery("\n");
    EXPECT_EQ(w.ids(w.model->cards()), all);
    EXPECT_TRUE(w.model->filtering());
}

// The query is trimmed and compared without case: otter matches by name, plain only by tagline, so
// the name match leads.
TEST(BrowseSearch, NameMatchesComeFirstThenOtherFields) {
    SearchWorld w;
    w.model->setQuery(" otter ");
    EXPECT_EQ(w.ids(w.model->cards()), (std::vector<std::string>{"otter", "plain"}));
    // The theme's description: "Winding down at night" belongs to sleep.
    w.model->setQuery("NIGHT");
    EXPECT_EQ(w.ids(w.model->cards()), (std::vector<std::string>{"cafe"}));
    // Area names and vibes are searched too.
    w.model->setQuery("meals");
    EXPECT_EQ(w.ids(w.model->cards()), (std::vector<std::string>{"mole"}));
    w.model->setQuery("calm");
    EXPECT_EQ(w.model->cards().size(), 5u);
}

TEST(BrowseSearch, CapitalsWithoutAccentsFindAccentedNames) {
    SearchWorld w;
    w.model->setQuery("CAFE");
    EXPECT_EQ(w.ids(w.model->cards()), (std::vector<std::string>{"cafe"}));
}

// A query hiding the selection moves it to the first match; when nothing matches it is cleared and
// remembered, and an empty query restores and forgets it. At the end the remembered otter is
// hidden by the eyes area, so the first shown card, lynx, is selected.
TEST(BrowseSearch, TheSelectionFollowsTheSearchAndIsRememberedWhileNothingShows) {
    SearchWorld w;
    auto& m = *w.model;
    ASSERT_EQ(m.selected(), "mole");
    m.setQuery("otter");
    EXPECT_EQ(m.selected(), "otter"); // the first match
    m.setQuery("zzz");
    EXPECT_FALSE(m.selected().has_value());
    EXPECT_EQ(m.remembered(), "otter");
    m.setQuery("");
    EXPECT_EQ(m.selected(), "otter");
    EXPECT_FALSE(m.remembered().has_value());

    // A remembered card the filters now hide gives way to the first shown card.
    m.setQuery("zzz");
    m.setArea("eyes");
    m.setQuery("");
    EXPECT_EQ(m.selected(), "lynx");
}

// setArea selects the area's first card; the inline comments trace each case of show(area).
TEST(BrowseSearch, ChoosingAnAreaSelectsItsFirstCard) {
    SearchWorld w;
    auto& m = *w.model;
    m.setArea("water");
    EXPECT_EQ(m.selected(), "otter");
    m.choose("plain");
    m.show("water"); // already in force, selection inside: unchanged
    EXPECT_EQ(m.selected(), "plain");
    m.setQuery("lynx"); // hides every water card
    EXPECT_FALSE(m.selected().has_value());
    m.show("water"); // clears the search, which brings the put-aside card back
    EXPECT_EQ(m.query(), "");
    EXPECT_EQ(m.selected(), "plain");
    m.clearSelection();
    m.show("water"); // nothing selected: the area's first card
    EXPECT_EQ(m.selected(), "otter");
    m.show("nothing-here");
    EXPECT_FALSE(m.selected().has_value());
    EXPECT_TRUE(m.cards().empty());
}

// Areas come from the listed cards: zeta and lower exist only through catalog entries and vanish
// offline. Case counts in names, so capitals sort before apple, and the two areas named Water fall
// back to id order.
TEST(BrowseSearch, AreasAreSortedByNameThenIdAndFollowTheListedCards) {
    Catalog moments = testing::browseMoments();
    moments.themes["zeta"] = ThemeDef{"Water", "", {{"z", testing::moment("Z")}}};
    moments.themes["lower"] = ThemeDef{"apple", "", {{"l", testing::moment("L")}}};
    BrowseWorld w({browsePack("otter", "Otter", "water")}, {}, BrowseWorld::onboarded(), moments);
    w.catalog->entriesValue =
        std::vector{entry("z1", "Z", "zeta"), entry("l1", "L", "lower"), entry("f", "F", "eyes")};
    auto m = w.make();
    std::vector<std::string> ids;
    for (const auto& a : m->areas())
        ids.push_back(a.id + ":" + a.name);
    // Letter case counts: "Eyes" and "Water" before "apple"; equal names by id.
    EXPECT_THAT(ids, ElementsAre("eyes:Eyes", "water:Water", "zeta:Water", "lower:apple"));

    w.catalog->setState(BrowseCatalogState::offline(std::nullopt));
    ASSERT_EQ(m->areas().size(), 1u);
    EXPECT_EQ(m->areas()[0].id, "water");
}

TEST(BrowseSearch, EmptyStateTexts) {
    EXPECT_EQ(BrowseModel::noMatchTitle("cat"), "No characters match \u201ccat\u201d.");
    EXPECT_EQ(BrowseModel::emptyAreaTitle, "No characters here yet.");
}

// MARK: - Selection, panes and links

TEST(BrowseSelection, TheWindowOpensOnACharacterOutsideTheCrew) {
    // The first card outside the crew is selected; if all are crew, the first card; with none,
    // nothing.
    BrowseWorld crewOnly({browsePack("otter", "Otter", "water")}, crewOf({{"water", "otter"}}));
    EXPECT_EQ(crewOnly.make()->selected(), "otter");
    BrowseWorld mixed({browsePack("ant", "Ant", "water"), browsePack("bee", "Bee", "eyes")},
                      crewOf({{"water", "ant"}}));
    EXPECT_EQ(mixed.make()->selected(), "bee");
    BrowseWorld empty;
    EXPECT_FALSE(empty.make()->selected().has_value());
}

// Five cards in three columns form rows a b c and d e. Left and right step one card across row
// ends and stop at the list ends; up and down step by the column count and stay when the target is
// missing. Zero or negative counts move by one card, and the largest count must not wrap into a
// valid index.
TEST(BrowseSelection, ArrowKeys) {
    BrowseWorld w({browsePack("a", "A", "water"), browsePack("b", "B", "water"),
                   browsePack("c", "C", "water"), browsePack("d", "D", "water"),
                   browsePack("e", "E", "water")});
    auto m = w.make();
    using M = BrowseModel::Move;
    struct Case {
        const char* from;
        M move;
        std::int64_t columns;
        const char* to;
    };
    for (const Case& c : {
             Case{"e", M::right, 3, "e"}, // last card
             Case{"a", M::left, 3, "a"},  // first card
             Case{"d", M::left, 3, "c"},  // first of a row goes to the end of the row above
             Case{"c", M::right, 3, "d"}, // and back
             Case{"b", M::up, 3, "b"},    // first row
             Case{"c", M::down, 3, "c"},  // nothing a full row below: the last row is partial
             Case{"b", M::down, 3, "e"},
             Case{"e", M::up, 3, "b"},
             Case{"b", M::down, 0, "c"}, // no column count moves by one card
             Case{"c", M::up, -4, "b"},
             Case{"a", M::down, std::numeric_limits<std::int64_t>::max(), "a"},
         }) {
        m->choose(c.from);
        m->move(c.move, c.columns);
        EXPECT_EQ(m->selected(), c.to) << c.from << " " << int(c.move) << " " << c.columns;
    }
}

// Without a selection shown, an arrow picks the first shown card; with none shown, the selection
// stays empty.
TEST(BrowseSelection, AnArrowWithoutAShownSelectionSelectsTheFirstCard) {
    BrowseWorld w({browsePack("a", "A", "water"), browsePack("b", "B", "eyes")});
    auto m = w.make();
    m->clearSelection();
    m->move(BrowseModel::Move::up, 3);
    EXPECT_EQ(m->selected(), "a");
    m->select("zzz"); // an id no card shows
    m->move(BrowseModel::Move::left, 3);
    EXPECT_EQ(m->selected(), "a");
    m->clearSelection();
    m->setQuery("nothing");
    m->move(BrowseModel::Move::right, 3);
    EXPECT_FALSE(m->selected().has_value());
}

// A not-downloaded choice schedules its download 0.3 s later and a newer choice cancels it: fox at
// 0 and yak at 0.2 give one download, yak's at 0.5, recorded in working().
TEST(BrowseSelection, OnlyTheLastOfTwoQuickChoicesDownloads) {
    BrowseWorld w;
    w.catalog->entriesValue = std::vector{entry("fox", "Fox", "eyes"), entry("yak", "Yak", "water")};
    auto m = w.make();
    m->choose("fox");
    w.clock->advance(0.2);
    m->choose("yak");
    w.clock->advance(0.2);
    EXPECT_TRUE(w.catalog->downloads.empty());
    w.clock->advance(0.1);
    ASSERT_EQ(w.catalog->downloads.size(), 1u);
    EXPECT_EQ(w.catalog->downloads[0].id, "yak");
    EXPECT_TRUE(m->isDownloading("yak"));
    EXPECT_EQ(m->working().at("yak"), BrowseModel::Action::download);
}

// The delayed download is skipped because fox is no longer selected when it fires.
TEST(BrowseSelection, ADownloadIsDroppedWhenTheSelectionMovedOn) {
    BrowseWorld w({browsePack("otter", "Otter", "water")});
    w.catalog->entriesValue = std::vector{entry("fox", "Fox", "eyes")};
    auto m = w.make();
    m->choose("fox");
    m->setQuery("otter"); // the search moves the selection away
    w.clock->advance(1);
    EXPECT_TRUE(w.catalog->downloads.empty());
}

// select() clears the area and the query hiding fox so it shows; the download still waits 0.3 s,
// and an installed card never downloads.
TEST(BrowseSelection, ALinkToAListedCharacterClearsTheFiltersAndDownloadsIt) {
    BrowseWorld w({browsePack("otter", "Otter", "water")});
    w.catalog->entriesValue = std::vector{entry("fox", "Fox", "eyes")};
    auto m = w.make();
    m->choose("otter");
    m->setArea("water");
    m->setQuery("ott");
    m->select("fox");
    EXPECT_FALSE(m->area().has_value());
    EXPECT_EQ(m->query(), "");
    EXPECT_EQ(m->selected(), "fox");
    w.clock->advance(0.29);
    EXPECT_TRUE(w.catalog->downloads.empty());
    w.clock->advance(0.01);
    EXPECT_EQ(w.catalog->downloadCount("fox"), 1u);
    // A loaded character is not downloaded again.
    m->select("otter");
    w.clock->advance(1);
    EXPECT_EQ(w.catalog->downloadCount("otter"), 0u);
}

// An unlisted id stays selected without a card, waits as the link, and the empty text is
// notListedMessage. A state change still lacking it keeps waiting; new entries are read on the
// next clock turn, which resolves the link and downloads on that turn, without the 0.3 s wait.
TEST(BrowseSelection, ALinkToAnUnlistedCharacterWaitsForTheCatalog) {
    BrowseWorld w;
    w.catalog->entriesValue = std::vector<BrowseEntry>{};
    auto m = w.make("fox");
    EXPECT_EQ(m->selected(), "fox");
    EXPECT_EQ(m->linkWaitingForIndex(), "fox");
    EXPECT_FALSE(m->selectedCard().has_value());
    EXPECT_EQ(m->emptyText(), BrowseModel::notListedMessage);

    w.catalog->setState(BrowseCatalogState::loading()); // still not listed: keeps waiting
    w.clock->advance(0);
    EXPECT_EQ(m->linkWaitingForIndex(), "fox");

    w.catalog->setEntries(std::vector{entry("fox", "Fox", "eyes")});
    EXPECT_TRUE(w.catalog->downloads.empty()); // the change is read on the next turn
    w.clock->advance(0);
    EXPECT_FALSE(m->linkWaitingForIndex().has_value());
    EXPECT_EQ(w.catalog->downloadCount("fox"), 1u);
}

// Choosing otter first means fox is no longer selected, so the arriving entry finds no link to
// resolve.
TEST(BrowseSelection, AWaitingLinkWhoseCharacterIsNoLongerSelectedIsDropped) {
    BrowseWorld w({browsePack("otter", "Otter", "water")});
    auto m = w.make("fox");
    m->choose("otter");
    w.catalog->setEntries(std::vector{entry("fox", "Fox", "eyes")});
    w.clock->advance(1);
    EXPECT_FALSE(m->linkWaitingForIndex().has_value());
    EXPECT_TRUE(w.catalog->downloads.empty());
}

// Only an unlisted id takes the waiting slot; clearing the selection empties both.
TEST(BrowseSelection, NewerLinksReplaceAWaitingOneOnlyWhenUnlisted) {
    BrowseWorld w({browsePack("otter", "Otter", "water")});
    auto m = w.make();
    m->select("fox");
    m->select("yak");
    EXPECT_EQ(m->linkWaitingForIndex(), "yak");
    m->select("otter"); // listed: the older waiting id stays
    EXPECT_EQ(m->linkWaitingForIndex(), "yak");
    m->clearSelection();
    EXPECT_FALSE(m->linkWaitingForIndex().has_value());
    EXPECT_FALSE(m->selected().has_value());
}

// select(nullopt) clears the search and restores cow; with nothing remembered it picks the first
// listed card outside the crew, bee, not ant.
TEST(BrowseSelection, SelectWithoutAnIdRestoresWhatTheFiltersPutAside) {
    BrowseWorld w({browsePack("ant", "Ant", "water"), browsePack("bee", "Bee", "eyes"),
                   browsePack("cow", "Cow", "meals")},
                  crewOf({{"water", "ant"}}));
    auto m = w.make();
    m->choose("cow");
    m->setQuery("nothing matches");
    EXPECT_EQ(m->remembered(), "cow");
    m->select(std::nullopt);
    EXPECT_EQ(m->selected(), "cow");
    EXPECT_EQ(m->query(), "");
    m->clearSelection();
    m->select(std::nullopt);
    EXPECT_EQ(m->selected(), "bee"); // the first listed character outside the crew
}

// reveal always returns to the characters pane, clears the area only when it hides the card, and
// for an id without a card changes only the pane.
TEST(BrowseSelection, RevealShowsACrewMemberClearingFiltersOnlyWhenTheyHideIt) {
    BrowseWorld w({browsePack("ant", "Ant", "water"), browsePack("bee", "Bee", "eyes")},
                  crewOf({{"water", "ant"}}));
    auto m = w.make();
    m->setArea("water");
    m->reveal("ant"); // visible: only chosen
    EXPECT_EQ(m->area(), "water");
    EXPECT_EQ(m->selected(), "ant");
    m->setArea("eyes");
    m->showSettings();
    m->reveal("ant"); // hidden: the area goes
    EXPECT_EQ(m->pane(), BrowsePane::characters);
    EXPECT_FALSE(m->area().has_value());
    EXPECT_EQ(m->selected(), "ant");
    m->showSettings();
    m->reveal("nobody");
    EXPECT_EQ(m->pane(), BrowsePane::characters);
    EXPECT_EQ(m->selected(), "ant");
}

// Every showSettings calls prepareSettings, but one model is made and shared with the session. The
// pane's browse() returns to characters, drops the model from both owners and clears its onChange,
// so the next showSettings makes a new one.
TEST(BrowsePanes, SettingsPaneKeepsOneModelUntilTheCharactersReturn) {
    BrowseWorld w({browsePack("otter", "Otter", "water")}, crewOf({{"water", "otter"}}));
    auto m = w.make();
    int prepared = 0;
    m->prepareSettings = [&](SettingsModel&) { ++prepared; };
    m->showSettings();
    const auto first = m->settingsModel();
    ASSERT_TRUE(first);
    EXPECT_EQ(w.session->settingsModel(), first);
    EXPECT_EQ(m->pane(), BrowsePane::settings);
    EXPECT_EQ(m->toolbarTitle(), "Settings");
    EXPECT_FALSE(m->toolbarShowsSearch());
    m->showSettings();
    EXPECT_EQ(m->settingsModel(), first);
    EXPECT_EQ(prepared, 2);

    first->browse(); // the pane's way back
    EXPECT_EQ(m->pane(), BrowsePane::characters);
    EXPECT_FALSE(m->settingsModel());
    EXPECT_FALSE(w.session->settingsModel());
    EXPECT_FALSE(first->onChange); // its edits no longer reach the session
    EXPECT_EQ(m->toolbarTitle(), "Browse characters");
    EXPECT_TRUE(m->toolbarShowsSearch());

    m->showSettings();
    EXPECT_NE(m->settingsModel(), first);
}

// showUpdates opens the same pane and also asks it to reveal its update rows; prepareSettings runs
// on all three calls.
TEST(BrowsePanes, TheUpdatesOpenTheSettingsPaneAskingItToRevealItsUpdateRows) {
    BrowseWorld w({browsePack("otter", "Otter", "water")}, crewOf({{"water", "otter"}}));
    auto m = w.make();
    int prepared = 0;
    m->prepareSettings = [&](SettingsModel&) { ++prepared; };
    m->showUpdates();
    ASSERT_TRUE(m->settingsModel());
    EXPECT_EQ(m->pane(), BrowsePane::settings);
    EXPECT_EQ(m->settingsModel()->updatesRevealAsks(), 1);
    m->showSettings(); // the sidebar's Settings asks nothing
    EXPECT_EQ(m->settingsModel()->updatesRevealAsks(), 1);
    m->showUpdates();
    EXPECT_EQ(m->settingsModel()->updatesRevealAsks(), 2);
    EXPECT_EQ(prepared, 3);
}

// The token would change if the call restarted the face cycle.
TEST(BrowsePanes, ShowCharactersOnTheCharactersPaneDoesNothing) {
    BrowseWorld w({browsePack("otter", "Otter", "water")});
    auto m = w.make();
    m->browseOpened();
    const auto token = m->faceCycleToken();
    m->showCharacters();
    EXPECT_EQ(m->faceCycleToken(), token);
}

// MARK: - Sidebar

TEST(BrowseSidebar, CountsAndCrewRowsFollowDifferentLists) {
    BrowseWorld w({browsePack("otter", "Otter", "water")},
                  crewOf({{"eyes", "fox"}, {"water", "otter"}}, "otter"));
    w.catalog->entriesValue = std::vector{entry("fox", "Fox", "eyes"), entry("yak", "Yak", "water")};
    auto m = w.make();
    EXPECT_EQ(m->count(std::nullopt), 3);
    EXPECT_EQ(m->count(std::string("water")), 2);
    EXPECT_EQ(w.ids(m->crewCards()), (std::vector<std::string>{"fox", "otter"}));

    w.catalog->setState(BrowseCatalogState::offline(std::nullopt));
    EXPECT_EQ(m->count(std::nullopt), 1);
    EXPECT_EQ(m->count(std::string("eyes")), 0);
    EXPECT_EQ(w.ids(m->crewCards()), (std::vector<std::string>{"fox", "otter"})); // still a row
    EXPECT_TRUE(m->isHost("otter"));
    EXPECT_FALSE(m->isHost("fox"));
}

// Ghost has no pack or entry, so no card and no row; water's second place in the order adds no
// second row.
TEST(BrowseSidebar, AMemberWithoutACardHasNoRowAndAThemeListedTwiceOneRow) {
    Crew crew = crewOf({{"water", "otter"}, {"eyes", "ghost"}});
    crew.order.push_back("water");
    BrowseWorld w({browsePack("otter", "Otter", "water")}, crew);
    EXPECT_EQ(w.ids(w.make()->crewCards()), (std::vector<std::string>{"otter"}));
}

// The sidebar marks All or the area on the characters pane and Settings on the settings pane,
// which also drops the crew ring; chooseArea on the current area only returns to characters.
TEST(BrowseSidebar, HighlightsFollowThePaneAreaAndSelection) {
    BrowseWorld w({browsePack("otter", "Otter", "water")}, crewOf({{"water", "otter"}}));
    auto m = w.make();
    EXPECT_TRUE(m->sidebarSelects(std::nullopt));
    EXPECT_TRUE(m->sidebarRings("otter"));
    m->chooseArea("water");
    EXPECT_TRUE(m->sidebarSelects(std::string("water")));
    EXPECT_FALSE(m->sidebarSelects(std::nullopt));
    m->showSettings();
    EXPECT_TRUE(m->sidebarSelectsSettings());
    EXPECT_FALSE(m->sidebarSelects(std::string("water")));
    EXPECT_FALSE(m->sidebarRings("otter"));
    m->chooseArea("water"); // the same area: only the pane changes
    EXPECT_EQ(m->pane(), BrowsePane::characters);
    EXPECT_EQ(m->area(), "water");
}

// A count adds a singular or plural noun; without one the row is the bare title.
TEST(BrowseSidebar, Labels) {
    EXPECT_EQ(BrowseModel::sidebarRowLabel("All", std::nullopt), "All");
    EXPECT_EQ(BrowseModel::sidebarRowLabel("Water", 1), "Water, 1 character");
    EXPECT_EQ(BrowseModel::sidebarRowLabel("All", 0), "All, 0 characters");
    EXPECT_EQ(BrowseModel::sidebarRowLabel("Sleep", 12), "Sleep, 12 characters");
    BrowseCard card;
    card.name = "Otter";
    card.areaName = "Water";
    EXPECT_EQ(BrowseModel::crewRowLabel(card, std::string("Host")), "Otter, Water, Host");
    EXPECT_EQ(BrowseModel::crewRowLabel(card, std::nullopt), "Otter, Water");
    EXPECT_EQ(BrowseModel::crewRowHint(card), "Shows Otter in Browse");
    EXPECT_EQ(BrowseModel::searchPlaceholder(0), "Search characters");
    EXPECT_EQ(BrowseModel::searchPlaceholder(1), "Search 1 character");
    EXPECT_EQ(BrowseModel::searchPlaceholder(12), "Search 12 characters");
}

// Ids match exactly in lowercase, so "Water" and "" both fall back to circle; no area is All,
// shown as a grid.
TEST(BrowseSidebar, AreaSymbols) {
    struct Case {
        std::optional<std::string> area;
        const char* symbol;
    };
    for (const Case& c : {Case{std::nullopt, "square.grid.2x2"}, Case{"water", "drop"},
                          Case{"meals", "fork.knife"}, Case{"posture", "chair"},
                          Case{"movement", "figure.walk"}, Case{"eyes", "eye"}, Case{"sleep", "moon"},
                          Case{"focus", "scope"}, Case{"care", "heart"}, Case{"tech", "laptopcomputer"},
                          Case{"schedule", "calendar"}, Case{"Water", "circle"}, Case{"", "circle"}}) {
        EXPECT_EQ(AreaSymbol::name(c.area), c.symbol) << c.area.value_or("(all)");
    }
}

} // namespace
} // namespace wrenlings
