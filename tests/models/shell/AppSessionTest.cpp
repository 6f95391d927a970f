/*
 * Tests AppSession by building it in a fixture over the built-in catalog, a chosen list of packs,
 * a crew, settings and scheduler state, all in UTC. Each callback the session fires (save of a
 * file, start-at-login, crew change) is recorded as a string in `log`, which each test drains with
 * takeLog to check exactly what was saved and in what order. Time comes from the fixture's `clock`
 * through `now`, and from the Snapshot each tick or query receives. Ticks use a seeded generator,
 * so the visits they return repeat from run to run. AppSessionTestAccess lets a test read the
 * event list a tick would hand the scheduler without running the tick.
 */
#include "WrenlingsUI/models/shell/AppSession.h"

#include "WrenlingsUI/models/settings/SettingsModel.h"

#include "tests/models/SessionFixtures.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace wrenlings {

// Builds the scheduler event list from a snapshot and extra events for the session's current
// loaded crew. It does not apply the events, so a deadline the scheduler would clear is reported
// again on the next call.
struct AppSessionTestAccess {
    static std::vector<SchedulerEvent> tickEvents(AppSession& session, const Snapshot& snapshot,
                                                  std::vector<SchedulerEvent> extra) {
        return session.tickEvents(snapshot, std::move(extra), session.loadedCrew());
    }
};

namespace {

using fixtures::crewOf;
using fixtures::utc;
using Events = std::vector<SchedulerEvent>;

// Default settings with setup marked done. make uses it unless a test passes Settings{}, which
// leaves the session before setup.
Settings onboardedSettings() {
    Settings settings;
    settings.onboarded = true;
    return settings;
}

class AppSessionTest : public testing::Test {
  protected:
    // A session over the built-in catalog and a few built-in packs, in UTC, whose callbacks write to `log`.
    void make(Crew crew, Settings settings = onboardedSettings(), SchedulerState state = {},
              std::vector<Pack> packs = fixtures::builtInPacks({"bolt", "snooze", "melo", "ollie", "roru"})) {
        session = std::make_unique<AppSession>(catalog, std::move(packs), std::move(crew),
                                               std::move(settings), std::move(state), calendar);
        // The array is indexed by the integer value of AppSession::File, so its order must follow
        // the enum's order: settings, crew, state.
        session->save = [this](AppSession::File file) {
            static const char* names[] = {"save settings", "save crew", "save state"};
            log.push_back(names[static_cast<int>(file)]);
        };
        session->applyStartAtLogin = [this](bool on) { log.push_back(on ? "login on" : "login off"); };
        session->onCrewChange = [this] { log.push_back("crew change"); };
        // The session reads the fixture clock, so records it makes on its own, such as the
        // birthday fire time, equal `clock`.
        session->now = [this] { return clock; };
    }

    Snapshot at(Date date) const { return Snapshot::at(date, calendar); }

    // The seeded generator makes the chosen visit repeat from run to run, so tests can match
    // moment ids.
    std::optional<Visit> tick(const Snapshot& snapshot, Events extra = {}) {
        return session->tick(snapshot, std::move(extra), generator);
    }

    Events tickEvents(const Snapshot& snapshot, Events extra = {}) {
        return AppSessionTestAccess::tickEvents(*session, snapshot, std::move(extra));
    }

    // Returns the log and leaves it empty, so each check sees only the calls made since the
    // previous takeLog.
    std::vector<std::string> takeLog() { return std::exchange(log, {}); }

    Catalog catalog = fixtures::builtInCatalog();
    Calendar calendar = Calendar::utc();
    Date clock = utc(2024, 5, 1, 10);
    SeededGenerator generator{7};
    std::unique_ptr<AppSession> session;
    std::vector<std::string> log;
};

// MARK: - Core and tick

TEST_F(AppSessionTest, LoadedCrewHostAndArtToKeep) {
    make(crewOf({{"water", "melo"}, {"eyes", "ghost"}, {"sleep", "snooze"}}, "ghost"));
    // ghost's pack is not among those loaded, so its member is dropped, but the host field is
    // copied unchanged.
    EXPECT_EQ(session->loadedCrew(), crewOf({{"water", "melo"}, {"sleep", "snooze"}}, "ghost"));
    ASSERT_NE(session->host(), nullptr);
    // The named host is not loaded, so host() yields the first loaded member, melo.
    EXPECT_EQ(session->host()->id, "melo");
    // Art for an unloaded member is still kept, so the unloaded ghost is listed with the loaded
    // packs.
    EXPECT_EQ(session->artToKeep(), (std::set<std::string>{"melo", "ghost", "snooze"}));

    // A member of a theme outside `order` is not examined and stays.
    Crew odd = crewOf({{"water", "melo"}});
    odd.members["eyes"] = "ghost";
    make(odd);
    EXPECT_EQ(session->loadedCrew(), odd);

    // When no member has a loaded pack, host() is null, even though the crew is not empty.
    make(crewOf({{"eyes", "ghost"}}));
    EXPECT_EQ(session->host(), nullptr);
}

TEST_F(AppSessionTest, RepeatedPackIdsKeepTheFirstAndReloadsSortById) {
    Pack first = fixtures::builtInPack("melo");
    Pack second = first;
    second.name = "Other Melo";
    make(crewOf({{"water", "melo"}}), onboardedSettings(), {}, {first, second});
    // With two packs sharing the id "melo", the scheduler and pack() both keep the first one
    // given.
    EXPECT_EQ(session->scheduler().packs().at("melo").name, "Melo");
    EXPECT_EQ(session->pack("melo")->name, "Melo");
    EXPECT_EQ(session->packs().size(), 2u) << "the list keeps the order and content it was given";

    const auto model = session->openSettingsModel();
    std::map<std::string, Pack> reloaded;
    for (const char* id : {"roru", "bolt", "melo"})
        reloaded.emplace(id, fixtures::builtInPack(id));
    // The reload takes a map keyed by id, so the new list comes back sorted by id, whatever the
    // insertion order.
    session->reloadPacks(reloaded);
    std::vector<std::string> ids;
    for (const auto& p : session->packs())
        ids.push_back(p.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"bolt", "melo", "roru"}));
    EXPECT_EQ(session->scheduler().packs().size(), 3u);
    EXPECT_EQ(model->packs().size(), 3u) << "an open Settings pane lists the new packs";
    EXPECT_TRUE(takeLog().empty()) << "a reload saves nothing";
    // Reloading packs leaves the stored crew as it was.
    EXPECT_EQ(session->crew(), crewOf({{"water", "melo"}}));
}

TEST_F(AppSessionTest, NoTickBeforeSetupAndNoEdgeFromBeforeIt) {
    // Settings{} is not onboarded, so the session is still before setup.
    make(crewOf({{"water", "melo"}, {"tech", "bolt"}}), Settings{});
    const SchedulerState before = session->state();
    Snapshot away = at(clock);
    away.pluggedIn = false;
    away.idleSeconds = 5000;
    // Before setup a tick returns no visit, leaves the state alone and saves nothing, even with a
    // poke.
    EXPECT_FALSE(tick(away, {SchedulerEvent::poke("melo")}));
    EXPECT_EQ(session->state(), before);
    EXPECT_TRUE(takeLog().empty());

    session->finishOnboarding(session->crew(), Settings{}, clock);
    // Drops the saves that finishing setup makes, so the next check starts from an empty log.
    takeLog();
    Snapshot back = at(clock.adding(60));
    // The snapshot before setup was unplugged and idle. Had it been kept, this plugged-in, active
    // snapshot would have produced charger and idle-return events.
    EXPECT_TRUE(tickEvents(back).empty()) << "the detectors had no snapshot from before setup";
}

TEST_F(AppSessionTest, EveryTickAfterSetupSavesTheStateOnce) {
    SchedulerState paused;
    // Paused for 86,400 seconds, a full day, so no visit of its own can come and only the save is
    // logged.
    paused.pausedUntil = clock.adding(86'400);
    make(crewOf({{"water", "melo"}}), onboardedSettings(), paused);
    EXPECT_FALSE(tick(at(clock)));
    EXPECT_EQ(takeLog(), (std::vector<std::string>{"save state"}));
    // The pause does not block the answer to a poke: a reaction still comes back, and the state is
    // saved once again.
    const auto poked = tick(at(clock.adding(30)), {SchedulerEvent::poke("melo")});
    ASSERT_TRUE(poked);
    EXPECT_EQ(poked->momentID, "poke");
    EXPECT_EQ(takeLog(), (std::vector<std::string>{"save state"}));
}

TEST_F(AppSessionTest, EventsReachTheSchedulerInOrderAndOnlyForTheLoadedCrew) {
    make(crewOf({{"water", "melo"}, {"eyes", "ghost"}}));
    Snapshot first = at(clock);
    first.pluggedIn = false;
    first.idleSeconds = 1800;
    // The first snapshot after setup only seeds the detectors, so no events come back.
    EXPECT_TRUE(tickEvents(first).empty());

    Snapshot second = at(clock.adding(30));
    second.idleSeconds = 60;
    const Events given = {
        SchedulerEvent::reminderDone("roru", "look_away"), // not a crew member
        SchedulerEvent::reminderSnoozed("ghost", "blink"), // a member whose pack is not loaded
        SchedulerEvent::reminderIgnored("melo", "sip"),    // kept
        SchedulerEvent::returnedFromIdle(3),               // kept whatever the crew
        SchedulerEvent::poke("roru"),                      // dropped
        SchedulerEvent::focusStarted(25),                  // kept
    };
    // Events that pass the filter keep their given order, and the events detected from the two
    // snapshots follow: plugged in again, then back from idle.
    EXPECT_EQ(tickEvents(second, given),
              (Events{SchedulerEvent::reminderIgnored("melo", "sip"), SchedulerEvent::returnedFromIdle(3),
                      SchedulerEvent::focusStarted(25), SchedulerEvent::chargerConnected(),
                      SchedulerEvent::returnedFromIdle(30)}));
}

TEST_F(AppSessionTest, AnEmptyLoadedCrewDropsEveryPokeAndAnswer) {
    make(crewOf({{"eyes", "ghost"}}));
    // ghost's pack is not loaded, so its poke and answer are dropped; charger events do not name a
    // member and pass.
    EXPECT_EQ(
        tickEvents(at(clock), {SchedulerEvent::poke("ghost"), SchedulerEvent::reminderDone("ghost", "blink"),
                               SchedulerEvent::chargerConnected()}),
        (Events{SchedulerEvent::chargerConnected()}));
}

TEST_F(AppSessionTest, FocusRunsOutAtTheDeadlineUnlessEnded) {
    SchedulerState focusing;
    focusing.focusUntil = clock;
    make(crewOf({{"focus", "ollie"}}), onboardedSettings(), focusing);
    // One second before the deadline the focus session is still running.
    EXPECT_TRUE(tickEvents(at(clock.adding(-1))).empty());
    // The deadline is inclusive: a snapshot exactly at focusUntil reports focusRanOut.
    EXPECT_EQ(tickEvents(at(clock)), (Events{SchedulerEvent::focusRanOut()}));
    // A focusEnded given in the same tick replaces the run-out event, so the session is not ended
    // twice.
    EXPECT_EQ(tickEvents(at(clock.adding(5)), {SchedulerEvent::focusEnded()}),
              (Events{SchedulerEvent::focusEnded()}));

    // The scheduler clears the deadline, so the real tick produces it once per session.
    tick(at(clock.adding(10)));
    // Only a real tick hands the events to the scheduler, which clears the deadline here.
    EXPECT_FALSE(session->state().focusUntil);
    EXPECT_TRUE(tickEvents(at(clock.adding(40))).empty());
}

TEST_F(AppSessionTest, TheSchedulerSeesOnlyTheLoadedCrew) {
    // Paused, so that only replies to events come back.
    SchedulerState paused;
    paused.pausedUntil = clock.adding(86'400);
    make(crewOf({{"eyes", "ghost"}, {"water", "melo"}}, "ghost"), onboardedSettings(), paused);
    // ghost is the named host but not loaded, so a poke for it is dropped and nothing answers.
    EXPECT_FALSE(tick(at(clock), {SchedulerEvent::poke("ghost")}));
    const auto reply = tick(at(clock.adding(30)), {SchedulerEvent::poke("melo")});
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->packID, "melo");
    EXPECT_EQ(reply->momentID, "poke");
    // Because the scheduler is paused, the only visit is the reaction to melo's poke.
    EXPECT_EQ(reply->kind, VisitKind::reaction);
}

TEST_F(AppSessionTest, QuietReasonIsTheSchedulers) {
    SchedulerState state;
    state.pausedUntil = clock.adding(600);
    make(crewOf({{"water", "melo"}}), onboardedSettings(), state);
    Snapshot call = at(clock);
    call.quiet.micInUse = true;
    // A pause outranks the call signal, so the paused reason and its end time come back.
    EXPECT_EQ(session->quietReason(call), QuietReason::paused(clock.adding(600)));

    state = {};
    state.focusUntil = clock.adding(600);
    make(crewOf({{"water", "melo"}}), onboardedSettings(), state);
    // Without a pause, a call outranks a running focus session.
    EXPECT_EQ(session->quietReason(call), QuietReason::call());
    // With no quiet signal set, the running focus session is the reason, with its deadline.
    EXPECT_EQ(session->quietReason(at(clock)), QuietReason::focusSession(clock.adding(600)));

    make(crewOf({{"water", "melo"}}), Settings{});
    // Before setup, notOnboarded outranks every other reason, the call included.
    EXPECT_EQ(session->quietReason(call), QuietReason::notOnboarded());
}

// MARK: - Glances and commands

TEST_F(AppSessionTest, NoPeekBeforeSetupDuringACallOrOverAFullScreenApp) {
    make(crewOf({{"water", "melo"}}));
    const Snapshot plain = at(utc(2024, 5, 1, 7));
    // With no quiet signal set, an onboarded session with a loaded member gives a peek.
    EXPECT_TRUE(session->peek(plain));
    for (int signal = 0; signal < 3; ++signal) {
        Snapshot quiet = plain;
        // Each pass sets exactly one of the three quiet signals, and each one alone blocks both
        // the peek and its text.
        quiet.quiet = QuietSignals{signal == 0, signal == 1, signal == 2};
        EXPECT_FALSE(session->peek(quiet)) << signal;
        EXPECT_FALSE(session->peekText(quiet)) << signal;
    }
    make(crewOf({{"water", "melo"}}), Settings{});
    EXPECT_FALSE(session->peek(plain));
    make(crewOf({{"eyes", "ghost"}}));
    // A crew with only unloaded members has no speaker, so there is no peek.
    EXPECT_FALSE(session->peek(plain)) << "no loaded crew member";
}

TEST_F(AppSessionTest, PeekSpeakerAndText) {
    // The first glass is melo's own moment: melo speaks and does not name itself, even with bolt as host.
    make(crewOf({{"tech", "bolt"}, {"water", "melo"}}, "bolt"));
    const auto own = session->peek(at(utc(2024, 5, 1, 7)));
    ASSERT_TRUE(own);
    EXPECT_EQ(own->pack.id, "melo");
    EXPECT_EQ(own->text, "First glass until 11:00 AM");
    // Every peek is shown with the same fixed expression, a static of AppSession.
    EXPECT_EQ(AppSession::peekExpression, Expression::curious);

    // Nothing comes for the tech crew: the host says so.
    make(crewOf({{"tech", "bolt"}}));
    const auto nothing = session->peek(at(utc(2024, 5, 1, 22, 30)));
    ASSERT_TRUE(nothing);
    EXPECT_EQ(nothing->pack.id, "bolt");
    // With nothing left for the day, the host speaks, as the only member here.
    EXPECT_EQ(nothing->text, "Nothing else today");

    // While paused the pause line follows on a second line.
    SchedulerState paused;
    paused.pausedUntil = utc(2024, 5, 1, 18);
    make(crewOf({{"tech", "bolt"}, {"water", "melo"}}, "bolt"), onboardedSettings(), paused);
    // peekText joins the moment line and the pause line with a newline, and times are shown in
    // 12-hour form.
    EXPECT_EQ(session->peekText(at(utc(2024, 5, 1, 7))), "First glass until 11:00 AM\nPaused until 6:00 PM");
}

TEST_F(AppSessionTest, MenuItemsAndTooltip) {
    make(crewOf({{"water", "melo"}}), Settings{});
    // Before setup the menu has three items only.
    EXPECT_EQ(session->menuItems(at(clock)).size(), 3u);
    // A reason without a line of its own leaves the tooltip as the bare app name.
    EXPECT_EQ(session->statusTooltip(at(clock)), "Wrenlings") << "notOnboarded has no line";

    SchedulerState focus;
    focus.focusUntil = clock;
    make(crewOf({{"water", "melo"}, {"focus", "ollie"}}), onboardedSettings(), focus);
    // At the deadline the focus session counts as over, so the tooltip carries no focus line.
    EXPECT_EQ(session->statusTooltip(at(clock)), "Wrenlings");
    auto titles = [&](const Snapshot& snapshot) {
        std::vector<std::string> out;
        for (const auto& item : session->menuItems(snapshot))
            out.push_back(item.title);
        return out;
    };
    auto has = [](const std::vector<std::string>& list, const std::string& title) {
        return std::find(list.begin(), list.end(), title) != list.end();
    };
    // At the deadline the session is over: the menu offers a new one.
    auto list = titles(at(clock));
    EXPECT_TRUE(has(list, "Start a focus session"));
    EXPECT_FALSE(has(list, "End focus session"));
    list = titles(at(clock.adding(-1)));
    EXPECT_TRUE(has(list, "End focus session"));
    EXPECT_EQ(session->statusTooltip(at(clock.adding(-1))), "Focus session until 10:00 AM");
    // The updates entry appears only once an `updates` callback is set.
    EXPECT_FALSE(has(list, "Check for Updates…"));

    session->updates = [] { return MenuUpdates{"2.0"}; };
    list = titles(at(clock));
    // The version from MenuUpdates goes into the install title.
    EXPECT_TRUE(has(list, "Install Wrenlings 2.0…"));
    EXPECT_TRUE(has(list, "Check for Updates…"));
    EXPECT_TRUE(has(list, "Poke Melo"));
}

TEST_F(AppSessionTest, PerformBeforeSetup) {
    make(crewOf({{"water", "melo"}}), Settings{});
    // Before setup only finishing setup and quitting do anything; every other action returns none.
    EXPECT_EQ(session->perform(MenuAction::finishSetup(), clock), MenuEffect::showSetup());
    EXPECT_EQ(session->perform(MenuAction::quit(), clock), MenuEffect::quit());
    EXPECT_EQ(session->perform(MenuAction::pause(60), clock), MenuEffect::none());
    EXPECT_EQ(session->perform(MenuAction::setMember("eyes", "roru"), clock), MenuEffect::none());
    EXPECT_EQ(session->perform(MenuAction::sayHi(), clock), MenuEffect::none());
    EXPECT_EQ(session->perform(MenuAction::openBrowse("roru"), clock), MenuEffect::none());
    // Actions ignored before setup change neither the state nor the crew, and save nothing.
    EXPECT_FALSE(session->state().pausedUntil);
    EXPECT_EQ(session->crew(), crewOf({{"water", "melo"}}));
    EXPECT_TRUE(takeLog().empty());
}

TEST_F(AppSessionTest, PerformSavesWhatChanged) {
    make(crewOf({{"water", "melo"}, {"eyes", "roru"}}));
    const auto model = session->openSettingsModel();
    std::vector<std::pair<Crew, Settings>> reports;
    const auto previous = model->onChange;
    // Wraps the session's handler and calls it afterwards, so the session still hears any edits
    // while the test counts reports.
    model->onChange = [&](const Crew& c, const Settings& s) {
        reports.emplace_back(c, s);
        previous(c, s);
    };

    EXPECT_EQ(session->perform(MenuAction::makeHost("roru"), clock), MenuEffect::crewChanged());
    // The crew is saved before onCrewChange runs, and the state is not touched.
    EXPECT_EQ(takeLog(), (std::vector<std::string>{"save crew", "crew change"}));
    EXPECT_EQ(model->crew(), session->crew()) << "the open Settings pane is synced";
    // Pushing the new crew into the open pane does not come back through onChange, so nothing
    // loops.
    EXPECT_TRUE(reports.empty()) << "the sync is not reported back";

    for (const auto& action :
         {MenuAction::pause(60), MenuAction::pauseUntilMorning(), MenuAction::resume()}) {
        // Each pause, pause-until-morning and resume changes and saves only the state.
        EXPECT_EQ(session->perform(action, clock), MenuEffect::stateChanged());
        EXPECT_EQ(takeLog(), (std::vector<std::string>{"save state"}));
    }
    // Focus start and end do not change the state directly; they return events for the caller to
    // feed into a tick.
    EXPECT_EQ(session->perform(MenuAction::startFocus(25), clock),
              MenuEffect::schedulerEvents({SchedulerEvent::focusStarted(25)}));
    EXPECT_EQ(session->perform(MenuAction::endFocus(), clock),
              MenuEffect::schedulerEvents({SchedulerEvent::focusEnded()}));
    EXPECT_EQ(session->perform(MenuAction::openBrowse(), clock), MenuEffect::openBrowse());
    // After setup, finishSetup has nothing to do.
    EXPECT_EQ(session->perform(MenuAction::finishSetup(), clock), MenuEffect::none());
    // snooze is not in the crew, so it cannot be made host.
    EXPECT_EQ(session->perform(MenuAction::makeHost("snooze"), clock), MenuEffect::none());
    // Focus, browse and the rejected actions save nothing.
    EXPECT_TRUE(takeLog().empty());
}

TEST_F(AppSessionTest, SayHiPokesTheLoadedHostWithoutSaving) {
    make(crewOf({{"eyes", "ghost"}, {"water", "melo"}}, "ghost"));
    const Crew crew = session->crew();
    const SchedulerState state = session->state();
    EXPECT_EQ(session->perform(MenuAction::sayHi(), clock),
              MenuEffect::schedulerEvents({SchedulerEvent::poke("melo")}));
    EXPECT_EQ(session->crew(), crew);
    EXPECT_EQ(session->state(), state);
    EXPECT_TRUE(takeLog().empty());
    make(crewOf({{"eyes", "ghost"}}));
    // With no loaded member there is no one to poke.
    EXPECT_EQ(session->perform(MenuAction::sayHi(), clock), MenuEffect::none());
}

TEST_F(AppSessionTest, NamesOfCharacters) {
    make(crewOf({{"water", "melo"}}));
    // Names split the id at hyphens, drop empty parts and upper-case the first letter of each
    // part.
    EXPECT_EQ(session->name("melo"), "Melo");
    EXPECT_EQ(session->name("sir-pounce"), "Sir Pounce");
    EXPECT_EQ(session->name("red-fox"), "Red Fox");
    EXPECT_EQ(session->name("moss"), "Moss");
    EXPECT_EQ(session->name("a--b"), "A B");
    EXPECT_EQ(session->name("-x-"), "X");
    // A part that starts with a digit has no letter to upper-case and stays as it is.
    EXPECT_EQ(session->name("9lives"), "9lives");
    EXPECT_EQ(session->name(""), "");
    // The first letter gets its full Unicode upper case, so a sharp s becomes two letters and e
    // acute becomes its capital.
    EXPECT_EQ(session->name("\u00dfig-\u00e9t\u00e9"), "SSig \u00c9t\u00e9");
}

// MARK: - Settings pane

TEST_F(AppSessionTest, SettingsEditsSaveOnlyWhatChanged) {
    make(crewOf({{"water", "melo"}}));
    const auto model = session->openSettingsModel();

    Settings edit = model->settings();
    edit.timing.bedtime = 22.5;
    // The pane cannot turn setup back off, so onboarded stays true.
    edit.onboarded = false; // the pane cannot take this away
    model->setSettings(edit);
    // Only the settings file is saved for a changed bedtime.
    EXPECT_EQ(takeLog(), (std::vector<std::string>{"save settings"}));
    EXPECT_EQ(session->settings().timing.bedtime, 22.5);
    EXPECT_TRUE(session->settings().onboarded);

    edit.startAtLogin = false;
    model->setSettings(edit);
    // A change to start-at-login saves the settings and then applies the new value.
    EXPECT_EQ(takeLog(), (std::vector<std::string>{"save settings", "login off"}));
    // The same values again, echoed from a fresh model: nothing changes, nothing is saved.
    session->closeSettings();
    const auto fresh = session->openSettingsModel();
    EXPECT_NE(fresh, model);
    // Settings and crew equal to the stored ones are treated as no change, so nothing is saved.
    fresh->setSettings(edit);
    fresh->setCrew(fresh->crew());
    EXPECT_TRUE(takeLog().empty());
}

TEST_F(AppSessionTest, ABirthdayEnteredOnTheDayIsRecordedAsCelebrated) {
    make(crewOf({{"water", "melo"}}));
    const auto model = session->openSettingsModel();
    Settings edit = model->settings();

    edit.birthday = MonthDay{6, 2};
    model->setSettings(edit);
    // A birthday on another day saves only the settings.
    EXPECT_EQ(takeLog(), (std::vector<std::string>{"save settings"}));
    EXPECT_FALSE(session->state().fires.lastFired("birthday"));

    edit.birthday = MonthDay{5, 1}; // today
    model->setSettings(edit);
    // A birthday entered on the day itself is recorded as fired at the current clock, so the state
    // is saved as well.
    EXPECT_EQ(takeLog(), (std::vector<std::string>{"save settings", "save state"}));
    EXPECT_EQ(session->state().fires.lastFired("birthday"), clock);

    edit.birthday.reset();
    model->setSettings(edit);
    // Clearing the birthday saves the settings but keeps the fire record, which the next check
    // depends on.
    EXPECT_EQ(takeLog(), (std::vector<std::string>{"save settings"}));

    // No greeting for it today: the scheduler counts it as given.
    EXPECT_TRUE(session->state().fires.firedThisPeriod("birthday", "day", clock.adding(3600), 0, calendar));
}

TEST_F(AppSessionTest, CrewEditsFromThePane) {
    make(crewOf({{"water", "melo"}}));
    const auto model = session->openSettingsModel();
    std::vector<SettingsProperty> notified;
    auto subscription = model->subscribe([&](SettingsProperty p) { notified.push_back(p); });

    Crew edit = model->crew();
    // Adds roru to the eyes theme; the member id comes first.
    edit.set("roru", "eyes");
    model->setCrew(edit);
    EXPECT_EQ(takeLog(), (std::vector<std::string>{"save crew", "crew change"}));
    EXPECT_EQ(session->crew(), edit);
    // The model notifies its subscribers once for its own edit; the session does not push the same
    // crew back.
    EXPECT_EQ(notified, (std::vector<SettingsProperty>{SettingsProperty::crew}))
        << "no sync back into the model";

    // Opening the pane again brings the model up to date with changes made elsewhere.
    session->perform(MenuAction::makeHost("roru"), clock);
    Crew stale = edit;
    // Leaves the model holding the crew from before the host change.
    model->sync(stale, model->settings());
    // Opening again returns the same model and syncs it with the session's current crew.
    EXPECT_EQ(session->openSettingsModel(), model);
    EXPECT_EQ(model->crew().host, "roru");
}

TEST_F(AppSessionTest, AClosedOrOrphanedModelReachesNobody) {
    make(crewOf({{"water", "melo"}}));
    auto model = session->openSettingsModel();
    // Closing detaches the model, so its later edits change nothing and save nothing.
    session->closeSettings();
    EXPECT_EQ(session->settingsModel(), nullptr);
    Settings edit = model->settings();
    edit.budget = VisitBudget::calm;
    model->setSettings(edit);
    // The budget stays at its earlier value because the closed model no longer reaches the
    // session.
    EXPECT_EQ(session->settings().budget, VisitBudget::normal);
    EXPECT_TRUE(takeLog().empty());

    model = session->openSettingsModel();
    // Destroys the session while the test still holds the model it opened.
    session.reset();
    model->setSettings(edit); // the session is gone: nothing happens
    // log is read directly because takeLog was not called since the last check.
    EXPECT_TRUE(log.empty());
}

TEST_F(AppSessionTest, TheOwnerMayDetachThePaneWhileAnEditIsHandled) {
    make(crewOf({{"water", "melo"}}));
    // Only the session holds the model.
    SettingsModel* model = session->openSettingsModel().get();
    // Closing the pane from the crew-change callback releases the model while its own setCrew is
    // still running.
    session->onCrewChange = [this] { session->closeSettings(); };
    Crew edit = model->crew();
    edit.set("roru", "eyes");
    model->setCrew(edit);
    // The edit is stored before the callback detaches the pane.
    EXPECT_EQ(session->crew(), edit);
    EXPECT_EQ(session->settingsModel(), nullptr);
}

// MARK: - Setup

TEST_F(AppSessionTest, FinishOnboardingTakesOverTheResult) {
    make(Crew{}, Settings{});
    const auto model = session->openSettingsModel();
    Settings chosen;
    chosen.birthday = MonthDay{5, 1};
    chosen.startAtLogin = false;
    const Crew crew = crewOf({{"water", "melo"}, {"eyes", "roru"}});
    session->finishOnboarding(crew, chosen, clock);

    // Setup saves crew, settings and state in that order, then applies start-at-login, and reports
    // the crew change last.
    EXPECT_EQ(takeLog(), (std::vector<std::string>{"save crew", "save settings", "save state", "login off",
                                                   "crew change"}));
    EXPECT_TRUE(session->onboarded());
    EXPECT_EQ(session->crew(), crew);
    EXPECT_EQ(session->settings().birthday, chosen.birthday);
    // The day key and last-shown time are set to the finishing moment, so that day's hello counts
    // as given.
    EXPECT_EQ(session->state().helloDayKey, "2024-05-01");
    EXPECT_EQ(session->state().lastShownAt, clock);
    // A birthday chosen during setup that falls on the current day is recorded as fired.
    EXPECT_EQ(session->state().fires.lastFired("birthday"), clock);
    EXPECT_EQ(session->settingsModel(), nullptr);
    // Finishing setup closes the pane and clears the model's onChange.
    EXPECT_FALSE(model->onChange) << "the pane's model is detached";

    // Start at login is applied with the stored value even when it did not change.
    make(Crew{}, Settings{});
    session->finishOnboarding(crew, Settings{}, clock);
    // Start-at-login is applied even though the value is the default one.
    EXPECT_EQ(takeLog(), (std::vector<std::string>{"save crew", "save settings", "save state", "login on",
                                                   "crew change"}));
}

TEST_F(AppSessionTest, TheFirstDayAfterSetupBringsNoHello) {
    make(Crew{}, Settings{});
    session->finishOnboarding(crewOf({{"water", "melo"}}), Settings{}, utc(2024, 5, 1, 15));
    // Ticks every minute from 6 minutes after setup for most of the rest of that day; no visit may
    // be the hello.
    for (int minute = 6; minute < 8 * 60; minute += 1) {
        Snapshot snapshot = at(utc(2024, 5, 1, 15).adding(minute * 60.0));
        if (const auto visit = tick(snapshot)) {
            EXPECT_NE(visit->momentID, "hello") << minute;
        }
    }
    // The next day the hello comes back.
    bool hello = false;
    // The next morning, within an hour of ticks, the hello must appear.
    for (int minute = 0; minute < 60 && !hello; ++minute) {
        const auto visit = tick(at(utc(2024, 5, 2, 9).adding(minute * 60.0)));
        hello = visit && visit->momentID == "hello";
    }
    EXPECT_TRUE(hello);
}

// MARK: - Links

TEST_F(AppSessionTest, ALinkBeforeSetupWaitsAndTheLastOneWins) {
    make(Crew{}, Settings{});
    // Before setup a link only asks for setup and is kept to wait.
    EXPECT_EQ(session->open(DeepLink::add("sir-pounce")), MenuEffect::showSetup());
    EXPECT_EQ(session->waitingLinkName(), "Sir Pounce");
    // A second link replaces the first one.
    EXPECT_EQ(session->open(DeepLink::add("melo")), MenuEffect::showSetup());
    EXPECT_EQ(session->waitingLinkName(), "Melo");
    // takePendingLink gives nothing back until setup is done.
    EXPECT_FALSE(session->takePendingLink()) << "kept until setup ends";
    EXPECT_EQ(session->pendingLink(), DeepLink::add("melo"));
    EXPECT_EQ(session->afterSetup(true), MenuEffect::none()) << "not onboarded yet";

    session->finishOnboarding(Crew{}, Settings{}, clock);
    // After setup, the waiting add link opens Browse on its pack and is consumed.
    EXPECT_EQ(session->afterSetup(false), MenuEffect::openBrowse("melo"));
    EXPECT_FALSE(session->pendingLink());
    EXPECT_EQ(session->afterSetup(false), MenuEffect::none());
    // With no waiting link, true still opens Browse, and false does nothing.
    EXPECT_EQ(session->afterSetup(true), MenuEffect::openBrowse());
}

TEST_F(AppSessionTest, ABrowseLinkWaitsWithoutAName) {
    make(Crew{}, Settings{});
    EXPECT_EQ(session->open(DeepLink::browse()), MenuEffect::showSetup());
    // A browse link names no character, so there is no name to show while it waits.
    EXPECT_FALSE(session->waitingLinkName());
    EXPECT_FALSE(session->linkName(DeepLink::browse()));
    session->finishOnboarding(Crew{}, Settings{}, clock);
    // The waiting browse link opens Browse with nothing selected.
    EXPECT_EQ(session->afterSetup(true), MenuEffect::openBrowseWithNothingSelected());
}

TEST_F(AppSessionTest, AfterSetupLinksActAtOnceAndDropAWaitingOne) {
    make(Crew{}, Settings{});
    session->open(DeepLink::add("melo"));
    session->finishOnboarding(Crew{}, Settings{}, clock);
    // After setup a link acts at once, and it drops the add link that waited from before setup.
    EXPECT_EQ(session->open(DeepLink::browse()), MenuEffect::openBrowseWithNothingSelected());
    EXPECT_FALSE(session->pendingLink());
    EXPECT_EQ(session->open(DeepLink::add("roru")), MenuEffect::openBrowse("roru"));
    EXPECT_FALSE(session->pendingLink());
    // Nothing waits any more, so afterSetup(false) does nothing.
    EXPECT_EQ(session->afterSetup(false), MenuEffect::none());
}

} // namespace
} // namespace wrenlings
