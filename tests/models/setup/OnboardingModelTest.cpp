/*
 * Tests the onboarding model, which leads a new user through six steps: hello, crew, timing, a
 * practice sample, set and done. The model is built from the built-in catalog and packs loaded
 * from the resource directory and runs on a manual clock, so every delay fires only when a test
 * moves time. The fixture's make builds a model from packs, a saved crew, settings and a catalog,
 * records announced lines and counts onDone calls. Helpers reshape pack lists and crews, and the
 * tests drive navigation, crew picks, timing answers, the practice reminder on a stage, the
 * goodbye and the hand-over from finish.
 */
#include "WrenlingsUI/models/setup/OnboardingModel.h"

#include "WrenlingsData/PackLoader.h"
#include "support/ManualClock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

namespace wrenlings {
namespace {

using Step = OnboardingModel::Step;
using Field = OnboardingModel::TimingField;
using Goodbye = OnboardingModel::Goodbye;
using Strings = std::vector<std::string>;

// Just before a boundary: the clock counts whole microseconds.
constexpr double tick = 0.000001;

// WRENLINGS_SOURCE_DIR must be defined by the build for the test data to be found.
const std::filesystem::path resources = std::filesystem::path(WRENLINGS_SOURCE_DIR) / "resources";

const Catalog& builtInCatalog() {
    // Loaded once and shared by every test. A load failure is recorded as a test failure and
    // leaves an empty catalog, so later tests fail on content instead of on a missing value.
    static const Catalog catalog = [] {
        auto loaded = Catalog::load(resources / "moments.json");
        EXPECT_TRUE(loaded) << (loaded ? "" : loaded.error());
        return loaded ? *loaded : Catalog{};
    }();
    return catalog;
}

const std::vector<Pack>& builtInPacks() {
    // Loaded once against the built-in catalog. Each line the loader reports becomes a test
    // failure, so any built-in pack that fails to load shows up immediately.
    static const std::vector<Pack> packs =
        PackLoader::load(std::vector<std::filesystem::path>{resources / "Packs"}, builtInCatalog(),
                         [](std::string_view line) { ADD_FAILURE() << line; })
            .packs;
    return packs;
}

// Returns a copy, so callers can change it freely. An unknown id records a failure and returns a
// default Pack.
Pack builtIn(const std::string& id) {
    for (const Pack& p : builtInPacks()) {
        if (p.id == id) {
            return p;
        }
    }
    ADD_FAILURE() << "no built-in pack " << id;
    return {};
}

// A valid pack of the same theme as `base`, under another id and name.
Pack clone(const std::string& base, const std::string& id, const std::string& name, bool addOn = false) {
    // Starts from a built-in pack so the clone keeps that pack's theme and lines and stays valid;
    // only the id, name and add-on flag change.
    Pack p = builtIn(base);
    p.id = id;
    p.name = name;
    p.addOn = addOn;
    return p;
}

// Works on a by-value copy and returns it. Ids that match no pack are ignored.
std::vector<Pack> without(std::vector<Pack> packs, const Strings& ids) {
    std::erase_if(packs, [&ids](const Pack& p) { return std::ranges::find(ids, p.id) != ids.end(); });
    return packs;
}

Strings ids(const std::vector<Pack>& packs) {
    Strings result;
    for (const Pack& p : packs) {
        result.push_back(p.id);
    }
    return result;
}

// The pairs are written theme first, but Crew::set takes the pack id first and the theme second,
// hence the swapped arguments.
Crew crewOf(std::vector<std::pair<std::string, std::string>> members) {
    Crew crew;
    for (const auto& [theme, id] : members) {
        crew.set(id, theme);
    }
    return crew;
}

class OnboardingModelTest : public testing::Test {
  protected:
    // Every model shares the fixture's clock, so the tests' clock moves drive its delays.
    std::shared_ptr<OnboardingModel> make(std::vector<Pack> packs = builtInPacks(), const Crew& crew = {},
                                          Settings settings = {}, Catalog catalog = builtInCatalog()) {
        auto model = std::make_shared<OnboardingModel>(std::move(catalog), std::move(packs), crew,
                                                       std::move(settings), clock);
        // Replacing announce means these models never reach announcement subscribers; the
        // default-announce test builds its model directly for that reason.
        model->announce = [this](const std::string& line) { announced.push_back(line); };
        model->onDone = [this] { ++doneCalls; };
        return model;
    }

    // Moves to an absolute time, unlike advance, which moves relative to now.
    void at(double seconds) { clock->advanceToSeconds(seconds); }

    // Walks a fresh model to the final step through every step.
    void walkToSet(OnboardingModel& m) {
        // Three Continues go from hello through crew and timing to the sample step.
        m.next();
        m.next();
        m.next();
        ASSERT_EQ(m.step(), Step::sample);
        clock->advance(1);
        // The first second lets the practice stage open. After the answer, ten seconds cover both
        // the reply path (3.2 + 0.12 + 0.34 + 0.35 = 4.01 s) and the 7.2 s fallback.
        m.practiceStage()->answer(StageModel::Answer::done);
        clock->advance(10);
        ASSERT_EQ(m.step(), Step::set);
    }

    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    Strings announced;
    int doneCalls = 0;
};

// MARK: State, steps and navigation

TEST(OnboardingSteps, RawValuesDotsAndTimingFields) {
    // Raw values 0 to 5 each round-trip to a step; 6 and -1 give nothing.
    for (int raw = 0; raw <= 5; ++raw) {
        ASSERT_TRUE(OnboardingModel::stepFromRawValue(raw));
        EXPECT_EQ(static_cast<int>(*OnboardingModel::stepFromRawValue(raw)), raw);
    }
    EXPECT_FALSE(OnboardingModel::stepFromRawValue(6));
    EXPECT_FALSE(OnboardingModel::stepFromRawValue(-1));
    EXPECT_LT(Step::timing, Step::sample);
    // Neighbouring steps share a progress dot, so the six steps show only four numbers, matching
    // stepCount.
    const std::vector<int> dots{1, 2, 3, 3, 4, 4};
    for (std::size_t i = 0; i < OnboardingModel::allSteps.size(); ++i) {
        EXPECT_EQ(OnboardingModel::number(OnboardingModel::allSteps[i]), dots[i]);
    }
    EXPECT_EQ(OnboardingModel::stepCount, 4);

    // Meal fields compare and hash by meal name, so the set built from four fields, two of them
    // the same lunch, holds three.
    EXPECT_EQ(Field::meal("lunch"), Field::meal("lunch"));
    EXPECT_NE(Field::meal("lunch"), Field::meal("dinner"));
    EXPECT_NE(Field::bedtime(), Field::calendar());
    EXPECT_EQ(std::hash<Field>{}(Field::meal("lunch")), std::hash<Field>{}(Field::meal("lunch")));
    const std::unordered_set<Field> set{Field::meal("lunch"), Field::meal("lunch"), Field::meal("dinner"),
                                        Field::birthday()};
    EXPECT_EQ(set.size(), 3u);
}

TEST_F(OnboardingModelTest, KeepsValidPacksByNameThenIDAndOffersThemesByName) {
    // With its lines cleared, the clone no longer passes validation and must be left out.
    Pack broken = clone("melo", "broken", "Broken");
    broken.lines.clear();
    auto packs = builtInPacks();
    packs.push_back(clone("melo", "zz-twin", "Kapi"));
    packs.push_back(clone("melo", "aa-twin", "Kapi"));
    packs.push_back(broken);
    packs.push_back(clone("ollie", "owl-plus", "Owl Plus", true));
    Catalog catalog = builtInCatalog();
    catalog.themes["care"].name = "Water"; // same display name as "water": ordered by key
    // Removing ollie leaves focus with only the owl-plus add-on, which is enough to list the pack
    // but not the theme.
    auto packsWithoutFocus = without(packs, {"ollie"});
    const auto m = make(packsWithoutFocus, {}, {}, catalog);

    const Strings names = [&] {
        Strings out;
        for (const Pack& p : m->packs())
            out.push_back(p.name + "/" + p.id);
        return out;
    }();
    // The packs are sorted by name, then by id. The two Kapi clones fall on either side of kapi by
    // id, and the add-on is still listed.
    EXPECT_EQ(names, (Strings{"Bolt/bolt", "Boo/snooze", "Coach Flex/coach-flex", "Kapi/aa-twin", "Kapi/kapi",
                              "Kapi/zz-twin", "Melo/melo", "Mirchi/mirchi", "Owl Plus/owl-plus", "Roru/roru",
                              "Sir Pounce/sir-pounce", "Ticky/ticky"}))
        << "the invalid pack is left out; equal names sort by id";
    EXPECT_EQ(m->availableThemes(),
              (Strings{"eyes", "meals", "movement", "posture", "schedule", "sleep", "tech", "care", "water"}))
        << "focus has only an add-on; care and water share a name and sort by key";
}

TEST_F(OnboardingModelTest, CopiesTheTimingAnswersFromTheSettings) {
    // The model copies the timing answers, start at login and birthday from the settings it is
    // given.
    Settings settings;
    settings.timing.bedtime = 22.5;
    settings.timing.mealTimes = {{"lunch", 12.25}};
    settings.startAtLogin = false;
    auto plain = make(builtInPacks(), {}, settings);
    EXPECT_DOUBLE_EQ(plain->bedtime(), 22.5);
    EXPECT_EQ(plain->mealTimes(), (std::map<std::string, double>{{"lunch", 12.25}}));
    EXPECT_FALSE(plain->startAtLogin());
    // Without a birthday in the settings, both month and day start empty.
    EXPECT_FALSE(plain->birthdayMonth());
    EXPECT_FALSE(plain->birthdayDay());

    settings.birthday = MonthDay{2, 29};
    auto withBirthday = make(builtInPacks(), {}, settings);
    EXPECT_EQ(withBirthday->birthdayMonth(), 2);
    EXPECT_EQ(withBirthday->birthdayDay(), 29);
    EXPECT_EQ(withBirthday->birthday(), (MonthDay{2, 29}));
    EXPECT_EQ(withBirthday->step(), Step::hello);
    EXPECT_FALSE(withBirthday->calendarAllowed());
}

// Back does nothing on the first step, and skipSetup works only from hello, where it jumps to set.
// Neither next nor back leaves set; only the goodbye does, and the panel may become key until
// done.
TEST_F(OnboardingModelTest, NavigationFollowsTheStepGraph) {
    const auto m = make();
    EXPECT_TRUE(m->canGoNext());
    m->back();
    EXPECT_EQ(m->step(), Step::hello);
    m->next();
    EXPECT_EQ(m->step(), Step::crew);
    EXPECT_TRUE(m->canGoNext());
    m->skipSetup();
    EXPECT_EQ(m->step(), Step::crew) << "skip works only on the greeting";
    m->next();
    EXPECT_EQ(m->step(), Step::timing);
    m->back();
    EXPECT_EQ(m->step(), Step::crew);
    m->back();
    EXPECT_EQ(m->step(), Step::hello);
    m->skipSetup();
    EXPECT_EQ(m->step(), Step::set);
    EXPECT_FALSE(m->canGoNext());
    m->next();
    m->back();
    EXPECT_EQ(m->step(), Step::set) << "no way back from the final step";
    EXPECT_TRUE(m->panelMayBecomeKey());
    m->finishWithGoodbye();
    clock->advance(10);
    EXPECT_EQ(m->step(), Step::done);
    EXPECT_FALSE(m->panelMayBecomeKey());
    m->back();
    EXPECT_EQ(m->step(), Step::done);
}

TEST_F(OnboardingModelTest, ContinueNeedsAtLeastOneTheme) {
    // Without the guide, its locked theme is gone, so every theme can be toggled off.
    const auto noGuide = make(without(builtInPacks(), {"roru"}));
    noGuide->next();
    // Iterates over a copy, because each toggle removes an entry from the selection being walked.
    for (const std::string& t : Strings(noGuide->selectedThemes()))
        noGuide->toggle(t);
    EXPECT_TRUE(noGuide->selectedThemes().empty());
    EXPECT_FALSE(noGuide->canGoNext());
    noGuide->toggle("water");
    EXPECT_TRUE(noGuide->canGoNext());
}

TEST_F(OnboardingModelTest, ContinueThatCannotGoChangesNothing) {
    const auto m = make(without(builtInPacks(), {"roru"}));
    m->next();
    for (const std::string& t : Strings(m->selectedThemes()))
        m->toggle(t);
    m->setHoveredPack("melo");
    m->next();
    EXPECT_EQ(m->step(), Step::crew);
    // A refused Continue leaves the step and the hover untouched.
    EXPECT_EQ(m->hoveredPack(), "melo") << "a refused Continue clears nothing";
}

TEST_F(OnboardingModelTest, BackClearsTheTransientCrewState) {
    auto packs = builtInPacks();
    packs.push_back(clone("melo", "drip", "Drip"));
    const auto m = make(packs);
    // These actions run on the hello step. Back does not move the step there, but it still clears
    // the eyes line (bumping its token by one), the hover and the open change list.
    m->toggleChange("water");
    m->setHoveredPack("kapi");
    m->toggle("eyes");
    ASSERT_TRUE(m->eyesLine());
    ASSERT_TRUE(m->changingTheme());
    const auto token = m->eyesLineToken();
    m->back();
    EXPECT_EQ(m->step(), Step::hello);
    EXPECT_FALSE(m->eyesLine());
    EXPECT_EQ(m->eyesLineToken(), token + 1);
    EXPECT_FALSE(m->hoveredPack());
    EXPECT_FALSE(m->changingTheme());
}

TEST_F(OnboardingModelTest, ObserversHearEveryWriteOfAPublishedProperty) {
    const auto m = make();
    std::vector<OnboardingProperty> heard;
    auto subscription = m->subscribe([&heard](OnboardingProperty p) { heard.push_back(p); });
    // The same value written twice is reported twice, so observers hear every write, not only
    // changes.
    m->setCardHidden(false);
    m->setCardHidden(false);
    m->setWaitingLink("Sir Pounce");
    m->setCalendarAllowed(true);
    EXPECT_EQ(heard, (std::vector<OnboardingProperty>{
                         OnboardingProperty::cardHidden, OnboardingProperty::cardHidden,
                         OnboardingProperty::waitingLink, OnboardingProperty::calendarAllowed}));
    EXPECT_EQ(m->waitingLink(), "Sir Pounce");
    EXPECT_TRUE(m->calendarAllowed());
}

TEST_F(OnboardingModelTest, DefaultAnnounceReachesTheAnnouncementObservers) {
    // Built without make so the default announce stays in place. The first eyes tap's line then
    // reaches announcement subscribers.
    auto m = std::make_shared<OnboardingModel>(builtInCatalog(), builtInPacks(), Crew{}, Settings{}, clock);
    Strings heard;
    auto subscription = m->subscribeAnnouncements([&heard](const std::string& s) { heard.push_back(s); });
    m->next();
    m->toggle("eyes");
    EXPECT_EQ(heard, (Strings{std::string(OnboardingModel::eyesLines[0])}));
}

TEST_F(OnboardingModelTest, DroppedModelIgnoresItsPendingDelays) {
    auto m = make();
    // A weak pointer shows whether the model owned the last reference to its stage.
    std::weak_ptr<StageModel> stage = m->practiceStage();
    m->toggle("eyes");
    m->next();
    m->next();
    m->next();
    clock->advance(1);
    m->practiceStage()->answer(StageModel::Answer::later);
    ASSERT_GT(clock->pendingCount(), 0u);
    // The clock still holds pending delays when the model is dropped; when they fire later they
    // must not call onDone.
    m.reset();
    EXPECT_TRUE(stage.expired());
    clock->advance(30);
    EXPECT_EQ(doneCalls, 0);
}

// MARK: Crew step

TEST_F(OnboardingModelTest, FreshModelSeatsTheGuideWithTheDefaultPicks) {
    const auto m = make();
    // The guide's eyes theme is seated first, and posture and water are added as default picks.
    EXPECT_EQ(m->selectedThemes(), (Strings{"eyes", "posture", "water"}));
    EXPECT_EQ(m->picks(), (std::map<std::string, std::string>{
                              {"eyes", "roru"}, {"posture", "sir-pounce"}, {"water", "melo"}}))
        << "barnaby is not built in: posture falls back to its first pickable pack";
    EXPECT_TRUE(m->roruFixed());
    EXPECT_EQ(m->chipThemes().front(), "eyes");
    for (const std::string& t : m->chipThemes())
        EXPECT_EQ(m->chipLocked(t), t == "eyes") << t;
    // The guide takes one of the three seats, so the speech asks for two more.
    EXPECT_EQ(m->crewSpeech(), "I'm already in. Pick 2 more friends to join me!");
    EXPECT_EQ(m->crewLine(), m->crewSpeech());
    EXPECT_EQ(m->hostID(), "roru");
    EXPECT_EQ(m->hostPack()->id, "roru");
    EXPECT_EQ(m->speaker()->id, "roru");
    EXPECT_EQ(m->crewLines().size(), 5u);
    EXPECT_EQ(m->crewFooter(), "Hover a face to see it peek from your notch.");
    EXPECT_FALSE(m->showsNote());
}

TEST_F(OnboardingModelTest, DefaultPickPrefersTheNamedPackWhenItCanBePicked) {
    auto packs = builtInPacks();
    packs.push_back(clone("melo", "aqua", "Aqua"));
    packs.push_back(clone("sir-pounce", "barnaby", "Barnaby", true));
    const auto m = make(packs);
    // The named default wins when it is loaded and is not an add-on, even though Aqua sorts before
    // Melo.
    EXPECT_EQ(m->defaultPick("water"), "melo") << "named and loaded, though Aqua comes first by name";
    EXPECT_EQ(m->defaultPick("posture"), "sir-pounce") << "the named pack is an add-on";
    // Without a named default, the first pickable pack by name is used; an unknown theme gives no
    // pick.
    EXPECT_EQ(m->defaultPick("tech"), "bolt") << "no named pack: the first pickable one";
    EXPECT_EQ(m->defaultPick("nowhere"), std::nullopt);
}

TEST_F(OnboardingModelTest, SavedCrewSeedsItsFirstThreeUsableThemesBeforeTheGuide) {
    const Crew five = crewOf(
        {{"water", "melo"}, {"meals", "mirchi"}, {"sleep", "snooze"}, {"focus", "ollie"}, {"care", "kapi"}});
    const auto m = make(builtInPacks(), five);
    // With the guide, only two seats remain, so the first two usable saved themes, water and
    // meals, follow eyes.
    EXPECT_EQ(m->selectedThemes(), (Strings{"eyes", "water", "meals"}));
    EXPECT_EQ(m->picks(),
              (std::map<std::string, std::string>{{"eyes", "roru"}, {"meals", "mirchi"}, {"water", "melo"}}));

    const auto noGuide = make(without(builtInPacks(), {"roru"}), five);
    // Without the guide, the first three saved themes fill the seats, and the first seated pack,
    // melo, becomes host.
    EXPECT_EQ(noGuide->selectedThemes(), (Strings{"water", "meals", "sleep"}));
    EXPECT_EQ(noGuide->hostID(), "melo");
}

TEST_F(OnboardingModelTest, UnusableSavedMembersFallBackToTheDefaults) {
    auto packs = builtInPacks();
    packs.push_back(clone("melo", "rain", "Rain", true));
    struct Case {
        const char* name;
        Crew crew;
    };
    // Each case's saved water member is unusable: an add-on, a missing id, or a pack of another
    // theme. Each case falls back to the default picks.
    for (const Case& c : {Case{"add-on member", crewOf({{"water", "rain"}})},
                          Case{"missing member", crewOf({{"water", "nobody"}})},
                          Case{"member of another theme", crewOf({{"water", "bolt"}})}}) {
        const auto m = make(packs, c.crew);
        EXPECT_EQ(m->selectedThemes(), (Strings{"eyes", "posture", "water"})) << c.name;
        EXPECT_EQ(m->picks().at("water"), "melo") << c.name;
    }
    const auto mixed = make(without(packs, {"roru"}), crewOf({{"tech", "melo"}, {"sleep", "snooze"}}));
    // One usable saved member is enough: the default picks are not added, and only sleep is
    // seated.
    EXPECT_EQ(mixed->selectedThemes(), (Strings{"sleep"})) << "the tech member is a water pack";
}

TEST_F(OnboardingModelTest, ThemeListedTwiceInASavedCrewIsSeededOnce) {
    Crew crew;
    // Water appears twice in the saved order but is seated and handed back once.
    crew.order = {"water", "water", "meals", "sleep"};
    crew.members = {{"water", "melo"}, {"meals", "mirchi"}, {"sleep", "snooze"}};
    const auto m = make(without(builtInPacks(), {"roru"}), crew);
    EXPECT_EQ(m->selectedThemes(), (Strings{"water", "meals", "sleep"}));
    EXPECT_EQ(m->finish().crew.order, (Strings{"water", "meals", "sleep"}));
}

TEST_F(OnboardingModelTest, SeatingTheGuidePutsItsThemeFirst) {
    const auto m =
        make(builtInPacks(), crewOf({{"water", "melo"}, {"eyes", "roru"}, {"posture", "sir-pounce"}}));
    // The guide's theme moves to the front wherever it sits in the saved order.
    EXPECT_EQ(m->selectedThemes(), (Strings{"eyes", "water", "posture"}));
    const auto two = make(builtInPacks(), crewOf({{"water", "melo"}, {"eyes", "roru"}}));
    EXPECT_EQ(two->selectedThemes(), (Strings{"eyes", "water"}));
}

TEST_F(OnboardingModelTest, GuideAsAnAddOnIsNoGuide) {
    auto packs = without(builtInPacks(), {"roru"});
    // A guide loaded only as an add-on is not seated as the guide.
    packs.push_back(clone("roru", "roru", "Roru", true));
    const auto m = make(packs);
    EXPECT_FALSE(m->guide());
    EXPECT_FALSE(m->roruFixed());
}

TEST_F(OnboardingModelTest, TappingTheGuidesChipSaysTheEyesLinesInTurn) {
    const auto m = make();
    m->next();
    std::vector<std::string> lines;
    for (int i = 0; i < 5; ++i) {
        // Each tap happens one second after the last, so the last tap is at 4 s.
        at(i * 1.0);
        m->toggle("eyes");
        ASSERT_TRUE(m->eyesLine());
        lines.push_back(*m->eyesLine());
        EXPECT_TRUE(m->guideBounce());
        EXPECT_EQ(m->crewLine(), *m->eyesLine());
    }
    // Four eyes lines cycle in turn, so the fifth tap wraps back to the first.
    EXPECT_EQ(lines,
              (Strings{std::string(OnboardingModel::eyesLines[0]), std::string(OnboardingModel::eyesLines[1]),
                       std::string(OnboardingModel::eyesLines[2]), std::string(OnboardingModel::eyesLines[3]),
                       std::string(OnboardingModel::eyesLines[0])}));
    EXPECT_EQ(announced, lines);
    EXPECT_EQ(m->selectedThemes().front(), "eyes");
    EXPECT_EQ(m->eyesTaps(), 5);
    // The bounce lasts 0.18 s after the last tap, ending at 4.18.
    at(4.18 - tick);
    EXPECT_TRUE(m->guideBounce());
    at(4.18);
    EXPECT_FALSE(m->guideBounce());
    at(4 + 3.5 - tick);
    EXPECT_TRUE(m->eyesLine()) << "the line clears 3.5 s after the last tap, not the first";
    at(4 + 3.5);
    EXPECT_FALSE(m->eyesLine());
}

TEST_F(OnboardingModelTest, AnyOtherCrewActionClearsTheEyesLine) {
    const auto m = make();
    m->next();
    // Each action is a crew action other than an eyes tap. next leaves the crew step, so the loop
    // steps back before the next round.
    const std::vector<std::function<void()>> actions{
        [&] { m->toggle("tech"); },
        [&] { m->pick("melo", "water"); },
        [&] { m->toggleChange("sleep"); },
        [&] { m->tapAddOn("nobody"); },
        [&] { m->next(); },
    };
    for (const auto& action : actions) {
        m->toggle("eyes");
        ASSERT_TRUE(m->eyesLine());
        action();
        EXPECT_FALSE(m->eyesLine());
        if (m->step() != Step::crew)
            m->back();
    }
}

TEST_F(OnboardingModelTest, ThemeLimitShowsAHintUntilAThemeIsTakenOff) {
    const auto m = make();
    // The selection already holds three themes, so a fourth is refused with a hint and the
    // selection stays as it was.
    m->toggle("tech");
    EXPECT_TRUE(m->limitHint());
    EXPECT_EQ(m->crewHint(), "That's your 3. Tap one off to swap it.");
    EXPECT_EQ(m->selectedThemes(), (Strings{"eyes", "posture", "water"}));
    // Removing a theme clears the hint and drops that theme's pick.
    m->toggle("posture");
    EXPECT_FALSE(m->limitHint());
    EXPECT_FALSE(m->crewHint());
    EXPECT_EQ(m->selectedThemes(), (Strings{"eyes", "water"}));
    EXPECT_FALSE(m->picks().contains("posture"));
    m->toggle("tech");
    EXPECT_EQ(m->selectedThemes(), (Strings{"eyes", "water", "tech"}));
    // Re-adding tech seats it with its first pickable pack.
    EXPECT_EQ(m->picks().at("tech"), "bolt");
    // An unknown theme is ignored and does not fill the free seat.
    m->toggle("nowhere");
    EXPECT_EQ(m->selectedThemes().size(), 3u);
}

TEST_F(OnboardingModelTest, AlternativesOpenOnlyForASelectedThemeWithOthersToOffer) {
    auto packs = builtInPacks();
    packs.push_back(clone("melo", "rain", "Rain", true));
    packs.push_back(clone("sir-pounce", "perch", "Perch"));
    const auto m = make(packs);
    m->toggleChange("eyes");
    EXPECT_FALSE(m->changingTheme()) << "the guide's theme never opens";
    // The guide's theme never opens its change list.
    EXPECT_FALSE(m->canChange("eyes"));
    m->toggleChange("water");
    // Water's list opens because the add-on counts as an option besides the current pick.
    EXPECT_EQ(m->changingTheme(), "water") << "only an add-on besides the pick";
    EXPECT_EQ(ids(m->changeOptions("water")), (Strings{"rain"}));
    m->toggleChange("posture");
    EXPECT_EQ(m->changingTheme(), "posture") << "the list moves";
    // Barnaby is not built in, so posture takes its first pickable pack by name, which is now
    // Perch. Sir Pounce becomes the only other option.
    EXPECT_EQ(m->picks().at("posture"), "perch") << "Perch comes before Sir Pounce by name";
    EXPECT_EQ(ids(m->changeOptions("posture")), (Strings{"sir-pounce"}));
    m->toggleChange("tech");
    EXPECT_EQ(m->changingTheme(), "posture") << "tech is not selected";
    m->toggleChange("posture");
    EXPECT_FALSE(m->changingTheme());

    m->toggle("posture");
    m->toggle("tech");
    // Tech has only bolt and no add-on, so there is nothing to change to.
    m->toggleChange("tech");
    EXPECT_FALSE(m->changingTheme()) << "one pickable pack and no add-on";

    m->toggleChange("water");
    m->toggle("water");
    EXPECT_FALSE(m->changingTheme()) << "removing the theme closes its list";
}

TEST_F(OnboardingModelTest, PickingFromTheOpenListClosesItAndEndsTheHover) {
    auto packs = builtInPacks();
    packs.push_back(clone("melo", "rain", "Rain", true));
    packs.push_back(clone("melo", "drip", "Drip"));
    const auto m = make(packs);
    m->toggleChange("water");
    m->hover("drip", true);
    m->pick("rain", "water");
    // Add-ons are shown but can never be picked.
    EXPECT_EQ(m->picks().at("water"), "melo") << "an add-on is never picked";
    m->tapAddOn("rain");
    EXPECT_TRUE(m->addOnTapped());
    m->tapAddOn("drip");
    // tapAddOn ignores packs that are not add-ons, so the earlier tap stays.
    EXPECT_TRUE(m->addOnTapped()) << "drip is no add-on: nothing changes";
    // Picking from the open list closes it, ends the hover and clears the add-on tap.
    m->pick("drip", "water");
    EXPECT_EQ(m->picks().at("water"), "drip");
    EXPECT_FALSE(m->addOnTapped());
    EXPECT_FALSE(m->changingTheme());
    EXPECT_FALSE(m->hoveredPack());

    m->hover("melo", true);
    m->pick("melo", "water");
    EXPECT_EQ(m->picks().at("water"), "melo");
    // A pick made while no list is open keeps the hover.
    EXPECT_EQ(m->hoveredPack(), "melo") << "the list was not open";

    // A pick into the guide's theme, or of a pack from another theme, is ignored.
    m->pick("melo", "eyes");
    m->pick("bolt", "water");
    EXPECT_EQ(m->picks().at("eyes"), "roru");
    EXPECT_EQ(m->picks().at("water"), "melo");
}

TEST_F(OnboardingModelTest, HoverFollowsThePointerAndEndsAnAddOnTap) {
    auto packs = builtInPacks();
    packs.push_back(clone("melo", "rain", "Rain", true));
    const auto m = make(packs);
    m->hover("kapi", true);
    // A leave from a face that is not the hovered one is ignored.
    m->hover("melo", false);
    EXPECT_EQ(m->hoveredPack(), "kapi") << "a late leave from another face";
    m->tapAddOn("rain");
    m->hover("kapi", true);
    // Entering the same face again keeps the add-on tap; only a different face ends it.
    EXPECT_TRUE(m->addOnTapped()) << "the same face again";
    m->hover("kapi", false);
    EXPECT_TRUE(m->addOnTapped()) << "leaving sets nothing";
    m->hover("melo", true);
    EXPECT_FALSE(m->addOnTapped());
    EXPECT_EQ(m->islandPreview()->id, "melo");
    m->hover("rain", true);
    // Only non-add-on packs preview on the island.
    EXPECT_FALSE(m->islandPreview()) << "add-ons do not peek";
}

TEST_F(OnboardingModelTest, WithoutAGuideEveryThemeIsOrdinary) {
    const auto m = make(without(builtInPacks(), {"roru"}));
    // Without a guide, no chip is locked and the whole seated default set can be changed.
    EXPECT_EQ(m->selectedThemes(), (Strings{"posture", "water"}));
    EXPECT_EQ(m->chipThemes(), m->availableThemes());
    EXPECT_EQ(m->crewSpeech(), "Who should move in? Pick up to 3.");
    EXPECT_EQ(m->crewLines(), (Strings{"Who should move in? Pick up to 3."}));
    m->toggle("posture");
    EXPECT_EQ(m->selectedThemes(), (Strings{"water"}));
    // The speaker is the pack of the first remaining selected theme.
    EXPECT_EQ(m->speaker()->id, "melo");
}

TEST_F(OnboardingModelTest, FooterQuotesTheHoveredFacesFirstUntriggeredLine) {
    const auto m = make();
    m->hover("melo", true);
    // The footer quotes the first line of the pack's first_glass moment, in curly quotes.
    const std::string line = builtIn("melo").lines.at("first_glass").front().text;
    EXPECT_EQ(m->crewFooter(), "Melo: \u201C" + line + "\u201D");

    // A catalog asking for no theme lines lets a valid pack go without them: no sample line then.
    Catalog catalog = builtInCatalog();
    // With zero lines required per theme moment, a pack with every water moment emptied still
    // loads, but it has no line to sample.
    catalog.linesPerMoment["theme"] = 0;
    Pack quiet = builtIn("melo");
    for (const auto& [id, moment] : catalog.themes.at("water").moments)
        quiet.lines[id].clear();
    const auto n = make({quiet}, {}, {}, catalog);
    ASSERT_TRUE(n->pack("melo"));
    n->hover("melo", true);
    EXPECT_FALSE(n->sampleLine("melo"));
    // Without a sample line, the footer keeps its default prompt.
    EXPECT_EQ(n->crewFooter(), "Hover a face to see it peek from your notch.");
    EXPECT_FALSE(m->sampleLine("nobody"));
}

TEST_F(OnboardingModelTest, RowLinesAndNames) {
    Catalog catalog = builtInCatalog();
    catalog.themes["stretch"] = catalog.themes["movement"];
    catalog.themes["stretch"].name = "Stretch Breaks";
    auto packs = builtInPacks();
    Pack s = clone("coach-flex", "reach", "Reach");
    s.theme = "stretch";
    packs.push_back(s);
    const auto m = make(packs, {}, {}, catalog);
    // Eyes and tech have fixed row lines. Other themes use the lowercased theme name, so "Stretch
    // Breaks" becomes "Looks after your stretch breaks".
    EXPECT_EQ(m->rowLine("eyes"), "Rests your eyes");
    EXPECT_EQ(m->rowLine("tech"), "Looks after this computer");
    EXPECT_EQ(m->rowLine("stretch"), "Looks after your stretch breaks");
    EXPECT_EQ(m->themeName("stretch"), "Stretch Breaks");
    // Unknown theme keys and pack ids fall back to the raw key or id.
    EXPECT_EQ(m->themeName("nowhere"), "nowhere");
    EXPECT_EQ(m->pickName("sir-pounce", "posture"), "Sir Pounce");
    EXPECT_EQ(m->pickName("nobody", "posture"), "nobody");
    EXPECT_EQ(ids(m->rowPacks("eyes")), (Strings{"roru"}));
}

TEST_F(OnboardingModelTest, NoteNamesAWaitingLinkOrTheAddOns) {
    auto packs = builtInPacks();
    const auto m = make(packs);
    m->setWaitingLink("Sir Pounce");
    // A waiting link shows the note naming it, in place of the add-on note.
    EXPECT_TRUE(m->showsNote());
    EXPECT_FALSE(m->showsAddOnNote());
    EXPECT_EQ(m->noteText(), "Sir Pounce opens in Browse after setup.");

    packs.push_back(clone("melo", "rain", "Rain", true));
    const auto n = make(packs);
    // Any loaded add-on switches to the add-on note.
    EXPECT_TRUE(n->showsAddOnNote());
    EXPECT_EQ(n->noteText(), "Your add-ons are waiting in Browse characters after setup.");
}

TEST_F(OnboardingModelTest, FriendsSkipMissingPacksAndAddOns) {
    auto packs = without(builtInPacks(), {"kapi", "bolt"});
    packs.push_back(clone("bolt", "bolt", "Bolt", true));
    const auto m = make(packs);
    // Kapi is missing and bolt is now an add-on, so both are left out of the friends list.
    EXPECT_EQ(ids(m->friends()), (Strings{"mirchi", "melo", "sir-pounce", "coach-flex", "ticky", "snooze"}));
}

// MARK: Timing step

TEST_F(OnboardingModelTest, QuestionsFollowThePickedThemes) {
    const auto none = make(without(builtInPacks(), {"roru"}));
    for (const std::string& t : Strings(none->selectedThemes()))
        none->toggle(t);
    // With no themes, only birthday and start at login are asked.
    EXPECT_EQ(none->timingFields(), (std::vector<Field>{Field::birthday(), Field::startAtLogin()}));
    EXPECT_EQ(none->timingSpeech(), "Almost done! Just a couple of small things.");

    none->toggle("schedule");
    none->toggle("meals");
    none->toggle("sleep");
    // Sleep adds bedtime, meals adds lunch and dinner, and schedule adds the calendar. Birthday
    // and start at login always come last.
    EXPECT_EQ(none->timingFields(),
              (std::vector<Field>{Field::bedtime(), Field::meal("lunch"), Field::meal("dinner"),
                                  Field::calendar(), Field::birthday(), Field::startAtLogin()}));
    // The speech names only the picked themes that have time questions: eat, sleep, or both.
    EXPECT_EQ(none->timingSpeech(), "When do you eat and sleep? I'm still learning Earth hours!");
    none->toggle("sleep");
    EXPECT_EQ(none->timingSpeech(), "When do you eat? I'm still learning Earth hours!");
    none->toggle("meals");
    none->toggle("sleep");
    EXPECT_EQ(none->timingSpeech(), "When do you go to bed? I'm still learning Earth hours!");
}

TEST_F(OnboardingModelTest, NudgesMoveByHalfHoursAndWrap) {
    Settings settings;
    settings.timing.bedtime = 23.5;
    const auto m = make(builtInPacks(), {}, settings);
    m->nudge(Field::bedtime(), 1);
    // Nudges move by half an hour and wrap around 24, so 23.5 + 0.5 becomes 0.0 and back again.
    EXPECT_DOUBLE_EQ(m->bedtime(), 0.0);
    m->nudge(Field::bedtime(), -1);
    EXPECT_DOUBLE_EQ(m->bedtime(), 23.5);

    // An unanswered meal reads as its catalog default without being stored.
    EXPECT_EQ(m->time(Field::meal("lunch")), 13.0) << "the middle of 11.5 to 14.5";
    EXPECT_TRUE(m->mealTimes().empty()) << "a default is never stored by reading it";
    m->nudge(Field::meal("lunch"), 1);
    EXPECT_EQ(m->mealTimes(), (std::map<std::string, double>{{"lunch", 13.5}}));
    // Calendar and birthday have no time, so nudging them stores nothing.
    m->nudge(Field::calendar(), 1);
    m->nudge(Field::birthday(), 1);
    EXPECT_EQ(m->mealTimes().size(), 1u);
    EXPECT_FALSE(m->time(Field::calendar()));

    Settings offGrid;
    offGrid.timing.mealTimes = {{"dinner", 12.75}};
    const auto n = make(builtInPacks(), {}, offGrid);
    // An off-grid time keeps its offset: 12.75 + 0.5 = 13.25, then 13.25 - 1.0 = 12.25.
    n->nudge(Field::meal("dinner"), 1);
    EXPECT_DOUBLE_EQ(n->mealTimes().at("dinner"), 13.25);
    n->nudge(Field::meal("dinner"), -2);
    EXPECT_DOUBLE_EQ(n->mealTimes().at("dinner"), 12.25);
}

TEST_F(OnboardingModelTest, DefaultMealTimesComeFromTwoHourWindows) {
    Catalog catalog = builtInCatalog();
    const auto setHours = [&catalog](const std::string& meal, std::optional<std::vector<double>> hours) {
        catalog.themes["meals"].moments[meal].rule.hours = std::move(hours);
    };
    // A default needs exactly two hours; breakfast has one and snack has three, so neither gets a
    // default.
    setHours("lunch", std::vector<double>{11, 14});
    setHours("dinner", std::vector<double>{22, 2});
    setHours("breakfast", std::vector<double>{7});
    setHours("snack", std::vector<double>{15, 16, 17});
    // The default is the middle of the window: 11 to 14 gives 12.5.
    EXPECT_EQ(OnboardingModel::defaultMealTime("lunch", catalog), 12.5);
    // A window that crosses midnight wraps: 22 to 2 is four hours, and its middle at 24 reads as
    // 0.0.
    EXPECT_EQ(OnboardingModel::defaultMealTime("dinner", catalog), 0.0) << "across midnight";
    EXPECT_FALSE(OnboardingModel::defaultMealTime("breakfast", catalog));
    EXPECT_FALSE(OnboardingModel::defaultMealTime("snack", catalog));
    EXPECT_FALSE(OnboardingModel::defaultMealTime("nothing", catalog));

    // With lunch reduced to one hour there is no default, so there is nothing for a nudge to move.
    setHours("lunch", std::vector<double>{12});
    const auto m = make(builtInPacks(), {}, {}, catalog);
    EXPECT_FALSE(m->time(Field::meal("lunch")));
    m->nudge(Field::meal("lunch"), 1);
    EXPECT_TRUE(m->mealTimes().empty()) << "no stored time and no default: nothing to move";
}

TEST_F(OnboardingModelTest, BirthdayEditsStayWithinTheMonth) {
    const auto m = make();
    // Without a month, the day may go up to 31; values outside 1 to 31 such as 32 and 0 are
    // ignored.
    m->setBirthdayDay(30);
    EXPECT_EQ(m->birthdayDay(), 30) << "no month yet: up to 31";
    EXPECT_FALSE(m->birthday()) << "a day alone is no birthday";
    m->setBirthdayDay(32);
    m->setBirthdayDay(0);
    EXPECT_EQ(m->birthdayDay(), 30);
    m->setBirthdayDay(31);
    // Choosing February clamps day 31 down to 29, and later days are held to 29.
    m->setBirthdayMonth(2);
    EXPECT_EQ(m->birthdayDay(), 29);
    m->setBirthdayDay(31);
    EXPECT_EQ(m->birthdayDay(), 29);
    EXPECT_EQ(m->birthday(), (MonthDay{2, 29}));
    // Months outside 1 to 12 are ignored and the month stays February.
    m->setBirthdayMonth(0);
    m->setBirthdayMonth(13);
    EXPECT_EQ(m->birthdayMonth(), 2);
    m->clearBirthday();
    EXPECT_FALSE(m->birthdayMonth());
    EXPECT_FALSE(m->birthdayDay());
    m->setBirthdayMonth(4);
    EXPECT_FALSE(m->birthday()) << "a month alone is no birthday";
    EXPECT_EQ(OnboardingModel::daysInMonth,
              (std::array<int, 12>{31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31}));

    Settings odd;
    // Month 14 from the settings is kept as a value but never makes a birthday, and the day range
    // stays at 31.
    odd.birthday = MonthDay{14, 3};
    const auto n = make(builtInPacks(), {}, odd);
    EXPECT_FALSE(n->birthday()) << "a month the settings could never hold is no birthday";
    n->setBirthdayDay(31);
    EXPECT_EQ(n->birthdayDay(), 31);
}

TEST_F(OnboardingModelTest, QuestionsNameTheCharacterTheyAreFor) {
    const auto m = make(without(builtInPacks(), {"roru"}));
    m->toggle("posture");
    m->toggle("sleep");
    // A question's owner is the pick for its theme: bedtime belongs to the sleep pick, Boo.
    EXPECT_EQ(m->owner(Field::bedtime())->name, "Boo");
    // Without a schedule pick, the calendar has no owner; birthday and start at login never have
    // one.
    EXPECT_FALSE(m->owner(Field::calendar())) << "no schedule pick";
    EXPECT_FALSE(m->owner(Field::birthday()));
    EXPECT_FALSE(m->owner(Field::startAtLogin()));
    m->toggle("meals");
    EXPECT_EQ(m->owner(Field::meal("dinner"))->id, "mirchi");
}

TEST_F(OnboardingModelTest, CalendarIsAskedForOnlyWhileNotAllowed) {
    const auto m = make();
    int asked = 0;
    m->onRequestCalendar = [&asked] { ++asked; };
    // The request hook runs only while the calendar is not yet allowed.
    m->requestCalendar();
    EXPECT_EQ(asked, 1);
    m->setCalendarAllowed(true);
    m->requestCalendar();
    EXPECT_EQ(asked, 1);
}

// MARK: Practice reminder

TEST_F(OnboardingModelTest, PracticeWaitsForAnAnswerAndEndsWhenTheStageCloses) {
    for (const auto answer : {StageModel::Answer::done, StageModel::Answer::later}) {
        const auto m = make();
        m->next();
        m->next();
        const double start = clock->now();
        m->next();
        ASSERT_EQ(m->step(), Step::sample);
        const auto stage = m->practiceStage();
        // Two minutes pass without an answer and the reminder is still showing.
        clock->advance(120);
        EXPECT_TRUE(stage->open()) << "the practice never hides by itself";
        EXPECT_TRUE(stage->showsAnswers());
        EXPECT_EQ(stage->visit(), (Visit{"roru", "practice",
                                         Line{std::string(OnboardingModel::sampleText), Expression::curious},
                                         VisitKind::reminder}));
        // close is ignored until the practice has been answered.
        stage->close();
        EXPECT_TRUE(stage->open()) << "and cannot be closed without an answer";
        (void)start;

        const double tapped = clock->now();
        stage->answer(answer);
        EXPECT_TRUE(m->sampleAnswered());
        clock->advance(0.2);
        const bool done = answer == StageModel::Answer::done;
        // The reply depends on the answer: done gets the proud reply, later the happy one.
        EXPECT_EQ(stage->visit(),
                  (Visit{"roru", "practice_done",
                         done ? Line{std::string(OnboardingModel::sampleDoneReply), Expression::proud}
                              : Line{std::string(OnboardingModel::sampleLaterReply), Expression::happy},
                         VisitKind::reaction}));
        // The reply holds 3.2 s plus the stage's say delay, then the character pulls back (0.34 + 0.35).
        at(tapped + 3.2 + 0.12 + 0.34 + 0.35 - tick);
        EXPECT_EQ(m->step(), Step::sample);
        at(tapped + 3.2 + 0.12 + 0.34 + 0.35);
        EXPECT_EQ(m->step(), Step::set);
        clock->advance(10);
        EXPECT_EQ(m->step(), Step::set) << "the 7.2 s fallback finds the step moved";
    }
}

TEST_F(OnboardingModelTest, PracticeFallsBackAfterSevenSecondsWhenTheStageStaysOpen) {
    const auto m = make();
    m->next();
    m->next();
    m->next();
    clock->advance(1);
    const auto stage = m->practiceStage();
    // While the pointer stays on the card, the stage never closes, so only the 7.2 s fallback can
    // move the step on.
    stage->setHovering(true); // the pointer on the card keeps it out
    const double tapped = clock->now();
    stage->answer(StageModel::Answer::done);
    at(tapped + 7.2 - tick);
    EXPECT_EQ(m->step(), Step::sample);
    at(tapped + 7.2);
    EXPECT_EQ(m->step(), Step::set);
}

TEST_F(OnboardingModelTest, GoingBackCancelsThePractice) {
    const auto m = make();
    m->next();
    m->next();
    m->next();
    clock->advance(1);
    const auto stage = m->practiceStage();
    stage->answer(StageModel::Answer::later);
    clock->advance(1);
    const auto generation = stage->generation();
    // Going back cancels the practice: the answer is dropped, the stage's generation bumps by one
    // and the character retracts.
    m->back();
    EXPECT_EQ(m->step(), Step::timing);
    EXPECT_FALSE(m->sampleAnswered());
    EXPECT_EQ(stage->generation(), generation + 1);
    EXPECT_TRUE(stage->retracting()) << "the practice character slides back";
    // Neither the stage closing nor the fallback delay may move the step once the practice is
    // cancelled.
    clock->advance(10);
    EXPECT_EQ(m->step(), Step::timing) << "neither the stage closing nor the fallback moves on";
    EXPECT_FALSE(stage->open());

    // Re-entering the sample step starts a fresh practice on the same stage.
    m->next();
    EXPECT_EQ(m->step(), Step::sample);
    clock->advance(1);
    EXPECT_TRUE(stage->showsAnswers()) << "the practice starts anew";
}

TEST_F(OnboardingModelTest, PracticeIgnoresOtherEventsAndLateAnswers) {
    const auto m = make();
    m->next();
    m->next();
    m->next();
    clock->advance(1);
    // A poke and an ignored reminder are not answers, and a poke gets no reaction.
    m->answerSample(SchedulerEvent::poke("roru"));
    m->answerSample(SchedulerEvent::reminderIgnored("roru", "practice"));
    EXPECT_FALSE(m->sampleAnswered());
    EXPECT_FALSE(m->reaction(SchedulerEvent::poke("roru")));
    m->back();
    // A done event that arrives off the practice step is ignored.
    m->answerSample(SchedulerEvent::reminderDone("roru", "practice"));
    EXPECT_FALSE(m->sampleAnswered()) << "not on the practice step";
    clock->advance(10);
    EXPECT_EQ(m->step(), Step::timing);
}

TEST_F(OnboardingModelTest, HostPerformsThePracticeWithoutTheGuide) {
    const auto m = make(without(builtInPacks(), {"roru"}));
    // Without the guide, the host, the first seated pack, performs the practice.
    EXPECT_EQ(m->sampleVisit().packID, "sir-pounce");
    m->next();
    m->next();
    m->next();
    EXPECT_EQ(m->step(), Step::sample);
    clock->advance(1);
    EXPECT_EQ(m->practiceStage()->pack()->id, "sir-pounce");

    const auto nobody = make(without(builtInPacks(), {"roru"}));
    for (const std::string& t : Strings(nobody->selectedThemes()))
        nobody->toggle(t);
    // With no theme seated there is no character to perform, so the visit has an empty pack id.
    EXPECT_EQ(nobody->sampleVisit().packID, "");
    EXPECT_FALSE(nobody->reaction(SchedulerEvent::reminderDone("", "practice")));
    nobody->startSample();
    EXPECT_EQ(nobody->step(), Step::set) << "no character for the practice: straight to the final step";
}

// MARK: Final step, goodbye and hand-over

TEST_F(OnboardingModelTest, FinalStepOffersBrowseAndLetsGo) {
    const auto m = make();
    // This speech is what the set step shows for this fresh model.
    EXPECT_EQ(m->setSpeech(), "Welcome back! I missed you. Hover the notch any time to see what's next.");
    const auto buttons = m->setButtons();
    ASSERT_EQ(buttons.size(), 2u);
    EXPECT_EQ(buttons[0], (OnboardingModel::SetButton{"Browse characters", false,
                                                      OnboardingModel::SetButton::Action::browse, true}));
    EXPECT_EQ(buttons[1], (OnboardingModel::SetButton{"Let's go", true,
                                                      OnboardingModel::SetButton::Action::finish, true}));
    m->press(OnboardingModel::SetButton::Action::finish);
    // press acts only on the set step.
    EXPECT_FALSE(m->goodbye()) << "a press away from the final step is ignored";
}

TEST_F(OnboardingModelTest, LetsGoSaysGoodbyeHopsAndEndsAfterThreeSeconds) {
    const auto m = make();
    walkToSet(*m);
    // On the set step, Let's go says its line, announces it and starts the hop, then runs on fixed
    // offsets from the press.
    const double t0 = clock->now();
    m->press(OnboardingModel::SetButton::Action::finish);
    EXPECT_EQ(m->goodbyeLine(), "We'll be right here in your notch. See you soon!");
    EXPECT_EQ(m->goodbye(), Goodbye::saying);
    EXPECT_FALSE(m->endsInBrowse());
    EXPECT_TRUE(m->goodbyeGrace());
    EXPECT_TRUE(m->guideBounce());
    EXPECT_EQ(announced.back(), "We'll be right here in your notch. See you soon!");
    // The hop ends at 0.18 s and the grace at 0.5 s. Leaving starts at 2.5 s, and at 3.3 s the
    // step becomes done and onDone fires once.
    at(t0 + 0.18 - tick);
    EXPECT_TRUE(m->guideBounce());
    at(t0 + 0.18);
    EXPECT_FALSE(m->guideBounce());
    at(t0 + 0.5 - tick);
    EXPECT_TRUE(m->goodbyeGrace());
    at(t0 + 0.5);
    EXPECT_FALSE(m->goodbyeGrace());
    at(t0 + 2.5 - tick);
    EXPECT_EQ(m->goodbye(), Goodbye::saying);
    at(t0 + 2.5);
    EXPECT_EQ(m->goodbye(), Goodbye::leaving);
    at(t0 + 3.3 - tick);
    EXPECT_EQ(m->step(), Step::set);
    EXPECT_EQ(doneCalls, 0);
    at(t0 + 3.3);
    EXPECT_EQ(m->step(), Step::done);
    EXPECT_EQ(doneCalls, 1);
    clock->advance(10);
    EXPECT_EQ(doneCalls, 1);
    // The goodbye line stays after done.
    EXPECT_EQ(m->goodbyeLine(), "We'll be right here in your notch. See you soon!") << "never cleared";
}

TEST_F(OnboardingModelTest, BrowseSaysGoodbyeQuicklyWithoutAHop) {
    const auto m = make();
    walkToSet(*m);
    const double t0 = clock->now();
    // Browse uses a shorter line and no hop.
    m->browseCharacters();
    EXPECT_EQ(m->goodbyeLine(), "See you in your notch!");
    EXPECT_TRUE(m->endsInBrowse());
    EXPECT_FALSE(m->guideBounce());
    // Leaving starts at 0.35 s, and the step becomes done at 0.65 s.
    at(t0 + 0.35 - tick);
    EXPECT_EQ(m->goodbye(), Goodbye::saying);
    at(t0 + 0.35);
    EXPECT_EQ(m->goodbye(), Goodbye::leaving);
    EXPECT_TRUE(m->goodbyeGrace()) << "the grace outlasts the saying";
    at(t0 + 0.65 - tick);
    EXPECT_EQ(m->step(), Step::set);
    at(t0 + 0.65);
    EXPECT_EQ(m->step(), Step::done);
    EXPECT_EQ(doneCalls, 1);
}

TEST_F(OnboardingModelTest, SecondPressDuringTheGoodbyeChangesNothing) {
    const auto m = make();
    m->skipSetup();
    m->finishWithGoodbye();
    // Once a goodbye is running, later presses and browse calls neither replace its line nor
    // switch it to browse.
    clock->advance(0.1);
    m->press(OnboardingModel::SetButton::Action::browse);
    m->browseCharacters();
    EXPECT_FALSE(m->endsInBrowse());
    EXPECT_EQ(m->goodbyeLine(), "We'll be right here in your notch. See you soon!");
}

TEST_F(OnboardingModelTest, SkippingTheGoodbyeEndsSetupSoonerAndOnce) {
    const auto m = make();
    m->skipSetup();
    const double t0 = clock->now();
    m->finishWithGoodbye();
    at(t0 + 1);
    // The skip at one second moves straight to leaving, and done follows 0.8 s later, at 1.8 s.
    m->skipGoodbye();
    EXPECT_EQ(m->goodbye(), Goodbye::leaving);
    const auto pending = clock->pendingCount();
    m->skipGoodbye();
    // A second skip adds no delay, so onDone still fires only once.
    EXPECT_EQ(clock->pendingCount(), pending) << "the second skip schedules nothing";
    at(t0 + 1.8 - tick);
    EXPECT_EQ(m->step(), Step::set);
    at(t0 + 1.8);
    EXPECT_EQ(m->step(), Step::done);
    at(t0 + 10);
    EXPECT_EQ(doneCalls, 1);
    EXPECT_EQ(m->goodbye(), Goodbye::leaving);

    const auto early = make();
    // Before any goodbye, skipping does nothing.
    early->skipGoodbye();
    EXPECT_FALSE(early->goodbye()) << "nothing to skip before the goodbye";
}

TEST_F(OnboardingModelTest, GoodbyeWaitsForTheClock) {
    const auto m = make();
    m->skipSetup();
    // Without clock movement the goodbye stays in its first phase and the step stays on set.
    m->finishWithGoodbye();
    EXPECT_TRUE(m->goodbyeGrace());
    EXPECT_EQ(m->goodbye(), Goodbye::saying);
    EXPECT_EQ(m->step(), Step::set);
}

TEST_F(OnboardingModelTest, FinishBuildsTheCrewAndSettings) {
    Settings base;
    base.budget = VisitBudget::chatty;
    base.timing.bedtime = 22;
    base.startAtLogin = true;
    const auto m = make(builtInPacks(), {}, base);
    m->toggle("posture");
    // Bedtime 22 + 0.5 gives 22.5, and lunch moves from its default 13.0 to 12.5.
    m->nudge(Field::bedtime(), 1);
    m->nudge(Field::meal("lunch"), -1);
    m->setBirthdayMonth(7);
    m->setBirthdayDay(4);
    m->setStartAtLogin(false);
    const auto before = m->step();
    // finish builds the result without moving the step.
    const auto result = m->finish();
    EXPECT_EQ(m->step(), before);
    Crew crew;
    crew.set("roru", "eyes");
    crew.set("melo", "water");
    crew.host = "roru";
    // The crew holds the seated picks in order, with the guide as host.
    EXPECT_EQ(result.crew, crew);
    EXPECT_EQ(result.crew.order, (Strings{"eyes", "water"}));
    // Settings the model does not ask about, such as the budget, pass through unchanged, and
    // onboarded is set.
    EXPECT_EQ(result.settings.budget, VisitBudget::chatty);
    EXPECT_DOUBLE_EQ(result.settings.timing.bedtime, 22.5);
    EXPECT_EQ(result.settings.timing.mealTimes, (std::map<std::string, double>{{"lunch", 12.5}}));
    EXPECT_EQ(result.settings.birthday, (MonthDay{7, 4}));
    EXPECT_FALSE(result.settings.startAtLogin);
    EXPECT_TRUE(result.settings.onboarded);

    const auto empty = make(without(builtInPacks(), {"roru"}));
    for (const std::string& t : Strings(empty->selectedThemes()))
        empty->toggle(t);
    // With nothing seated, finish hands back an empty crew with no host.
    EXPECT_EQ(empty->finish().crew, Crew{}) << "no theme: an empty crew without a host";
}

TEST_F(OnboardingModelTest, SkippedSetupHandsOverTheSeededCrewAndTheSettingsAnswers) {
    Settings base;
    base.timing.mealTimes = {{"dinner", 19}};
    base.birthday = MonthDay{3, 9};
    const auto m = make(builtInPacks(), crewOf({{"sleep", "snooze"}}), base);
    // Skipping setup still hands over the seeded crew, the guide first, along with the answers
    // from the settings.
    m->skipSetup();
    const auto result = m->finish();
    EXPECT_EQ(result.crew.order, (Strings{"eyes", "sleep"}));
    EXPECT_EQ(result.crew.host, "roru");
    EXPECT_EQ(result.settings.timing.mealTimes, base.timing.mealTimes);
    EXPECT_EQ(result.settings.birthday, base.birthday);
}

} // namespace
} // namespace wrenlings
