/*
 * Tests for Scheduler, which decides on each tick whether a character speaks and with what line.
 * SchedulerTestAccess forwards to single steps of a tick (ledger updates, line choice, candidate
 * gathering, the budget check and visit recording), so each step can run against a hand-built
 * SchedulerState. The fixture combines a small catalog, packs with two lines per moment, a water
 * and meals crew, a UTC calendar and a counting seeded generator. tick and gather read and write
 * the fixture's state, so a test's calls build on each other, and most tests call settle first so
 * the day-change bookkeeping leaves their set-up alone.
 */
#include "WrenlingsCore/Scheduler.h"
#include "WrenlingsCore/Calendar.h"

#include <gtest/gtest.h>

#include <deque>

namespace wrenlings {

// Reaches the steps of a tick that are private to the scheduler.
struct SchedulerTestAccess {
    static void updateLedgers(const Scheduler& s, const Snapshot& snap, SchedulerState& state,
                              const Calendar& c) {
        s.updateLedgers(snap, state, c);
    }
    static std::optional<Line> pickLine(const Scheduler& s, std::string_view pack, std::string_view moment,
                                        Date now, SchedulerState& state, RandomSource rng) {
        return s.pickLine(pack, moment, now, state, rng);
    }
    static std::vector<Scheduler::Candidate> gather(const Scheduler& s, const Snapshot& snap,
                                                    std::optional<double> away, const SchedulerState& state,
                                                    const Crew& crew, const Settings& settings,
                                                    const Calendar& c) {
        return s.gatherCandidates(snap, away, state, crew, settings, c);
    }
    static bool allowed(const Scheduler& s, const Scheduler::Candidate& candidate, const Snapshot& snap,
                        const SchedulerState& state, const Settings& settings) {
        return s.allowedByBudget(candidate, snap, state, settings);
    }
    static void record(const Scheduler& s, const Scheduler::Candidate& candidate, const Snapshot& snap,
                       SchedulerState& state, const Calendar& c) {
        s.recordVisit(candidate, snap, state, c);
    }
};

} // namespace wrenlings

using namespace wrenlings;
using Access = SchedulerTestAccess;
using Source = Scheduler::Candidate::Source;

namespace {

// Tuesday 20 October 2026, 00:00 UTC.
constexpr double dayStartUnix = 1792454400;

// Instants are counted from a fixed UTC midnight, so at(10.5) is 37800 s after it and at(1, 1) is
// one hour into the next day. With the fixture's UTC calendar, the snapshot hour equals the hour
// passed here.
Date at(double hour, int dayOffset = 0) {
    return Date::fromUnix(dayStartUnix + dayOffset * 86400.0 + hour * 3600.0);
}

// Wraps a seed-7 SeededGenerator and counts next() calls, so tests can check whether pickLine drew
// a random number at all.
struct CountingGenerator {
    SeededGenerator inner{7};
    int draws = 0;
    std::uint64_t next() {
        ++draws;
        return inner.next();
    }
};

// The label and about texts are placeholders; only the rule takes part in scheduling.
MomentDef moment(Rule rule) {
    return MomentDef{"label", "about", std::move(rule)};
}

Rule trigger(const char* name) {
    Rule r;
    r.trigger = name;
    return r;
}

// hello, welcome_back and birthday carry empty rules. Each reply moment carries a trigger named
// after itself, so it is reached only through events. charging needs battery_low to have fired
// within 30 minutes, and meeting_soon needs a meeting starting within 0 to 10 minutes.
Catalog makeCatalog() {
    Catalog c;
    c.format = 1;
    for (const char* id : {"hello", "welcome_back", "birthday"}) {
        c.universal[id] = moment(Rule{});
    }
    for (const char* id : {"poke", "thanks", "snoozed", "focus_start", "focus_done"}) {
        c.universal[id] = moment(trigger(id));
    }
    Rule every;
    every.everyActiveMinutes = 45;
    Rule lunch;
    lunch.hours = std::vector<double>{11, 14};
    Rule deepWork;
    deepWork.active = true;
    Rule critical;
    critical.battery = Rule::Battery{10, false};
    Rule low;
    low.battery = Rule::Battery{20, false};
    Rule charging = trigger("charger_connected");
    charging.withinMinutesOf = std::map<std::string, double>{{"battery_low", 30}};
    Rule meeting;
    meeting.calendarStartsInMinutes = std::vector<double>{0, 10};

    c.themes["water"] = ThemeDef{"Water", "about", {{"water", moment(every)}}};
    c.themes["meals"] = ThemeDef{"Meals", "about", {{"lunch", moment(lunch)}}};
    c.themes["focus"] = ThemeDef{"Focus", "about", {{"deep_work", moment(deepWork)}}};
    c.themes["tech"] = ThemeDef{"Tech",
                                "about",
                                {{"battery_critical", moment(critical)},
                                 {"battery_low", moment(low)},
                                 {"charging", moment(charging)}}};
    c.themes["schedule"] = ThemeDef{"Schedule", "about", {{"meeting_soon", moment(meeting)}}};
    return c;
}

// Each moment gets linesEach lines whose text is the pack id, the moment id and the index, so
// tests can name a line exactly, such as "wave water 0".
Pack makePack(const std::string& id, const std::string& theme, std::vector<std::string> moments,
              int linesEach = 2) {
    Pack p;
    p.id = id;
    p.theme = theme;
    for (const auto& m : moments) {
        for (int i = 0; i < linesEach; ++i) {
            p.lines[m].push_back(Line{id + " " + m + " " + std::to_string(i), Expression::happy});
        }
    }
    return p;
}

// These are the universal moments any pack can voice. focus_start and focus_done are left out, so
// only monk has lines for them.
const std::vector<std::string> replies{"hello", "welcome_back", "birthday", "poke", "thanks", "snoozed"};

std::vector<std::string> with(std::vector<std::string> extra) {
    std::vector<std::string> all = replies;
    all.insert(all.end(), extra.begin(), extra.end());
    return all;
}

std::map<std::string, Pack> makePacks() {
    std::map<std::string, Pack> packs;
    packs["wave"] = makePack("wave", "water", with({"water"}));
    packs["chef"] = makePack("chef", "meals", with({"lunch"}));
    packs["monk"] = makePack("monk", "focus", with({"deep_work", "focus_start", "focus_done"}));
    packs["volt"] = makePack("volt", "tech", with({"battery_critical", "battery_low", "charging"}));
    packs["clock"] = makePack("clock", "schedule", with({"meeting_soon"}));
    packs["mute"] = makePack("mute", "water", {}); // loaded, but says nothing
    return packs;
}

// The pairs are listed as theme then pack, while Crew::set takes pack then theme.
Crew makeCrew(std::vector<std::pair<std::string, std::string>> members) {
    Crew crew;
    for (const auto& [theme, pack] : members) {
        crew.set(pack, theme);
    }
    return crew;
}

Settings onboarded() {
    Settings s;
    s.onboarded = true;
    return s;
}

// gtest builds a fresh fixture for each TEST_F, so state, crew, settings and the draw count start
// over in every test.
struct SchedulerFixture : ::testing::Test {
    Calendar calendar = Calendar::utc();
    Scheduler scheduler{makeCatalog(), makePacks()};
    // In the default crew, wave covers water and chef covers meals; no host is set here.
    Crew crew = makeCrew({{"water", "wave"}, {"meals", "chef"}});
    Settings settings = onboarded();
    SchedulerState state;
    CountingGenerator rng;

    Snapshot snap(Date now) const { return Snapshot::at(now, calendar); }

    // The fixture's state is passed by reference, so each tick's changes carry into the next call.
    std::optional<Visit> tick(const Snapshot& s, std::vector<SchedulerEvent> events = {}) {
        return scheduler.tick(s, events, state, crew, settings, calendar, rng);
    }

    std::vector<Scheduler::Candidate> gather(const Snapshot& s, std::optional<double> away = std::nullopt) {
        return Access::gather(scheduler, s, away, state, crew, settings, calendar);
    }

    // A state whose day is the snapshot's, so bookkeeping does not reset anything under the test.
    void settle(Date now) {
        state.activity.dayKey = calendar.dayKey(now);
        state.visitsDayKey = state.activity.dayKey;
        // With today's day key the hello counts as done; tests that want a hello clear it
        // afterwards.
        state.helloDayKey = state.activity.dayKey;
    }
};

// Keeps gather's order, so comparisons check order as well as membership.
std::vector<std::string> ids(const std::vector<Scheduler::Candidate>& list) {
    std::vector<std::string> out;
    for (const auto& c : list) {
        out.push_back(c.momentID);
    }
    return out;
}

} // namespace

// MARK: - Quiet reasons

TEST(QuietReasonRules, FirstRuleWins) {
    const Date now = at(10);
    SchedulerState paused;
    paused.pausedUntil = now.adding(600);
    SchedulerState pausedNow;
    pausedNow.pausedUntil = now;
    SchedulerState focus;
    focus.focusUntil = now.adding(60);
    SchedulerState focusOver;
    focusOver.focusUntil = now;
    Snapshot plain = Snapshot::at(now, Calendar::utc());
    Snapshot mic = plain;
    mic.quiet.micInUse = true;
    Snapshot camera = plain;
    camera.quiet.cameraInUse = true;
    Snapshot full = plain;
    full.quiet.fullscreen = true;
    Snapshot idle120 = plain;
    idle120.idleSeconds = 120;
    Snapshot idle121 = plain;
    idle121.idleSeconds = 120.5;
    Settings notOnboarded;

    // The table pins the order in which quiet reasons are checked. Not being onboarded beats a
    // pause, a pause beats a call, and being away beats a focus session. A pause or focus deadline
    // equal to now no longer counts, and away needs more than 120 idle seconds.
    const struct {
        const char* name;
        Snapshot snapshot;
        SchedulerState state;
        Settings settings;
        std::optional<QuietReason> reason;
    } cases[] = {
        {"nothing", plain, {}, onboarded(), std::nullopt},
        {"not onboarded over a call", mic, paused, notOnboarded, QuietReason::notOnboarded()},
        {"pause before a call", mic, paused, onboarded(), QuietReason::paused(now.adding(600))},
        {"pause ending now", plain, pausedNow, onboarded(), std::nullopt},
        {"microphone", mic, {}, onboarded(), QuietReason::call()},
        {"camera", camera, {}, onboarded(), QuietReason::call()},
        {"full screen", full, {}, onboarded(), QuietReason::fullscreen()},
        {"idle 120 s", idle120, {}, onboarded(), std::nullopt},
        {"idle 120.5 s", idle121, {}, onboarded(), QuietReason::away()},
        {"away before focus", idle121, focus, onboarded(), QuietReason::away()},
        {"focus", plain, focus, onboarded(), QuietReason::focusSession(now.adding(60))},
        {"focus ending now", plain, focusOver, onboarded(), std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Scheduler::quietReason(c.snapshot, c.state, c.settings), c.reason) << c.name;
    }
}

// A past pause is not a reason. quietReason reads a const state, so it leaves the old deadline in
// place.
TEST_F(SchedulerFixture, PastPauseIsIgnoredAndKept) {
    state.pausedUntil = at(9);
    EXPECT_FALSE(Scheduler::quietReason(snap(at(10)), state, settings));
    EXPECT_EQ(state.pausedUntil, at(9));
}

// MARK: - Replies

TEST_F(SchedulerFixture, PokeDuringACallIsAnswered) {
    // Replies are not held back by a call. The visit is a reaction from the poked pack and stamps
    // lastShownAt with now.
    Snapshot s = snap(at(10));
    s.quiet.micInUse = true;
    const auto visit = tick(s, {SchedulerEvent::poke("wave")});
    ASSERT_TRUE(visit);
    EXPECT_EQ(visit->momentID, "poke");
    EXPECT_EQ(visit->packID, "wave");
    EXPECT_EQ(visit->kind, VisitKind::reaction);
    EXPECT_EQ(state.lastShownAt, at(10));
}

TEST_F(SchedulerFixture, LaterRepliesAreDroppedButTheirChangesStay) {
    // Only the first reply that finds a line becomes the visit, but later events still apply their
    // state changes: the snooze is stored. Only one line is picked, so lineHistory has a single
    // entry.
    const auto visit =
        tick(snap(at(10)), {SchedulerEvent::poke("wave"), SchedulerEvent::reminderSnoozed("chef", "lunch")});
    ASSERT_TRUE(visit);
    EXPECT_EQ(visit->momentID, "poke");
    EXPECT_EQ(state.snooze, (SchedulerState::Snooze{"chef", "lunch", at(10), false}));
    EXPECT_EQ(state.lineHistory.size(), 1u);
}

TEST_F(SchedulerFixture, AReplyWithoutALineLetsTheNextOneSpeak) {
    // mute has no poke line, so its reply yields nothing and chef's reply is used instead.
    const auto visit = tick(snap(at(10)), {SchedulerEvent::poke("mute"), SchedulerEvent::poke("chef")});
    ASSERT_TRUE(visit);
    EXPECT_EQ(visit->packID, "chef");
}

TEST_F(SchedulerFixture, ReplyPushesAReturnToTheNextTick) {
    settle(at(10));
    // The return is not answered in the same tick as the thanks reply; it is stored as
    // pendingReturn with its away value and time. Thirty seconds later it becomes a welcome_back
    // greeting and is cleared. From a copy of the state taken before that tick, a tick 150 s later
    // clears it without a welcome back.
    auto visit = tick(snap(at(10)),
                      {SchedulerEvent::returnedFromIdle(30), SchedulerEvent::reminderDone("wave", "water")});
    ASSERT_TRUE(visit);
    EXPECT_EQ(visit->momentID, "thanks");
    EXPECT_EQ(state.pendingReturn, (SchedulerState::PendingReturn{30, at(10)}));

    SchedulerState saved = state;
    visit = tick(snap(at(10).adding(30)));
    ASSERT_TRUE(visit);
    EXPECT_EQ(visit->momentID, "welcome_back");
    EXPECT_EQ(visit->kind, VisitKind::greeting);
    EXPECT_FALSE(state.pendingReturn);

    state = saved;
    visit = tick(snap(at(10).adding(150)));
    EXPECT_FALSE(visit && visit->momentID == "welcome_back");
    EXPECT_FALSE(state.pendingReturn);
}

// A return that arrives during a call is not stored, so the following tick has nothing to greet.
TEST_F(SchedulerFixture, ReturnDuringACallIsForgotten) {
    settle(at(10));
    Snapshot s = snap(at(10));
    s.quiet.micInUse = true;
    EXPECT_FALSE(tick(s, {SchedulerEvent::returnedFromIdle(30)}));
    EXPECT_FALSE(state.pendingReturn);
    EXPECT_FALSE(tick(snap(at(10).adding(30))));
}

// Snoozing stores a new snooze at now for that moment, except that snoozing a moment already
// re-offered clears the snooze. Done on the snoozed moment clears it, and done on another moment
// keeps it. Ignoring acts like snoozing but produces no reply.
TEST_F(SchedulerFixture, SnoozeAnswers) {
    using S = SchedulerState::Snooze;
    const Date now = at(10);
    const struct {
        const char* name;
        std::optional<S> before;
        SchedulerEvent event;
        std::optional<S> after;
        std::optional<std::string> reply;
    } cases[] = {
        {"done on another reminder keeps the snooze", S{"wave", "water", at(9), false},
         SchedulerEvent::reminderDone("chef", "lunch"), S{"wave", "water", at(9), false}, "thanks"},
        {"done on the snoozed reminder clears it", S{"wave", "water", at(9), false},
         SchedulerEvent::reminderDone("wave", "water"), std::nullopt, "thanks"},
        {"later without a snooze", std::nullopt, SchedulerEvent::reminderSnoozed("wave", "water"),
         S{"wave", "water", now, false}, "snoozed"},
        {"later on the re-offer", S{"wave", "water", at(9), true},
         SchedulerEvent::reminderSnoozed("wave", "water"), std::nullopt, "snoozed"},
        {"later on another moment replaces", S{"wave", "water", at(9), false},
         SchedulerEvent::reminderSnoozed("wave", "other"), S{"wave", "other", now, false}, "snoozed"},
        {"later on the same, not re-offered yet", S{"wave", "water", at(9), false},
         SchedulerEvent::reminderSnoozed("wave", "water"), S{"wave", "water", now, false}, "snoozed"},
        {"ignored", std::nullopt, SchedulerEvent::reminderIgnored("wave", "water"),
         S{"wave", "water", now, false}, std::nullopt},
        {"ignored again on the re-offer", S{"wave", "water", at(9), true},
         SchedulerEvent::reminderIgnored("wave", "water"), std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        state = SchedulerState{};
        settle(now);
        state.lastShownAt = now; // keeps scheduled visits out of the way
        state.snooze = c.before;
        const auto visit = tick(snap(now), {c.event});
        EXPECT_EQ(state.snooze, c.after) << c.name;
        if (c.reply) {
            ASSERT_TRUE(visit) << c.name;
            EXPECT_EQ(visit->momentID, *c.reply) << c.name;
        } else {
            EXPECT_FALSE(visit) << c.name;
        }
    }
}

// Ignoring stores a snooze, and the reminder comes back 1200 s later, not at 1199 s. The re-offer
// is a reminder and marks the snooze reoffered. visitsToday stays 0 because re-offers are not
// counted.
TEST_F(SchedulerFixture, IgnoredReminderComesBackLikeASnoozedOne) {
    settle(at(10));
    tick(snap(at(10)), {SchedulerEvent::reminderIgnored("wave", "water")});
    state.lastShownAt = at(9);
    // No active minutes today: water is not due as a theme moment, but the re-offer does not ask.
    EXPECT_FALSE(tick(snap(at(10).adding(1199))));
    const auto visit = tick(snap(at(10).adding(1200)));
    ASSERT_TRUE(visit);
    EXPECT_EQ(visit->momentID, "water");
    EXPECT_EQ(visit->kind, VisitKind::reminder);
    EXPECT_TRUE(state.snooze && state.snooze->reoffered);
    EXPECT_EQ(state.visitsToday, 0);
}

// With nobody in the focus theme there is no reply. Still, focusUntil is set 25 minutes (1500 s)
// ahead and quietReason reports the session.
TEST_F(SchedulerFixture, FocusSessionWithoutAFocusMember) {
    settle(at(10));
    EXPECT_FALSE(tick(snap(at(10)), {SchedulerEvent::focusStarted(25)}));
    EXPECT_EQ(state.focusUntil, at(10).adding(25 * 60));
    EXPECT_EQ(Scheduler::quietReason(snap(at(10.2)), state, settings),
              QuietReason::focusSession(at(10).adding(1500)));
}

TEST_F(SchedulerFixture, FocusReplies) {
    // monk covers focus, so starting and ending a session each get a reply. Ending clears
    // focusUntil, and a second end with no session running is silent.
    crew = makeCrew({{"focus", "monk"}});
    settle(at(10));
    auto visit = tick(snap(at(10)), {SchedulerEvent::focusStarted(25)});
    ASSERT_TRUE(visit);
    EXPECT_EQ(visit->momentID, "focus_start");

    visit = tick(snap(at(10.1)), {SchedulerEvent::focusEnded()});
    ASSERT_TRUE(visit);
    EXPECT_EQ(visit->momentID, "focus_done");
    EXPECT_FALSE(state.focusUntil);

    // Nothing to end any more: no reply even with a focus member.
    state.lastShownAt = at(10.1);
    EXPECT_FALSE(tick(snap(at(10.11)), {SchedulerEvent::focusEnded()}));
}

// focusRanOut during a call gives no reply but still clears focusUntil. Without a call it replies
// focus_done, even though something was shown 20 s earlier.
TEST_F(SchedulerFixture, FocusRanOutWaitsForNoOneAndIsLostDuringACall) {
    crew = makeCrew({{"focus", "monk"}});
    settle(at(10));
    state.lastShownAt = at(10);
    state.focusUntil = at(10);
    Snapshot s = snap(at(10).adding(10));
    s.quiet.micInUse = true;
    EXPECT_FALSE(tick(s, {SchedulerEvent::focusRanOut()}));
    EXPECT_FALSE(state.focusUntil);

    state.focusUntil = at(10);
    const auto visit = tick(snap(at(10).adding(20)), {SchedulerEvent::focusRanOut()});
    ASSERT_TRUE(visit);
    EXPECT_EQ(visit->momentID, "focus_done");
}

TEST_F(SchedulerFixture, ChargerReplyNeedsRecentFiresAndNoQuiet) {
    crew = makeCrew({{"tech", "volt"}});
    const Date now = at(10);
    // battery_low must have fired within 1800 s, the boundary included, and a fire time in the
    // future also counts. A pause, or a crew without the tech theme, blocks the reply.
    const struct {
        const char* name;
        std::optional<double> lowFiredAgo;
        bool paused;
        bool withTech;
        bool reply;
    } cases[] = {
        {"fired exactly 30 min ago", 1800, false, true, true},
        {"fired 30 min 1 s ago", 1801, false, true, false},
        {"never fired", std::nullopt, false, true, false},
        {"fired in the future", -60, false, true, true},
        {"paused", 60, true, true, false},
        {"no tech member", 60, false, false, false},
    };
    for (const auto& c : cases) {
        state = SchedulerState{};
        settle(now);
        state.lastShownAt = now;
        if (c.lowFiredAgo) {
            state.fires.markFired("battery_low", now.adding(-*c.lowFiredAgo), 0, 0, 0, calendar);
        }
        if (c.paused) {
            state.pausedUntil = now.adding(600);
        }
        crew = c.withTech ? makeCrew({{"tech", "volt"}}) : makeCrew({{"water", "wave"}});
        const auto visit = tick(snap(now), {SchedulerEvent::chargerConnected()});
        EXPECT_EQ(visit.has_value(), c.reply) << c.name;
        if (visit) {
            EXPECT_EQ(visit->momentID, "charging") << c.name;
            EXPECT_EQ(visit->packID, "volt") << c.name;
        }
    }
}

// Every withinMinutesOf entry must hold: battery_low fired 60 s ago, and water must have fired
// within 600 s, so 601 s is too long.
TEST(ChargerReply, EveryEntryMustHold) {
    Catalog catalog = makeCatalog();
    catalog.themes["tech"].moments["charging"].rule.withinMinutesOf =
        std::map<std::string, double>{{"battery_low", 30}, {"water", 10}};
    const Scheduler scheduler(catalog, makePacks());
    const Calendar utc = Calendar::utc();
    const Crew crew = makeCrew({{"tech", "volt"}});
    const Date now = at(10);
    for (const bool waterRecent : {false, true}) {
        SchedulerState state;
        state.activity.dayKey = utc.dayKey(now);
        state.lastShownAt = now;
        state.fires.markFired("battery_low", now.adding(-60), 0, 0, 0, utc);
        state.fires.markFired("water", now.adding(waterRecent ? -600 : -601), 0, 0, 0, utc);
        SeededGenerator g(1);
        const auto visit = scheduler.tick(Snapshot::at(now, utc), {SchedulerEvent::chargerConnected()}, state,
                                          crew, onboarded(), utc, g);
        EXPECT_EQ(visit.has_value(), waterRecent);
    }
}

// MARK: - Line choice

TEST_F(SchedulerFixture, LineChoice) {
    // A line is fresh when its history key ("pack|text") is unset or more than three days (259200
    // s) old. If any lines are fresh, one is drawn with a single random draw. If none are, the
    // least recently said line is taken without a draw, and ties go to the earlier line. The
    // chosen line gets now as its new history time.
    const Date now = at(10);
    const auto key = [](const std::string& pack, const std::string& text) { return pack + "|" + text; };
    const std::string l0 = "wave water 0";
    const std::string l1 = "wave water 1";

    // All lines fresh: one draw.
    auto line = Access::pickLine(scheduler, "wave", "water", now, state, rng);
    ASSERT_TRUE(line);
    EXPECT_EQ(rng.draws, 1);
    EXPECT_EQ(state.lineHistory[key("wave", line->text)], now);

    // Both said within three days: the older one, no draw.
    state.lineHistory = {{key("wave", l0), now.adding(-100)}, {key("wave", l1), now.adding(-200)}};
    rng.draws = 0;
    line = Access::pickLine(scheduler, "wave", "water", now, state, rng);
    EXPECT_EQ(line->text, l1);
    EXPECT_EQ(rng.draws, 0);
    EXPECT_EQ(state.lineHistory[key("wave", l1)], now);

    // Exactly three days is not fresh; a second more is.
    state.lineHistory = {{key("wave", l0), now.adding(-259200)}, {key("wave", l1), now.adding(-100)}};
    line = Access::pickLine(scheduler, "wave", "water", now, state, rng);
    EXPECT_EQ(line->text, l0);
    EXPECT_EQ(rng.draws, 0);
    state.lineHistory = {{key("wave", l0), now.adding(-259201)}, {key("wave", l1), now.adding(-100)}};
    line = Access::pickLine(scheduler, "wave", "water", now, state, rng);
    EXPECT_EQ(line->text, l0);
    // The draw count was not reset after the previous check, so this 1 is the single draw of this
    // pick.
    EXPECT_EQ(rng.draws, 1);

    // Ties go to the earlier line.
    state.lineHistory = {{key("wave", l0), now.adding(-5)}, {key("wave", l1), now.adding(-5)}};
    rng.draws = 0;
    EXPECT_EQ(Access::pickLine(scheduler, "wave", "water", now, state, rng)->text, l0);
    EXPECT_EQ(rng.draws, 0);
}

// History is keyed by pack and text. Two lines with the same text in one pack share an entry,
// while the same text in another pack has its own.
TEST(LineChoice, SharedTextsAndPacks) {
    std::map<std::string, Pack> packs;
    Pack a = makePack("a", "water", {});
    a.lines["water"] = {Line{"same", Expression::happy}, Line{"same", Expression::love}};
    a.lines["hello"] = {Line{"hi", Expression::happy}};
    Pack b = makePack("b", "water", {});
    b.lines["hello"] = {Line{"hi", Expression::happy}};
    packs["a"] = a;
    packs["b"] = b;
    const Scheduler scheduler(makeCatalog(), packs);
    SchedulerState state;
    SeededGenerator g(3);
    const Date now = at(10);

    ASSERT_TRUE(Access::pickLine(scheduler, "a", "water", now, state, g));
    EXPECT_EQ(state.lineHistory.size(), 1u);
    CountingGenerator counter;
    // Both lines share the one entry: neither is fresh, so no draw.
    const auto again = Access::pickLine(scheduler, "a", "water", now.adding(10), state, counter);
    // With both lines tied on the shared entry, the earlier line, whose expression is happy, is
    // taken.
    EXPECT_EQ(again->expression, Expression::happy);
    EXPECT_EQ(counter.draws, 0);

    ASSERT_TRUE(Access::pickLine(scheduler, "a", "hello", now, state, counter));
    EXPECT_EQ(counter.draws, 1);
    ASSERT_TRUE(Access::pickLine(scheduler, "b", "hello", now, state, counter));
    EXPECT_EQ(counter.draws, 2); // still fresh in the other pack
}

TEST_F(SchedulerFixture, NoLineLeavesEverythingAlone) {
    const struct {
        const char* pack;
        const char* moment;
    } cases[] = {{"ghost", "water"}, {"wave", "lunch"}, {"mute", "water"}};
    // An unknown pack, a moment the pack lacks, a pack with no lines and an empty line list all
    // yield nothing, with no history entry and no draw.
    for (const auto& c : cases) {
        EXPECT_FALSE(Access::pickLine(scheduler, c.pack, c.moment, at(10), state, rng)) << c.pack;
    }
    Pack empty = makePack("empty", "water", {});
    empty.lines["water"] = {};
    const Scheduler other(makeCatalog(), {{"empty", empty}});
    EXPECT_FALSE(Access::pickLine(other, "empty", "water", at(10), state, rng));
    EXPECT_TRUE(state.lineHistory.empty());
    EXPECT_EQ(rng.draws, 0);
}

TEST_F(SchedulerFixture, SameSeedSameChoices) {
    std::vector<std::string> first;
    std::vector<std::string> second;
    for (auto* out : {&first, &second}) {
        SchedulerState s;
        SeededGenerator g(99);
        // The calls are 300000 s apart, more than three days, so every line is fresh each time and
        // each pick draws. The same seed must then give the same texts.
        for (int i = 0; i < 5; ++i) {
            out->push_back(
                Access::pickLine(scheduler, "chef", "hello", at(10).adding(i * 300000.0), s, g)->text);
        }
    }
    EXPECT_EQ(first, second);
}

// MARK: - Rule functions

TEST(RuleFunctions, Priority) {
    // Priority comes from the moment id first: battery_critical 1, meeting_soon 2, battery_low 3,
    // birthday 4, hello 5 and welcome_back 6, whatever the rule. Other ids rank 7 with a days
    // rule, 8 with hours plus everyActiveMinutes or with distractingAppMinutes, and 9 otherwise, a
    // battery rule included. Lower numbers come first in the ordering test below.
    Rule windowAndRepeat;
    windowAndRepeat.hours = std::vector<double>{9, 17};
    windowAndRepeat.everyActiveMinutes = 45;
    Rule battery;
    battery.battery = Rule::Battery{20, false};
    Rule days;
    days.days = "weekdays";
    Rule distracting;
    distracting.distractingAppMinutes = 5;
    const struct {
        const char* id;
        Rule rule;
        int priority;
    } cases[] = {
        {"battery_critical", windowAndRepeat, 1},
        {"meeting_soon", Rule{}, 2},
        {"battery_low", battery, 3},
        {"birthday", Rule{}, 4},
        {"hello", Rule{}, 5},
        {"welcome_back", Rule{}, 6},
        {"x", windowAndRepeat, 8},
        {"x", distracting, 8},
        {"x", days, 7},
        {"x", battery, 9},
        {"x", Rule{}, 9},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Scheduler::priority(c.id, c.rule), c.priority) << c.id;
    }
}

// At 10.5 in a 9-11 window, 30 minutes remain. At 11.5 the hour is past the end, so the result,
// 1410, is the time until 11 the next day (23.5 h). With both an hours window ending at 23.5 (90
// min) and the bedtime hour at 23 (60 min), the nearer end wins. A rule with no window gives
// infinity.
TEST(RuleFunctions, MinutesToWindowEnd) {
    Rule hours;
    hours.hours = std::vector<double>{9, 11};
    Rule both;
    both.hours = std::vector<double>{9, 23.5};
    both.beforeBedtimeMinutes = std::vector<double>{60, 0};
    Snapshot s;
    s.hour = 10.5;
    EXPECT_DOUBLE_EQ(Scheduler::minutesToWindowEnd(hours, s, 23), 30);
    s.hour = 11.5;
    EXPECT_DOUBLE_EQ(Scheduler::minutesToWindowEnd(hours, s, 23), 1410);
    s.hour = 22;
    EXPECT_DOUBLE_EQ(Scheduler::minutesToWindowEnd(both, s, 23), 60); // the nearest end
    EXPECT_EQ(Scheduler::minutesToWindowEnd(Rule{}, s, 23), std::numeric_limits<double>::infinity());
}

// timeOfDay turns a day and a fractional hour into an instant in the calendar's zone. It rounds to
// the nearest minute: 9.999 h becomes 10:00, and 0.125 h is 7.5 min, which becomes 8. It treats 24
// as the start of the same day. At the zone's clock changes it takes the next existing time for a
// skipped one and the first of a repeated one. NaN and 1e300 give no instant.
TEST(RuleFunctions, TimeOfDay) {
    const auto berlin = Calendar::gregorian("Europe/Berlin");
    ASSERT_TRUE(berlin);
    const Date springDay = Date::fromUnix(1774785600); // Sunday 29 March 2026, 12:00 UTC: 02:00 is skipped
    const Date autumnDay = Date::fromUnix(1792929600); // Sunday 25 October 2026, 12:00 UTC: 02:xx twice
    const Calendar utc = Calendar::utc();
    const struct {
        const char* name;
        // Held by reference; both calendars outlive the table.
        const Calendar& calendar;
        Date day;
        double hour;
        double unix; // expected instant
    } cases[] = {
        {"whole hour", utc, at(15), 22, dayStartUnix + 22 * 3600},
        {"minutes round to the nearest", utc, at(15), 9.999, dayStartUnix + 10 * 3600},
        {"half a minute rounds away from zero", utc, at(15), 0.125, dayStartUnix + 8 * 60},
        {"hour 24 is midnight of the same day", utc, at(15), 24, dayStartUnix},
        {"skipped time takes the next that exists", *berlin, springDay, 2.5, 1774746000}, // 03:00 CEST
        {"repeated time takes the first", *berlin, autumnDay, 2.5, 1792888200},           // 02:30 CEST
    };
    for (const auto& c : cases) {
        const auto time = Scheduler::timeOfDay(c.day, c.hour, c.calendar);
        ASSERT_TRUE(time) << c.name;
        EXPECT_EQ(*time, Date::fromUnix(c.unix)) << c.name;
    }
    EXPECT_FALSE(Scheduler::timeOfDay(at(15), std::numeric_limits<double>::quiet_NaN(), utc));
    EXPECT_FALSE(Scheduler::timeOfDay(at(15), 1e300, utc));
}

// The expected order shows the sort keys. Priority sorts ascending first. Then firedToday sorts
// ascending, so "a" with 0 fires precedes "b" despite its later window end. Then
// minutesToWindowEnd sorts ascending, with infinity last. Equal keys keep their input order ("b"
// before "d"), except that a reoffer goes after the theme entries it ties with.
TEST(RuleFunctions, PriorityOrderKeysAndStability) {
    const auto c = [](std::string id, int priority, std::int64_t fired, double window, Source source,
                      std::string pack = "p") {
        Scheduler::Candidate candidate;
        candidate.packID = std::move(pack);
        candidate.momentID = std::move(id);
        candidate.priority = priority;
        candidate.firedToday = fired;
        candidate.minutesToWindowEnd = window;
        candidate.source = source;
        return candidate;
    };
    const double inf = std::numeric_limits<double>::infinity();
    const auto sorted = Scheduler::inPriorityOrder({
        c("window", 7, 0, 30, Source::theme),
        c("b", 8, 1, 10, Source::theme),
        c("a", 8, 0, 500, Source::theme),
        c("hello", 5, 0, inf, Source::greeting),
        c("birthday", 4, 0, inf, Source::greeting),
        c("d", 8, 1, 10, Source::theme),
        c("c", 8, 1, inf, Source::theme),
        c("same", 9, 0, inf, Source::reoffer, "first"),
        c("same", 9, 0, inf, Source::theme, "second"),
        c("same", 9, 0, inf, Source::theme, "third"),
    });
    std::vector<std::string> order;
    for (const auto& candidate : sorted) {
        order.push_back(candidate.momentID + "/" + candidate.packID);
    }
    EXPECT_EQ(order, (std::vector<std::string>{"birthday/p", "hello/p", "window/p", "a/p", "b/p", "d/p",
                                               "c/p", "same/second", "same/third", "same/first"}));
}

// Raw values 0 to 3 map to sources, 0 to greeting and 3 to reoffer; anything outside that range
// gives no value.
TEST(RuleFunctions, SourceRawValues) {
    EXPECT_EQ(Scheduler::Candidate::sourceFromRawValue(0), Source::greeting);
    EXPECT_EQ(Scheduler::Candidate::sourceFromRawValue(3), Source::reoffer);
    EXPECT_FALSE(Scheduler::Candidate::sourceFromRawValue(4));
    EXPECT_FALSE(Scheduler::Candidate::sourceFromRawValue(-1));
}

// MARK: - Candidates

TEST_F(SchedulerFixture, GreetingsNeedALoadedGreeter) {
    // The host's pack, ghost, is not loaded, so greetings fall to the loaded member wave. With an
    // away value of 20.0, both hello and welcome_back are offered, hello first. A crew with no
    // loaded pack gets no greetings.
    settle(at(10));
    // settle marks hello as done today; clearing it makes hello due.
    state.helloDayKey.reset();
    crew = makeCrew({{"meals", "ghost"}, {"water", "wave"}});
    crew.host = "ghost";
    auto list = gather(snap(at(10)), 20.0);
    ASSERT_FALSE(list.empty());
    EXPECT_EQ(list[0].packID, "wave");
    EXPECT_EQ(ids(list), (std::vector<std::string>{"hello", "welcome_back"}));

    crew = makeCrew({{"meals", "ghost"}});
    EXPECT_TRUE(gather(snap(at(10)), 20.0).empty());
}

// With the birthday set to the fixture's day, the birthday is offered from 5:00 but not at 4:59.
// It comes as a greeting of priority 4 without a theme. Once it has fired that day it is not
// offered again. On the next day, with the birthday moved there, it is offered anew.
TEST_F(SchedulerFixture, Birthday) {
    settle(at(10));
    settings.birthday = MonthDay{10, 20};
    EXPECT_TRUE(gather(snap(at(4 + 59 / 60.0))).empty());
    auto list = gather(snap(at(5)));
    ASSERT_EQ(ids(list), std::vector<std::string>{"birthday"});
    EXPECT_EQ(list[0].priority, 4);
    EXPECT_EQ(list[0].kind, VisitKind::greeting);
    EXPECT_EQ(list[0].source, Source::greeting);
    EXPECT_FALSE(list[0].theme);

    state.fires.markFired("birthday", at(6), 0, 0, 0, calendar);
    EXPECT_TRUE(gather(snap(at(7))).empty());
    settings.birthday = MonthDay{10, 21};
    settle(at(7, 1));
    EXPECT_EQ(ids(gather(snap(at(7, 1)))), std::vector<std::string>{"birthday"});
}

// hello is due because helloDayKey holds an earlier day, even though the fire log shows hello
// fired an hour ago.
TEST_F(SchedulerFixture, HelloFollowsTheDayKeyNotTheFireLog) {
    settle(at(10));
    EXPECT_TRUE(gather(snap(at(10))).empty());
    state.helloDayKey = "2026-10-19";
    state.fires.markFired("hello", at(9), 0, 0, 0, calendar);
    EXPECT_EQ(ids(gather(snap(at(10)))), std::vector<std::string>{"hello"});
}

// welcome_back is offered at 10:00 despite its own 20-21 hours window, but it needs an away value
// of at least 15: 14.9 gives nothing.
TEST_F(SchedulerFixture, WelcomeBackThreshold) {
    Catalog catalog = makeCatalog();
    catalog.universal["welcome_back"].rule.hours = std::vector<double>{20, 21};
    const Scheduler windowed(catalog, makePacks());
    settle(at(10));
    EXPECT_TRUE(Access::gather(windowed, snap(at(10)), 14.9, state, crew, settings, calendar).empty());
    const auto list = Access::gather(windowed, snap(at(10)), 15.0, state, crew, settings, calendar);
    ASSERT_EQ(ids(list), std::vector<std::string>{"welcome_back"});
    EXPECT_EQ(list[0].source, Source::welcomeBack);
}

// charging has a trigger, so it never appears in a gather, even with the battery low and
// unplugged.
TEST_F(SchedulerFixture, TriggeredMomentsAreNeverGathered) {
    crew = makeCrew({{"tech", "volt"}});
    settle(at(10));
    Snapshot s = snap(at(10));
    s.battery = 50;
    s.pluggedIn = false;
    for (const auto& c : gather(s)) {
        EXPECT_NE(c.momentID, "charging");
    }
}

// The third markFired argument is the total active minutes at the fire. With 300 now, a fire at
// 270 leaves 30, which is not due for a 45-minute rule, while a fire at 250 leaves 50 and is due.
// Cutting today's minutes to 40 makes it not due again, so the elapsed count cannot exceed
// activeMinutesToday.
TEST_F(SchedulerFixture, EveryActiveMinutes) {
    settle(at(10));
    state.activity.activeMinutesToday = 50;
    state.activity.activeMinutesTotal = 300;
    state.fires.markFired("water", at(9), 270, 0, 0, calendar);
    EXPECT_TRUE(gather(snap(at(10))).empty());
    state.fires.markFired("water", at(9), 250, 0, 0, calendar);
    EXPECT_EQ(ids(gather(snap(at(10)))), std::vector<std::string>{"water"});
    // Active time of earlier days never counts.
    state.activity.activeMinutesToday = 40;
    EXPECT_TRUE(gather(snap(at(10))).empty());
}

// The fourth markFired argument records the stretch a fire belonged to. After a fire in stretch 4,
// the moment is not offered again while stretchID is 4, even with 60 continuous minutes against
// the 50 needed. It is offered again once stretchID moves to 5.
TEST_F(SchedulerFixture, ContinuousActiveMinutesOncePerStretch) {
    Catalog catalog = makeCatalog();
    Rule stretch;
    stretch.continuousActiveMinutes = 50;
    catalog.themes["water"].moments = {{"water", moment(stretch)}};
    const Scheduler s(catalog, makePacks());
    settle(at(10));
    state.activity.continuousMinutes = 60;
    state.activity.stretchID = 4;
    EXPECT_EQ(ids(Access::gather(s, snap(at(10)), {}, state, crew, settings, calendar)),
              std::vector<std::string>{"water"});
    state.fires.markFired("water", at(9.5), 0, 4, 0, calendar);
    EXPECT_TRUE(Access::gather(s, snap(at(10)), {}, state, crew, settings, calendar).empty());
    state.activity.stretchID = 5;
    EXPECT_EQ(Access::gather(s, snap(at(10)), {}, state, crew, settings, calendar).size(), 1u);
}

// A meeting starting in 0 to 10 minutes, both ends included, brings the moment; 10.5 minutes or no
// meeting gives nothing. A key already in seenMeetingKeys is not offered again, while a new key
// is. A three-value list sets no condition, so the moment is offered with no meeting at all.
TEST_F(SchedulerFixture, CalendarWindow) {
    crew = makeCrew({{"schedule", "clock"}});
    settle(at(10));
    const auto withMeeting = [&](double minutes, std::string key = "m1") {
        Snapshot s = snap(at(10));
        s.nextMeeting = Meeting{std::move(key), minutes};
        return gather(s).size();
    };
    EXPECT_EQ(withMeeting(10.0), 1u);
    EXPECT_EQ(withMeeting(0.0), 1u);
    EXPECT_EQ(withMeeting(10.5), 0u);
    EXPECT_EQ(gather(snap(at(10))).size(), 0u);
    state.seenMeetingKeys["m1"] = at(9.9);
    EXPECT_EQ(withMeeting(5.0), 0u);
    EXPECT_EQ(withMeeting(5.0, "m2"), 1u);

    Catalog catalog = makeCatalog();
    catalog.themes["schedule"].moments["meeting_soon"].rule.calendarStartsInMinutes =
        std::vector<double>{0, 5, 10};
    const Scheduler three(catalog, makePacks());
    EXPECT_EQ(Access::gather(three, snap(at(10)), {}, state, crew, settings, calendar).size(), 1u);
}

// With an overnight 22-2 window and once a day, the period at 1:00 began at 22:00 the evening
// before. Fires at 23.5, at 22.0 (the start is included) or at 0.5 that night block the moment,
// while a fire at 21.0 is older and does not. At 23:00 a new period has begun, so the same day's
// 1:00 fire no longer counts.
TEST_F(SchedulerFixture, OnceADayAcrossMidnight) {
    Catalog catalog = makeCatalog();
    Rule late;
    late.hours = std::vector<double>{22, 2};
    late.once = "day";
    catalog.themes["water"].moments = {{"water", moment(late)}};
    const Scheduler s(catalog, makePacks());
    const Date now = at(1, 1);
    const struct {
        double firedHour;
        bool offered;
    } cases[] = {{23.5, false}, {21.0, true}, {22.0, false}, {0.5 + 24, false}};
    for (const auto& c : cases) {
        state = SchedulerState{};
        settle(now);
        state.fires.markFired("water", at(c.firedHour), 0, 0, 0, calendar);
        EXPECT_EQ(Access::gather(s, snap(now), {}, state, crew, settings, calendar).size(),
                  c.offered ? 1u : 0u)
            << c.firedHour;
    }
    // In the evening part of the window the period starts today.
    state = SchedulerState{};
    settle(at(23, 1));
    state.fires.markFired("water", at(1, 1), 0, 0, 0, calendar);
    EXPECT_EQ(Access::gather(s, snap(at(23, 1)), {}, state, crew, settings, calendar).size(), 1u);
}

// Until 1200 s after the snooze, lunch is gathered only as an ordinary theme candidate, since its
// hours window holds at noon. From 1200 s it appears once, as a reminder with source reoffer,
// listed after water, which 60 active minutes have made due. When chef is no longer in the crew,
// no re-offer is gathered.
TEST_F(SchedulerFixture, SnoozedReminderOfferedAgain) {
    settle(at(12));
    crew = makeCrew({{"meals", "chef"}, {"water", "wave"}});
    state.snooze = SchedulerState::Snooze{"chef", "lunch", at(12), false};
    EXPECT_EQ(ids(gather(snap(at(12).adding(1199)))), std::vector<std::string>{"lunch"});
    EXPECT_EQ(gather(snap(at(12).adding(1199)))[0].source, Source::theme);

    state.activity.activeMinutesToday = 60;
    state.activity.activeMinutesTotal = 60;
    const auto list = gather(snap(at(12).adding(1200)));
    EXPECT_EQ(ids(list), (std::vector<std::string>{"water", "lunch"}));
    EXPECT_EQ(list.back().source, Source::reoffer);
    EXPECT_EQ(list.back().kind, VisitKind::reminder);

    // The character left the theme: dropped.
    crew = makeCrew({{"meals", "wave"}});
    for (const auto& c : gather(snap(at(12).adding(1200)))) {
        EXPECT_NE(c.source, Source::reoffer);
    }
}

// MARK: - Budget

TEST_F(SchedulerFixture, BudgetBoundaries) {
    // After a visit, 1200 s must pass (1199 s is refused), except for battery_critical and
    // meeting_soon. hello also needs 300 s after the last shown item; welcome_back skips that wait
    // but not the 1200 s one. The daily cap, 8 in normal and 4 in calm, applies only to repeating
    // theme candidates: one-offs and re-offers pass it, but urgent repeating ones do not.
    // Repeating moments also need 3600 s since the last repeat, 7200 s in calm and 2400 s in
    // chatty.
    const Date now = at(15);
    Rule repeating;
    repeating.everyActiveMinutes = 45;
    const auto candidate = [&](std::string id, Source source, Rule rule = Rule{}) {
        Scheduler::Candidate c;
        c.packID = "wave";
        c.momentID = std::move(id);
        c.source = source;
        c.rule = std::move(rule);
        return c;
    };
    struct Case {
        const char* name;
        Scheduler::Candidate candidate;
        std::optional<double> visitAgo;
        std::optional<double> shownAgo;
        std::optional<double> repeatAgo;
        std::int64_t visitsToday;
        VisitBudget budget;
        bool allowed;
    };
    const std::vector<Case> cases{
        {"1199 s after a visit", candidate("x", Source::theme), 1199, {}, {}, 0, VisitBudget::normal, false},
        {"urgent 1199 s after",
         candidate("battery_critical", Source::theme),
         1199,
         0,
         {},
         0,
         VisitBudget::normal,
         true},
        {"meeting 1199 s after",
         candidate("meeting_soon", Source::theme),
         1199,
         0,
         {},
         0,
         VisitBudget::normal,
         true},
        {"1200 s after a visit", candidate("x", Source::theme), 1200, {}, {}, 0, VisitBudget::normal, true},
        {"hello 299 s after a reply",
         candidate("hello", Source::greeting),
         5000,
         299,
         {},
         0,
         VisitBudget::normal,
         false},
        {"welcome back 299 s after",
         candidate("welcome_back", Source::welcomeBack),
         5000,
         299,
         {},
         0,
         VisitBudget::normal,
         true},
        {"welcome back 1199 s after a visit",
         candidate("welcome_back", Source::welcomeBack),
         1199,
         {},
         {},
         0,
         VisitBudget::normal,
         false},
        {"300 s after a reply",
         candidate("hello", Source::greeting),
         {},
         300,
         {},
         0,
         VisitBudget::normal,
         true},
        {"cap reached",
         candidate("water", Source::theme, repeating),
         {},
         {},
         {},
         8,
         VisitBudget::normal,
         false},
        {"cap reached, one-off", candidate("x", Source::theme), {}, {}, {}, 8, VisitBudget::normal, true},
        {"cap reached, re-offer",
         candidate("water", Source::reoffer, repeating),
         {},
         {},
         {},
         8,
         VisitBudget::normal,
         true},
        {"urgent repeating counts",
         candidate("battery_critical", Source::theme, repeating),
         {},
         {},
         {},
         8,
         VisitBudget::normal,
         false},
        {"normal spacing 3599",
         candidate("water", Source::theme, repeating),
         {},
         {},
         3599,
         7,
         VisitBudget::normal,
         false},
        {"normal spacing 3600",
         candidate("water", Source::theme, repeating),
         {},
         {},
         3600,
         7,
         VisitBudget::normal,
         true},
        {"calm spacing 7199",
         candidate("water", Source::theme, repeating),
         {},
         {},
         7199,
         0,
         VisitBudget::calm,
         false},
        {"calm spacing 7200",
         candidate("water", Source::theme, repeating),
         {},
         {},
         7200,
         0,
         VisitBudget::calm,
         true},
        {"calm cap", candidate("water", Source::theme, repeating), {}, {}, {}, 4, VisitBudget::calm, false},
        {"chatty spacing 2399",
         candidate("water", Source::theme, repeating),
         {},
         {},
         2399,
         11,
         VisitBudget::chatty,
         false},
        {"chatty spacing 2400",
         candidate("water", Source::theme, repeating),
         {},
         {},
         2400,
         11,
         VisitBudget::chatty,
         true},
    };
    // Each case starts from a fresh state with only its given ages and visit count set, so fields
    // left unset cannot block.
    for (const auto& c : cases) {
        SchedulerState s;
        if (c.visitAgo) {
            s.lastVisitAt = now.adding(-*c.visitAgo);
        }
        if (c.shownAgo) {
            s.lastShownAt = now.adding(-*c.shownAgo);
        }
        if (c.repeatAgo) {
            s.lastRepeatingAt = now.adding(-*c.repeatAgo);
        }
        s.visitsToday = c.visitsToday;
        Settings budget = settings;
        budget.budget = c.budget;
        EXPECT_EQ(Access::allowed(scheduler, c.candidate, snap(now), s, budget), c.allowed) << c.name;
    }
}

// MARK: - Recording

TEST_F(SchedulerFixture, RecordVisit) {
    const auto candidate = [&](std::string id, Source source) {
        Scheduler::Candidate c;
        c.packID = "wave";
        c.momentID = std::move(id);
        c.source = source;
        return c;
    };
    // settle sets the day key; helloDayKey is then cleared so the effect of recording greetings
    // can be seen.
    settle(at(11));
    state.helloDayKey.reset();
    state.activity.activeMinutesTotal = 42;
    state.activity.stretchID = 3;
    state.dischargeCycle = 2;

    // Recording battery_critical also stamps battery_low with the same time, discharge cycle,
    // active total and stretch; 50 minus the recorded total of 42 gives the 8 checked below.
    // visitsToday stays 0 because the candidate has no repeating rule.
    Access::record(scheduler, candidate("battery_critical", Source::theme), snap(at(11)), state, calendar);
    EXPECT_EQ(state.fires.lastFired("battery_critical"), at(11));
    EXPECT_EQ(state.fires.lastFired("battery_low"), at(11));
    EXPECT_TRUE(state.fires.firedThisPeriod("battery_low", "discharge", at(11), 2, calendar));
    EXPECT_EQ(state.fires.activeSinceLastFire("battery_low", 50), 8);
    EXPECT_TRUE(state.fires.firedInStretch("battery_low", 3));
    EXPECT_EQ(state.lastVisitAt, at(11));
    EXPECT_EQ(state.lastShownAt, at(11));
    EXPECT_EQ(state.visitsToday, 0);

    // The link runs one way: recording battery_low leaves battery_critical's time alone.
    Access::record(scheduler, candidate("battery_low", Source::theme), snap(at(11.5)), state, calendar);
    EXPECT_EQ(state.fires.lastFired("battery_critical"), at(11));

    // A birthday at 12:00 does not set helloDayKey but one at 11:59 does, so only a birthday
    // before noon counts as the day's hello. hello itself sets the key at any hour.
    Access::record(scheduler, candidate("birthday", Source::greeting), snap(at(12)), state, calendar);
    EXPECT_FALSE(state.helloDayKey);
    Access::record(scheduler, candidate("birthday", Source::greeting), snap(at(11 + 59 / 60.0)), state,
                   calendar);
    EXPECT_EQ(state.helloDayKey, "2026-10-20");
    state.helloDayKey.reset();
    Access::record(scheduler, candidate("hello", Source::greeting), snap(at(20)), state, calendar);
    EXPECT_EQ(state.helloDayKey, "2026-10-20");

    // meeting_soon stores the next meeting's key with the visit time, and stores nothing when the
    // snapshot has no meeting.
    Access::record(scheduler, candidate("meeting_soon", Source::theme), snap(at(13)), state, calendar);
    EXPECT_TRUE(state.seenMeetingKeys.empty());
    Snapshot withMeeting = snap(at(13));
    withMeeting.nextMeeting = Meeting{"standup", 4};
    Access::record(scheduler, candidate("meeting_soon", Source::theme), withMeeting, state, calendar);
    EXPECT_EQ(state.seenMeetingKeys["standup"], at(13));
}

// Recording a re-offer marks the snooze reoffered without counting a visit or a repeat. Recording
// the same moment as a theme visit clears the snooze whatever its pack and counts the visit:
// visitsToday and repeatsToday rise, and lastRepeatingAt becomes the visit time.
TEST_F(SchedulerFixture, RecordingRepeatsAndSnoozes) {
    settle(at(11));
    Rule repeating;
    repeating.everyActiveMinutes = 45;
    Scheduler::Candidate reoffer;
    reoffer.packID = "wave";
    reoffer.momentID = "water";
    reoffer.rule = repeating;
    reoffer.source = Source::reoffer;
    state.snooze = SchedulerState::Snooze{"wave", "water", at(10), false};
    Access::record(scheduler, reoffer, snap(at(11)), state, calendar);
    EXPECT_EQ(state.visitsToday, 0);
    EXPECT_TRUE(state.repeatsToday.empty());
    EXPECT_TRUE(state.snooze->reoffered);

    Scheduler::Candidate theme = reoffer;
    theme.source = Source::theme;
    theme.packID = "other"; // the pack is not compared
    Access::record(scheduler, theme, snap(at(12)), state, calendar);
    EXPECT_FALSE(state.snooze);
    EXPECT_EQ(state.visitsToday, 1);
    EXPECT_EQ(state.repeatsToday["water"], 1);
    EXPECT_EQ(state.lastRepeatingAt, at(12));
}

// MARK: - Bookkeeping

TEST_F(SchedulerFixture, DischargeCycles) {
    // The cycle rises only on a change from unplugged to plugged in. An unknown earlier state, no
    // change or unplugging leaves it as it is, and wasPluggedIn takes the current value in every
    // case.
    const struct {
        std::optional<bool> was;
        bool now;
        std::int64_t cycle;
    } cases[] = {
        {std::nullopt, true, 5}, {false, true, 6}, {true, false, 5}, {true, true, 5}, {false, false, 5}};
    for (const auto& c : cases) {
        state = SchedulerState{};
        state.dischargeCycle = 5;
        state.wasPluggedIn = c.was;
        Snapshot s = snap(at(10));
        s.pluggedIn = c.now;
        Access::updateLedgers(scheduler, s, state, calendar);
        EXPECT_EQ(state.dischargeCycle, c.cycle);
        EXPECT_EQ(state.wasPluggedIn, c.now);
    }
    // At the int64 maximum, a plug-in (the neutral snapshot is plugged in) leaves the cycle there
    // instead of overflowing.
    state.dischargeCycle = std::numeric_limits<std::int64_t>::max();
    state.wasPluggedIn = false;
    Access::updateLedgers(scheduler, snap(at(10)), state, calendar);
    EXPECT_EQ(state.dischargeCycle, std::numeric_limits<std::int64_t>::max());
}

// Times after now, as when the clock has been set back, are pulled back to now; earlier times are
// kept.
TEST_F(SchedulerFixture, FutureDatesArePulledBack) {
    state.lastVisitAt = at(11);
    state.lastShownAt = at(10);
    state.lastRepeatingAt = at(9);
    state.snooze = SchedulerState::Snooze{"wave", "water", at(12), false};
    Access::updateLedgers(scheduler, snap(at(10)), state, calendar);
    EXPECT_EQ(state.lastVisitAt, at(10));
    EXPECT_EQ(state.lastShownAt, at(10));
    EXPECT_EQ(state.lastRepeatingAt, at(9));
    EXPECT_EQ(state.snooze->at, at(10));
}

// A focus deadline is kept while it is at most 300 s past and dropped from 301 s on.
TEST_F(SchedulerFixture, FocusDeadlineGrace) {
    for (const auto& [ago, kept] :
         std::vector<std::pair<double, bool>>{{299, true}, {300, true}, {301, false}}) {
        state.focusUntil = at(10).adding(-ago);
        Access::updateLedgers(scheduler, snap(at(10)), state, calendar);
        EXPECT_EQ(state.focusUntil.has_value(), kept) << ago;
    }
}

// Within the same day nothing is reset. Once the day key changes, visitsDayKey moves to the new
// day, visitsToday and repeatsToday are cleared, and a snooze from the earlier day is dropped.
TEST_F(SchedulerFixture, NewDayResetsCountersAndOldSnooze) {
    settle(at(23));
    state.visitsToday = 6;
    state.repeatsToday = {{"water", 3}};
    state.snooze = SchedulerState::Snooze{"wave", "water", at(23 + 50 / 60.0), false};
    Access::updateLedgers(scheduler, snap(at(23.9)), state, calendar);
    EXPECT_EQ(state.visitsToday, 6);
    EXPECT_TRUE(state.snooze);

    Access::updateLedgers(scheduler, snap(at(0.01, 1)), state, calendar);
    EXPECT_EQ(state.visitsDayKey, "2026-10-21");
    EXPECT_EQ(state.visitsToday, 0);
    EXPECT_TRUE(state.repeatsToday.empty());
    EXPECT_FALSE(state.snooze);
}

TEST_F(SchedulerFixture, SnoozeOfTheSameDayStays) {
    settle(at(23));
    state.snooze = SchedulerState::Snooze{"wave", "water", at(0.5), false};
    Access::updateLedgers(scheduler, snap(at(23.5)), state, calendar);
    EXPECT_TRUE(state.snooze);
    // A clock set back a day pulls the snooze onto the earlier day, which the ledger has left behind.
    Access::updateLedgers(scheduler, snap(at(23.6, -1)), state, calendar);
    EXPECT_FALSE(state.snooze);
}

// Line history is kept up to exactly three days back (259200 s), and future entries stay. Meeting
// keys are kept up to one day back (86400 s).
TEST_F(SchedulerFixture, HistoryPruning) {
    const Date now = at(10);
    state.lineHistory = {{"a", now.adding(-259200)}, {"b", now.adding(-259201)}, {"c", now.adding(100)}};
    state.seenMeetingKeys = {{"m1", now.adding(-86400)}, {"m2", now.adding(-86401)}};
    Access::updateLedgers(scheduler, snap(now), state, calendar);
    EXPECT_EQ(state.lineHistory.size(), 2u);
    EXPECT_TRUE(state.lineHistory.contains("a"));
    EXPECT_TRUE(state.lineHistory.contains("c"));
    EXPECT_EQ(state.seenMeetingKeys.size(), 1u);
    EXPECT_TRUE(state.seenMeetingKeys.contains("m1"));
}

// MARK: - Whole ticks

TEST_F(SchedulerFixture, FocusSessionLetsOnlyFocusAndUrgentMomentsThrough) {
    // hello is due, and so is water after 100 active minutes, yet during a focus session the focus
    // moment deep_work is shown. Six minutes later an unplugged battery at 5% brings
    // battery_critical, which is not focus and is not held back by the recent visit.
    crew = makeCrew({{"water", "wave"}, {"focus", "monk"}, {"tech", "volt"}});
    settle(at(10));
    state.helloDayKey.reset(); // a hello would be due
    state.activity.activeMinutesToday = 100;
    state.activity.activeMinutesTotal = 100;
    state.focusUntil = at(11);
    Snapshot s = snap(at(10));
    auto visit = tick(s);
    ASSERT_TRUE(visit);
    EXPECT_EQ(visit->momentID, "deep_work");

    s = snap(at(10.1));
    s.battery = 5;
    s.pluggedIn = false;
    visit = tick(s);
    ASSERT_TRUE(visit);
    EXPECT_EQ(visit->momentID, "battery_critical");
}

// Without onboarding no scheduled visit is shown, but a poke still gets its reply.
TEST_F(SchedulerFixture, NotOnboardedShowsNothingButReplies) {
    settings.onboarded = false;
    state.helloDayKey.reset();
    EXPECT_FALSE(tick(snap(at(10))));
    EXPECT_TRUE(tick(snap(at(10.1)), {SchedulerEvent::poke("wave")}));
}

// mute covers water and has no lines, so water, though due, is passed over with nothing recorded
// for it, and chef's lunch is shown. The single history entry and the single draw show that only
// the shown candidate touched line history. lunch is not repeating, so visitsToday stays 0.
TEST_F(SchedulerFixture, SpeechlessBestCandidateLeavesNoTrace) {
    crew = makeCrew({{"water", "mute"}, {"meals", "chef"}});
    crew.host = "chef";
    settle(at(12));
    state.activity.activeMinutesToday = 100;
    state.activity.activeMinutesTotal = 100;
    settings.timing.mealTimes = {{"lunch", 12.5}};
    const auto visit = tick(snap(at(12)));
    ASSERT_TRUE(visit);
    EXPECT_EQ(visit->momentID, "lunch");
    EXPECT_EQ(visit->kind, VisitKind::reminder);
    EXPECT_FALSE(state.fires.lastFired("water"));
    EXPECT_EQ(state.visitsToday, 0);
    EXPECT_EQ(state.lineHistory.size(), 1u);
    EXPECT_EQ(rng.draws, 1);
}

// A pending return too short for a welcome back is still cleared when the tick shows nothing.
TEST_F(SchedulerFixture, NothingToShowStillClearsTheReturn) {
    settle(at(10));
    state.lastShownAt = at(10);
    state.pendingReturn = SchedulerState::PendingReturn{5, at(10)}; // too short for a welcome back
    EXPECT_FALSE(tick(snap(at(10).adding(30))));
    EXPECT_FALSE(state.pendingReturn);
}

// The ledger update pulls both future times back to 10:00, so the 1200 s spacing counts from
// there: nothing at 1199 s, and hello at 1200 s.
TEST_F(SchedulerFixture, ClockSetBackDoesNotHoldVisitsShut) {
    settle(at(10));
    state.lastVisitAt = at(11);
    state.lastShownAt = at(11);
    state.helloDayKey.reset();
    EXPECT_FALSE(tick(snap(at(10))));
    EXPECT_FALSE(tick(snap(at(10).adding(1199))));
    const auto visit = tick(snap(at(10).adding(1200)));
    ASSERT_TRUE(visit);
    EXPECT_EQ(visit->momentID, "hello");
}
