/*
 * Tests SettingsModel, which holds packs, a crew and settings. Every edit goes through a setter
 * that reports the whole new (crew, settings) pair through onChange, and only when the value
 * really changes. Setters and sync also notify subscribers per SettingsProperty, but sync never
 * reports. The fixture rebuilds the model with make(), records both streams, and then the tests
 * cover pack filtering, crew and host edits, timing rows and defaults, the birthday pickers and
 * the calendar row.
 */
#include "WrenlingsUI/models/settings/SettingsModel.h"

#include "tests/models/SessionFixtures.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace wrenlings {
namespace {

using fixtures::crewOf;
using TimingField = SettingsModel::TimingField;

// Turns a pack list into its ids so that expected orders can be written as plain string lists; the
// overload below does the same for the pointer lists the model returns.
std::vector<std::string> ids(const std::vector<Pack>& packs) {
    std::vector<std::string> out;
    for (const auto& p : packs)
        out.push_back(p.id);
    return out;
}

std::vector<std::string> ids(const std::vector<const Pack*>& packs) {
    std::vector<std::string> out;
    for (const Pack* p : packs)
        out.push_back(p->id);
    return out;
}

// The pack is taken by value, so each call yields an independent variant of one valid pack with
// only its id and name changed.
Pack renamed(Pack pack, std::string id, std::string name) {
    pack.id = std::move(id);
    pack.name = std::move(name);
    return pack;
}

// Default settings except for the birthday, which may be nullopt to mean none stored.
Settings withBirthday(std::optional<MonthDay> birthday) {
    Settings s;
    s.birthday = birthday;
    return s;
}

// Every built-in pack id; loading all of them makes each catalog theme addable.
const std::vector<std::string> allBuiltIns = {"bolt",   "snooze", "coach-flex", "kapi",       "melo",
                                              "mirchi", "ollie",  "roru",       "sir-pounce", "ticky"};

class SettingsModelTest : public testing::Test {
  protected:
    // Every test starts from a crew of one theme, water with melo, over the melo and roru packs.
    SettingsModelTest() { make(crewOf({{"water", "melo"}})); }

    // A fresh model over the built-in catalog and packs, with reports and notifications recorded.
    void make(Crew crew, Settings settings = {}, std::vector<std::string> packIDs = {"melo", "roru"}) {
        // Cancelled before the assignment below destroys the previous model, so the old
        // subscription does not outlive it.
        subscription.cancel();
        model = std::make_unique<SettingsModel>(catalog, fixtures::builtInPacks(packIDs), std::move(crew),
                                                std::move(settings));
        // Each report records the full pair that the model passed, so tests can compare whole
        // values.
        model->onChange = [this](const Crew& c, const Settings& s) { reports.emplace_back(c, s); };
        subscription = model->subscribe([this](SettingsProperty p) { notified.push_back(p); });
        // Cleared after wiring, so each test counts only what happens after the model is made.
        reports.clear();
        notified.clear();
    }

    // Tests may edit this catalog before calling make(), and the model built next sees the edit.
    Catalog catalog = fixtures::builtInCatalog();
    std::unique_ptr<SettingsModel> model;
    std::vector<std::pair<Crew, Settings>> reports;
    std::vector<SettingsProperty> notified;
    Subscription subscription;
};

// MARK: - Creation, the edit path and sync

TEST_F(SettingsModelTest, OffersOnlyValidPacksByNameThenID) {
    // melo is used as a known-valid pack; "broken" shares it but has no lines, which makes it
    // invalid.
    const Pack melo = fixtures::builtInPack("melo");
    Pack broken = renamed(melo, "broken", "Aaa");
    broken.lines.clear();
    const std::vector<Pack> packs = {renamed(melo, "b-twin", "Twin"), broken, renamed(melo, "a-twin", "Twin"),
                                     renamed(melo, "lower", "alpha"), renamed(melo, "upper", "Zulu")};
    // Sorting is by name, then by id: the two "Twin" packs split on id, and "Zulu" comes before
    // "alpha" because the name order is case-sensitive. "Aaa" would sort first, but it is invalid
    // and left out.
    EXPECT_EQ(ids(SettingsModel::offered(packs, catalog)),
              (std::vector<std::string>{"a-twin", "b-twin", "upper", "lower"}));

    model->setPacks(packs);
    EXPECT_EQ(ids(model->packs()), (std::vector<std::string>{"a-twin", "b-twin", "upper", "lower"}));
    // Packs are not part of the crew or settings, so setPacks notifies packs but reports nothing.
    EXPECT_EQ(notified, (std::vector<SettingsProperty>{SettingsProperty::packs}));
    EXPECT_TRUE(reports.empty());
}

TEST_F(SettingsModelTest, AnInvalidPackIsInNoListAndMakesNoThemeAddable) {
    // bolt without its "restart" line counts as invalid; it then cannot be looked up, offered or
    // used to add its tech theme.
    Pack broken = fixtures::builtInPack("bolt");
    broken.lines.erase("restart");
    auto packs = fixtures::builtInPacks({"melo", "roru"});
    packs.push_back(broken);
    model->setPacks(packs);
    EXPECT_EQ(model->pack("bolt"), nullptr);
    EXPECT_TRUE(model->offered("tech").empty());
    // Only eyes is addable: roru is valid and water is already in the crew.
    EXPECT_EQ(model->addableThemes(), (std::vector<std::string>{"eyes"}));
    model->setMember("tech", "bolt");
    EXPECT_TRUE(reports.empty());
}

TEST_F(SettingsModelTest, StartsFromTheGivenValues) {
    const Crew crew = crewOf({{"water", "melo"}});
    make(crew, withBirthday(MonthDay{4, 30}));
    EXPECT_EQ(ids(model->packs()), (std::vector<std::string>{"melo", "roru"}));
    EXPECT_EQ(model->crew(), crew);
    // The birthday pickers below are derived from the stored birthday (4/30 gives month 4, day
    // 30).
    EXPECT_EQ(model->settings(), withBirthday(MonthDay{4, 30}));
    EXPECT_EQ(model->catalog(), catalog);
    EXPECT_EQ(model->birthdayMonth(), 4);
    EXPECT_EQ(model->birthdayDay(), 30);
    EXPECT_FALSE(model->calendarAllowed());
    EXPECT_EQ(model->updates(), nullptr);
    EXPECT_FALSE(model->onBrowse);
    EXPECT_FALSE(model->onRequestCalendar);

    make(crew);
    EXPECT_EQ(model->birthdayMonth(), std::nullopt);
    EXPECT_EQ(model->birthdayDay(), std::nullopt);
}

// An equal setSettings still notifies settings but adds no report; setCrew reports the new crew
// together with the settings edited earlier.
TEST_F(SettingsModelTest, EditsReportOnlyWhatDiffers) {
    const Crew crew = model->crew();
    Settings later = model->settings();
    later.timing.bedtime = 23.5;
    model->setSettings(later);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0], std::pair(crew, later));

    model->setSettings(later);
    EXPECT_EQ(reports.size(), 1u) << "an equal value reports nothing";

    Crew bigger = crew;
    bigger.set("roru", "eyes");
    model->setCrew(bigger);
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[1], std::pair(bigger, later));
    EXPECT_EQ(notified, (std::vector<SettingsProperty>{SettingsProperty::settings, SettingsProperty::settings,
                                                       SettingsProperty::crew}));
}

TEST_F(SettingsModelTest, SyncIsNotReportedButTheNextEditCarriesIt) {
    // clearBirthdayDay leaves a picker state that is not stored: month 5 with no day.
    make(crewOf({{"water", "melo"}}), withBirthday(MonthDay{5, 1}));
    model->clearBirthdayDay(); // a half-made choice: May, no day
    reports.clear();
    notified.clear();

    Crew synced = crewOf({{"water", "melo"}, {"eyes", "roru"}}, "melo");
    Settings syncedSettings = withBirthday(MonthDay{2, 29});
    syncedSettings.budget = VisitBudget::chatty;
    // sync replaces both values and resets the pickers from the synced birthday, notifying four
    // properties but reporting nothing.
    model->sync(synced, syncedSettings);
    EXPECT_TRUE(reports.empty());
    EXPECT_EQ(model->crew(), synced);
    EXPECT_EQ(model->settings(), syncedSettings);
    EXPECT_EQ(model->birthdayMonth(), 2);
    EXPECT_EQ(model->birthdayDay(), 29);
    EXPECT_EQ(notified, (std::vector<SettingsProperty>{SettingsProperty::crew, SettingsProperty::settings,
                                                       SettingsProperty::birthdayMonth,
                                                       SettingsProperty::birthdayDay}));

    // The first edit after sync reports the synced crew and settings plus this one change.
    model->setStartAtLogin(false);
    ASSERT_EQ(reports.size(), 1u);
    Settings edited = syncedSettings;
    edited.startAtLogin = false;
    EXPECT_EQ(reports[0], std::pair(synced, edited));

    model->sync(synced, Settings{});
    EXPECT_EQ(model->birthdayMonth(), std::nullopt) << "the pickers follow the synced birthday";
    EXPECT_EQ(model->birthdayDay(), std::nullopt);
    EXPECT_EQ(reports.size(), 1u);
}

// calendarAllowed and updates are published to subscribers, yet they are neither reported nor
// written into Settings; onRequestCalendar is a plain callback the caller sets.
TEST_F(SettingsModelTest, CalendarAndUpdatesArePublishedButNeverReported) {
    int requests = 0;
    model->onRequestCalendar = [&] { ++requests; };
    model->setCalendarAllowed(true);
    EXPECT_TRUE(model->calendarAllowed());
    model->onRequestCalendar();
    EXPECT_EQ(requests, 1);
    model->setUpdates(nullptr);
    EXPECT_EQ(notified,
              (std::vector<SettingsProperty>{SettingsProperty::calendarAllowed, SettingsProperty::updates}));
    EXPECT_TRUE(reports.empty());
    EXPECT_EQ(model->settings(), Settings{}) << "calendar access is never stored";
}

// The receiver replaces onChange during its own call; the model must tolerate that, and the second
// edit then reaches no receiver.
TEST_F(SettingsModelTest, AReceiverMayClearTheCallbackWhileRunning) {
    model->onChange = [this](const Crew& c, const Settings& s) {
        reports.emplace_back(c, s);
        model->onChange = nullptr;
    };
    model->setStartAtLogin(false);
    model->setStartAtLogin(true);
    EXPECT_EQ(reports.size(), 1u);
}

// Each setter writes only its own field. The repeated calm budget reports once, startAtLogin keeps
// its prior true value in the budget report, and onboarded stays true throughout.
TEST_F(SettingsModelTest, BudgetAndStartAtLoginAreOneWriteEachAndNeverTouchOnboarded) {
    Settings onboarded;
    onboarded.onboarded = true;
    make(crewOf({{"water", "melo"}}), onboarded);
    model->setBudget(VisitBudget::calm);
    model->setBudget(VisitBudget::calm);
    model->setStartAtLogin(false);
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].second.budget, VisitBudget::calm);
    EXPECT_TRUE(reports[0].second.startAtLogin);
    EXPECT_FALSE(reports[1].second.startAtLogin);
    EXPECT_TRUE(reports[1].second.onboarded);
}

TEST_F(SettingsModelTest, BrowseCallsTheCallbackWhenOneIsSet) {
    // With no onBrowse set, browse() must do nothing rather than call an empty function.
    model->browse(); // nothing set: nothing happens
    int browsed = 0;
    model->onBrowse = [&] { ++browsed; };
    model->browse();
    EXPECT_EQ(browsed, 1);
    EXPECT_TRUE(reports.empty());
}

// MARK: - Crew and host

TEST_F(SettingsModelTest, NamesFallBackToIDs) {
    // An add-on copy of roru with the same name, used to check the " · Add-on" suffix and offering
    // two packs for one theme.
    Pack addOn = renamed(fixtures::builtInPack("roru"), "roru-plus", "Roru");
    addOn.addOn = true;
    auto packs = fixtures::builtInPacks({"melo", "roru"});
    packs.push_back(addOn);
    // No packs are loaded at first, so "drizzle-old" and "luna" stay ids with no pack behind them.
    make(crewOf({{"water", "drizzle-old"}, {"eyes", "roru"}, {"moon", "luna"}}), {}, {});
    model->setPacks(packs);

    // Theme names come from the catalog and fall back to the theme id; an unknown theme has an
    // empty description.
    EXPECT_EQ(model->themeName("water"), "Water");
    EXPECT_EQ(model->themeName("moon"), "moon");
    EXPECT_EQ(model->about("eyes"), "Rests for your eyes after long looks at the screen.");
    EXPECT_EQ(model->about("moon"), "");

    // A member shows its pack name when loaded, its own id otherwise, and an empty string for a
    // theme with no member.
    EXPECT_EQ(model->memberName("eyes"), "Roru");
    EXPECT_EQ(model->memberName("water"), "drizzle-old");
    EXPECT_EQ(model->memberName("meals"), "");

    EXPECT_EQ(SettingsModel::displayName(addOn), "Roru \u00b7 Add-on");
    EXPECT_EQ(model->pickerName(addOn, "eyes"), "Roru \u00b7 Add-on");
    EXPECT_EQ(SettingsModel::displayName(*model->pack("roru")), "Roru");
    EXPECT_EQ(ids(model->offered("eyes")), (std::vector<std::string>{"roru", "roru-plus"}));
    EXPECT_EQ(ids(model->packs("water")), (std::vector<std::string>{"melo"}));
    EXPECT_EQ(model->pack("drizzle-old"), nullptr);

    // "Remove <member> (<theme>)" uses the same fallbacks; with no member, as for meals, the theme
    // id is used for the member part.
    EXPECT_EQ(model->removeTitle("eyes"), "Remove Roru (Eyes)");
    EXPECT_EQ(model->removeTitle("water"), "Remove drizzle-old (Water)");
    EXPECT_EQ(model->removeTitle("meals"), "Remove meals (Meals)");
    EXPECT_EQ(model->removeTitle("moon"), "Remove luna (moon)");
}

// Host choices are the members in crew order, skipping any member whose theme is not in the order.
// The shown host is the stored host when it is a listed member, otherwise the first member in
// order, and an empty string for an empty crew.
TEST_F(SettingsModelTest, HostChoicesAndTheShownHost) {
    struct Case {
        Crew crew;
        std::vector<std::string> choices;
        std::string shown;
    };
    Crew stray = crewOf({{"water", "melo"}});
    stray.members["eyes"] = "roru"; // a member whose theme is missing from the order
    stray.host = "roru";
    const Case cases[] = {
        {Crew{}, {}, ""},
        {crewOf({{"water", "melo"}, {"eyes", "roru"}}), {"melo", "roru"}, "melo"},
        {crewOf({{"water", "melo"}, {"eyes", "roru"}}, "roru"), {"melo", "roru"}, "roru"},
        {crewOf({{"water", "melo"}, {"eyes", "roru"}}, "gone"), {"melo", "roru"}, "melo"},
        {stray, {"melo"}, "melo"},
    };
    for (const auto& c : cases) {
        make(c.crew);
        EXPECT_EQ(model->hostChoices(), c.choices);
        EXPECT_EQ(model->shownHost(), c.shown);
    }
}

// The current host, a pack outside the crew and an empty id are all ignored without a report.
TEST_F(SettingsModelTest, MakeHostTakesOnlyAMemberThatIsNotAlreadyTheHost) {
    make(crewOf({{"water", "melo"}, {"eyes", "roru"}}, "melo"));
    model->makeHost("melo");
    model->makeHost("bolt");
    model->makeHost("");
    EXPECT_TRUE(reports.empty());
    model->makeHost("roru");
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].first.host, "roru");
    EXPECT_EQ(model->shownHost(), "roru");
}

// setMember accepts only a pack offered for that same theme and different from the current member.
TEST_F(SettingsModelTest, SetMemberTakesOnlyAnOfferedPackOfTheTheme) {
    Pack melo2 = renamed(fixtures::builtInPack("melo"), "melo-two", "Melo Two");
    auto packs = fixtures::builtInPacks({"melo", "roru"});
    packs.push_back(melo2);
    make(crewOf({{"water", "melo"}, {"eyes", "roru"}}, "melo"));
    model->setPacks(packs);

    model->setMember("water", "roru"); // another theme's pack
    model->setMember("water", "bolt"); // not loaded
    model->setMember("water", "melo"); // the current member: nothing changes
    EXPECT_TRUE(reports.empty());

    model->setMember("water", "melo-two");
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].first.members.at("water"), "melo-two");
    EXPECT_EQ(reports[0].first.order, (std::vector<std::string>{"water", "eyes"}));
    // The stored host still names melo, which is no longer a member, so shownHost falls back to
    // the first member in order.
    EXPECT_EQ(reports[0].first.host, "melo") << "the old host id stays until the user picks again";
    EXPECT_EQ(model->shownHost(), "melo-two") << "the first member in order is shown as host";
}

// bolt is loaded so that tech becomes addable alongside eyes.
TEST_F(SettingsModelTest, AddThemeAppendsANewThemeOnly) {
    make(crewOf({{"water", "melo"}}), {}, {"melo", "roru", "bolt"});
    EXPECT_EQ(model->addableThemes(), (std::vector<std::string>{"eyes", "tech"}));

    // Both calls are ignored: water is already in the crew, and bolt does not belong to eyes.
    model->addTheme("water", "melo");
    model->addTheme("eyes", "bolt");
    EXPECT_TRUE(reports.empty());

    model->addTheme("tech", "bolt");
    model->addTheme("eyes", "roru");
    ASSERT_EQ(reports.size(), 2u);
    // New themes are appended to the order in the order they were added.
    EXPECT_EQ(model->crew().order, (std::vector<std::string>{"water", "tech", "eyes"}));
    EXPECT_TRUE(model->addableThemes().empty());
    model->addTheme("eyes", "roru");
    EXPECT_EQ(reports.size(), 2u);
}

TEST_F(SettingsModelTest, AddableThemesFollowTheThemeNames) {
    // With every pack loaded and an empty crew, every catalog theme is addable in the order
    // listed.
    make(Crew{}, {}, allBuiltIns);
    EXPECT_EQ(model->addableThemes(),
              (std::vector<std::string>{"care", "eyes", "focus", "meals", "movement", "posture", "schedule",
                                        "sleep", "tech", "water"}));
    model->addTheme("schedule", "ticky");
    EXPECT_EQ(std::ranges::count(model->addableThemes(), "schedule"), 0);
}

// A crew keeps at least one theme, so canRemove is false with one and removeTheme then does
// nothing.
TEST_F(SettingsModelTest, RemoveThemeKeepsOneThemeAndClearsARemovedHost) {
    EXPECT_FALSE(model->canRemove());
    model->removeTheme("water");
    EXPECT_TRUE(reports.empty()) << "a crew of one theme stays";
    EXPECT_EQ(model->crew(), crewOf({{"water", "melo"}}));

    Crew withEmpty = crewOf({{"water", "melo"}, {"eyes", "roru"}}, "roru");
    withEmpty.order.push_back("tech"); // listed without a member
    make(withEmpty);
    EXPECT_TRUE(model->canRemove());
    // tech is listed but has no member, and meals is not in the crew, so neither removal does
    // anything.
    model->removeTheme("tech");
    model->removeTheme("meals");
    EXPECT_TRUE(reports.empty()) << "a theme without member is not removed";

    // Removing the host's theme clears the stored host, and shownHost falls to melo; tech stays in
    // the order.
    model->removeTheme("eyes");
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].first.order, (std::vector<std::string>{"water", "tech"}));
    EXPECT_FALSE(reports[0].first.members.contains("eyes"));
    EXPECT_EQ(reports[0].first.host, std::nullopt);
    EXPECT_EQ(model->shownHost(), "melo");

    // Removing a theme whose member is not the host leaves the host as it was.
    make(crewOf({{"water", "melo"}, {"eyes", "roru"}}, "melo"));
    model->removeTheme("eyes");
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].first.host, "melo") << "another member's host flag stays";
}

// MARK: - Timing

TimingField bedtime() {
    return TimingField::bedtime();
}
TimingField meal(std::string name) {
    return TimingField::meal(std::move(name));
}

// The bedtime row appears only with a sleep member, and the four meal rows only with a meals
// member. Bedtime always comes before the meals, whatever the crew order, and themes that are
// listed without a member add no rows.
TEST_F(SettingsModelTest, TimeRowsFollowTheSleepAndMealsMembers) {
    const auto meals =
        std::vector<TimingField>{meal("breakfast"), meal("lunch"), meal("snack"), meal("dinner")};
    struct Case {
        Crew crew;
        std::vector<TimingField> fields;
    };
    Crew orderOnly;
    orderOnly.order = {"sleep", "meals"}; // listed, but no members
    std::vector<TimingField> both = {bedtime()};
    both.insert(both.end(), meals.begin(), meals.end());
    const Case cases[] = {
        {crewOf({{"water", "melo"}}), {}},
        {orderOnly, {}},
        {crewOf({{"sleep", "snooze"}}), {bedtime()}},
        {crewOf({{"meals", "mirchi"}}), meals},
        {crewOf({{"meals", "mirchi"}, {"water", "melo"}, {"sleep", "snooze"}}), both},
    };
    for (const auto& c : cases) {
        make(c.crew);
        EXPECT_EQ(model->timeFields(), c.fields);
    }
}

TEST_F(SettingsModelTest, DefaultTimesAreTheMiddleOfTheMealWindow) {
    // Dinner gets a window that crosses midnight, snack gets three values, and breakfast loses its
    // window, to reach each fallback below.
    catalog.themes["meals"].moments["dinner"].rule.hours = std::vector<double>{22, 2};
    catalog.themes["meals"].moments["snack"].rule.hours = std::vector<double>{15, 16, 17};
    catalog.themes["meals"].moments["breakfast"].rule.hours.reset();
    make(crewOf({{"meals", "mirchi"}}));
    struct Case {
        TimingField field;
        double expected;
    };
    // The default is the middle of a two-value window: lunch (11.5 + 14.5) / 2 = 13, dinner (22 +
    // 26) / 2 = 24 which wraps to 0. Other shapes, or a meal not in the catalog, default to 12;
    // the calendar row has 0.
    const Case cases[] = {
        {bedtime(), 23.0},
        {meal("lunch"), 13.0},     // 11.5 to 14.5
        {meal("dinner"), 0.0},     // across midnight
        {meal("snack"), 12.0},     // not a two-value window
        {meal("breakfast"), 12.0}, // no window
        {meal("brunch"), 12.0},    // not in the catalog
        {TimingField::calendar(), 0.0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(model->defaultTime(c.field), c.expected) << c.field.mealName();
        if (c.field.kind() == TimingField::Kind::meal) {
            EXPECT_EQ(model->time(c.field), c.expected) << "an unset meal shows its default";
        }
    }
}

TEST_F(SettingsModelTest, BedtimeStepsWrapPastMidnightAndAreAlwaysStored) {
    struct Case {
        double from;
        int steps;
        double to;
    };
    const Case cases[] = {{23.5, 1, 0.0}, {0.0, -1, 23.5}, {23.0, 2, 0.0}, {22.5, 1, 23.0}, {1.0, -50, 0.0}};
    for (const auto& c : cases) {
        Settings s;
        s.timing.bedtime = c.from;
        make(crewOf({{"sleep", "snooze"}}), s);
        model->nudge(bedtime(), c.steps);
        ASSERT_EQ(reports.size(), 1u) << c.from << " " << c.steps;
        EXPECT_EQ(reports[0].second.timing.bedtime, c.to) << c.from << " " << c.steps;
        EXPECT_EQ(model->time(bedtime()), c.to);
    }
}

TEST_F(SettingsModelTest, MealStepsStartFromTheDefaultAndForgetATimeBackOnIt) {
    make(crewOf({{"meals", "mirchi"}}));
    // An unset lunch starts from its 13.0 default, so one step stores 13.5.
    model->nudge(meal("lunch"), 1);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].second.timing.mealTimes, (std::map<std::string, double>{{"lunch", 13.5}}));
    EXPECT_FALSE(model->isDefault(meal("lunch")));

    // Stepping back onto the default removes the lunch entry instead of storing 13.0.
    model->nudge(meal("lunch"), -1);
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_TRUE(reports[1].second.timing.mealTimes.empty()) << "back on the default: no entry";
    EXPECT_TRUE(model->isDefault(meal("lunch")));

    // Dinner starts from 20.0 and nine steps add 4.5 to reach 24.5, which wraps to 0.5; the window
    // is one hour either side of it.
    model->nudge(meal("dinner"), 9); // 20.0 + 4.5
    EXPECT_EQ(model->time(meal("dinner")), 0.5);
    EXPECT_EQ(model->window(meal("dinner")), "11:30 PM to 1:30 AM");
    EXPECT_EQ(reports.size(), 3u);
}

TEST_F(SettingsModelTest, DefaultsResetTitlesAndResets) {
    Settings s;
    s.timing.bedtime = 22.5;
    // A set value counts as not default even when it equals the default.
    s.timing.mealTimes = {{"lunch", 13.0}}; // equal to the default, but set
    make(crewOf({{"meals", "mirchi"}, {"sleep", "snooze"}}), s);

    EXPECT_FALSE(model->isDefault(bedtime()));
    // The title shows the default, not the current value; there is no title for an unset row.
    EXPECT_EQ(model->useDefaultTitle(bedtime()), "Reset to 11:00 PM");
    EXPECT_FALSE(model->isDefault(meal("lunch")));
    EXPECT_EQ(model->useDefaultTitle(meal("lunch")), "Reset to 1:00 PM");
    EXPECT_TRUE(model->isDefault(meal("snack")));
    EXPECT_EQ(model->useDefaultTitle(meal("snack")), std::nullopt);

    model->useDefault(bedtime());
    model->useDefault(meal("lunch"));
    model->useDefault(meal("snack"));
    // Resetting bedtime and lunch reports twice, leaving the timing equal to a default
    // TimingSettings.
    ASSERT_EQ(reports.size(), 2u) << "a reset of an unset meal changes nothing";
    EXPECT_EQ(model->settings().timing, TimingSettings{});
    EXPECT_EQ(model->useDefaultTitle(bedtime()), std::nullopt);
    EXPECT_TRUE(model->isDefault(bedtime()));
}

// The calendar, birthday and startAtLogin rows have no time: they read as 0 and default, have no
// title, window or owner, and their nudge and reset neither report nor notify.
TEST_F(SettingsModelTest, RowsWithoutATimeHaveNoneAndChangeNothing) {
    make(crewOf({{"meals", "mirchi"}, {"sleep", "snooze"}, {"schedule", "ticky"}}), {},
         {"mirchi", "snooze", "ticky"});
    for (const auto& field :
         {TimingField::calendar(), TimingField::birthday(), TimingField::startAtLogin()}) {
        EXPECT_EQ(model->time(field), 0);
        EXPECT_TRUE(model->isDefault(field));
        EXPECT_EQ(model->useDefaultTitle(field), std::nullopt);
        EXPECT_EQ(model->window(field), std::nullopt);
        EXPECT_EQ(model->owner(field), nullptr);
        model->nudge(field, 1);
        model->useDefault(field);
    }
    EXPECT_TRUE(reports.empty());
    EXPECT_TRUE(notified.empty());
}

// A set time yields a window one hour either side (12.5 gives 11:30 AM to 1:30 PM). An unset meal
// uses the catalog's own hours, and with no hours, an unknown meal or bedtime there is no window.
TEST_F(SettingsModelTest, MealWindowsFollowTheSetTime) {
    catalog.themes["meals"].moments["snack"].rule.hours.reset();
    Settings s;
    s.timing.mealTimes = {{"lunch", 12.5}, {"dinner", 0.5}};
    make(crewOf({{"meals", "mirchi"}}), s);
    EXPECT_EQ(model->window(meal("lunch")), "11:30 AM to 1:30 PM");
    EXPECT_EQ(model->window(meal("breakfast")), "7:00 AM to 10:00 AM") << "the catalog's own window";
    EXPECT_EQ(model->window(meal("dinner")), "11:30 PM to 1:30 AM");
    EXPECT_EQ(model->window(meal("snack")), std::nullopt) << "no window until the user sets a time";
    EXPECT_EQ(model->window(meal("brunch")), std::nullopt);
    EXPECT_EQ(model->window(bedtime()), std::nullopt);
}

// owner is the loaded pack of the sleep or meals member; it is null when that pack is not loaded
// or the crew has no such member.
TEST_F(SettingsModelTest, OwnersAreTheLoadedSleepAndMealsMembers) {
    make(crewOf({{"meals", "mirchi"}, {"sleep", "snooze"}}), {}, {"mirchi"});
    ASSERT_NE(model->owner(meal("snack")), nullptr);
    EXPECT_EQ(model->owner(meal("snack"))->id, "mirchi");
    EXPECT_EQ(model->owner(bedtime()), nullptr) << "the sleep member's pack is not loaded";
    make(crewOf({{"water", "melo"}}), {}, allBuiltIns);
    EXPECT_EQ(model->owner(bedtime()), nullptr);
    EXPECT_EQ(model->owner(meal("lunch")), nullptr);
}

TEST_F(SettingsModelTest, RowTitles) {
    EXPECT_EQ(model->title(bedtime()), "Bedtime");
    EXPECT_EQ(model->title(meal("lunch")), catalog.themes.at("meals").moments.at("lunch").label);
    // An unknown meal name is shown with each word capitalised and the rest lowercased, so "LATE
    // snack" becomes "Late Snack".
    EXPECT_EQ(model->title(meal("brunch")), "Brunch");
    EXPECT_EQ(model->title(meal("LATE snack")), "Late Snack");
}

// MARK: - Birthday

TEST_F(SettingsModelTest, BirthdayChoices) {
    using Step = std::function<void(SettingsModel&)>;
    // Step builders capture the value so the cases can list picker actions as data.
    const auto month = [](int m) -> Step { return [m](SettingsModel& s) { s.setBirthdayMonth(m); }; };
    const auto day = [](int d) -> Step { return [d](SettingsModel& s) { s.setBirthdayDay(d); }; };
    const Step clearMonth = [](SettingsModel& s) { s.clearBirthdayMonth(); };
    const Step clearDay = [](SettingsModel& s) { s.clearBirthdayDay(); };
    const Step clearAll = [](SettingsModel& s) { s.clearBirthday(); };
    struct Case {
        const char* name;
        std::optional<MonthDay> stored;
        std::vector<Step> steps;
        std::optional<int> month, day;
        std::optional<MonthDay> birthday;
        std::size_t reports;
    };
    // Examples: day 31 then month 2 clamps the day to 29 and stores 2/29 with one report; month 4
    // then day 31 refuses the day; month values outside 1 to 12 are ignored; clearing the month
    // keeps the day picker but clears the stored birthday.
    const Case cases[] = {
        {"month out of range", MonthDay{3, 3}, {month(0), month(13), month(-1)}, 3, 3, MonthDay{3, 3}, 0},
        {"day shrinks into February", std::nullopt, {day(31), month(2)}, 2, 29, MonthDay{2, 29}, 1},
        {"31 April refused", std::nullopt, {month(4), day(31)}, 4, std::nullopt, std::nullopt, 0},
        {"31 without a month is kept, not stored",
         std::nullopt,
         {day(31)},
         std::nullopt,
         31,
         std::nullopt,
         0},
        {"day 0 refused", std::nullopt, {month(1), day(0), day(32)}, 1, std::nullopt, std::nullopt, 0},
        {"a pair is stored", std::nullopt, {month(12), day(24)}, 12, 24, MonthDay{12, 24}, 1},
        {"a new month keeps a fitting day", MonthDay{1, 15}, {month(6)}, 6, 15, MonthDay{6, 15}, 1},
        {"the same month again", MonthDay{1, 15}, {month(1)}, 1, 15, MonthDay{1, 15}, 0},
        {"clearing the month keeps the day", MonthDay{7, 4}, {clearMonth}, std::nullopt, 4, std::nullopt, 1},
        {"choosing a month again stores the pair",
         MonthDay{7, 4},
         {clearMonth, month(8)},
         8,
         4,
         MonthDay{8, 4},
         2},
        {"clearing the day keeps the month", MonthDay{7, 4}, {clearDay}, 7, std::nullopt, std::nullopt, 1},
        {"clearing both", MonthDay{7, 4}, {clearAll}, std::nullopt, std::nullopt, std::nullopt, 1},
        {"clearing nothing stored",
         std::nullopt,
         {clearAll, clearMonth, clearDay},
         std::nullopt,
         std::nullopt,
         std::nullopt,
         0},
    };
    for (const auto& c : cases) {
        make(crewOf({{"water", "melo"}}), withBirthday(c.stored));
        for (const auto& step : c.steps)
            step(*model);
        EXPECT_EQ(model->birthdayMonth(), c.month) << c.name;
        EXPECT_EQ(model->birthdayDay(), c.day) << c.name;
        EXPECT_EQ(model->settings().birthday, c.birthday) << c.name;
        EXPECT_EQ(reports.size(), c.reports) << c.name;
    }
}

TEST_F(SettingsModelTest, DayCountsAndAStoredBirthdayOutsideTheCalendar) {
    // With no month, 31 days are offered; February allows 29 so that a leap-day birthday can be
    // picked.
    EXPECT_EQ(SettingsModel::dayCount(std::nullopt), 31);
    EXPECT_EQ(SettingsModel::dayCount(2), 29);
    EXPECT_EQ(SettingsModel::dayCount(4), 30);
    EXPECT_EQ(SettingsModel::dayCount(12), 31);

    // A stored month outside 1 to 12 empties both pickers, while 4/31 keeps April and drops the
    // day that April lacks.
    make(crewOf({{"water", "melo"}}), withBirthday(MonthDay{13, 1}));
    EXPECT_EQ(model->birthdayMonth(), std::nullopt) << "the pickers hold only months 1 to 12";
    EXPECT_EQ(model->birthdayDay(), std::nullopt);
    make(crewOf({{"water", "melo"}}), withBirthday(MonthDay{4, 31}));
    EXPECT_EQ(model->birthdayMonth(), 4);
    EXPECT_EQ(model->birthdayDay(), std::nullopt);
}

// MARK: - Calendar

TEST_F(SettingsModelTest, TheCalendarRowFollowsTheScheduleMember) {
    make(crewOf({{"water", "melo"}}), {}, allBuiltIns);
    model->setCalendarAllowed(true);
    EXPECT_FALSE(model->offersCalendarAccess());
    model->addTheme("schedule", "ticky");
    EXPECT_TRUE(model->offersCalendarAccess());
    model->setCalendarAllowed(false);
    EXPECT_TRUE(model->offersCalendarAccess());
}

} // namespace
} // namespace wrenlings
