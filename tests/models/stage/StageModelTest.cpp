/*
 * Tests a stage that brings one character on screen, shows its line in a bubble, holds it and then
 * pulls it back, all timed by a manual clock that at() moves forward. show queues a drop-in that
 * opens the island, raises the character after 0.22 s and the bubble after 0.62 s. The hold runs
 * from the bubble; the pull-back then closes the island 0.34 s in and ends 0.69 s after it starts.
 * answer, close, poke, act, reply and peekHost reshape that flow, and a reminder reports done,
 * snoozed or ignored through onAnswer at most once per card.
 */
#include "WrenlingsUI/models/stage/StageModel.h"

#include "support/ManualClock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace wrenlings {
namespace {

// Serves as a hold that never runs out, so the card waits for an answer.
constexpr double infinity = std::numeric_limits<double>::infinity();
// Just before a boundary: the clock counts whole microseconds.
constexpr double tick = 0.000001;

// The pack name is the id plus " name", which is what speaker() returns; only the ledge expression
// is set.
Pack pack(const std::string& id) {
    Pack p;
    p.id = id;
    p.name = id + " name";
    p.expressions.ledge = 0.8;
    return p;
}

// Defaults give a reminder with the water line, so visits built without text all share that line.
Visit visit(const std::string& packID, const std::string& momentID, VisitKind kind = VisitKind::reminder,
            const std::string& text = "Sip some water?") {
    return Visit{packID, momentID, Line{text, Expression::caring}, kind};
}

class StageModelTest : public testing::Test {
  protected:
    // The callbacks record every answer event and action id, and each open report with the clock
    // time it arrived.
    StageModelTest() {
        stage->onAnswer = [this](const SchedulerEvent& e) { events.push_back(e); };
        stage->onAction = [this](const std::string& id) { actionIDs.push_back(id); };
        stage->onOpenChange = [this](bool open) { openChanges.emplace_back(open, clock->now()); };
    }

    // Tests read the stage right after at(t) as it stands at time t, with every step due by then
    // already run.
    void at(double seconds) { clock->advanceToSeconds(seconds); }

    // The pull-back has started: the bubble and the character are going back in.
    bool leaving() const { return stage->retracting() && !stage->bubble() && !stage->peeked(); }

    // Times in whole microseconds, as the clock keeps them.
    struct OpenChange {
        bool open;
        std::int64_t at;
        // Rounding to whole microseconds lets sums such as 0.55 + 9.62 + 0.69 compare equal to the
        // time the clock stored.
        OpenChange(bool open, double seconds) : open(open), at(std::llround(seconds * 1e6)) {}
        friend bool operator==(const OpenChange&, const OpenChange&) = default;
        // Lets gtest print a mismatch as open@microseconds.
        friend void PrintTo(const OpenChange& c, std::ostream* os) { *os << c.open << "@" << c.at << "us"; }
    };

    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::unique_ptr<StageModel> stage = std::make_unique<StageModel>(clock);
    std::vector<SchedulerEvent> events;
    std::vector<std::string> actionIDs;
    std::vector<OpenChange> openChanges;
};

// A new stage has nothing on it and a generation of 0.
TEST_F(StageModelTest, StartsClosed) {
    EXPECT_FALSE(stage->open());
    EXPECT_FALSE(stage->busy());
    EXPECT_FALSE(stage->pack().has_value());
    EXPECT_FALSE(stage->line().has_value());
    EXPECT_FALSE(stage->speaker().has_value());
    EXPECT_FALSE(stage->showsAnswers());
    EXPECT_FALSE(stage->canClose());
    EXPECT_EQ(stage->generation(), 0u);
}

// show only queues the drop-in, so busy is true at once but open waits until the clock reaches the
// drop-in time, here 0.
TEST_F(StageModelTest, DropInRisesAndShowsTheBubbleOnTime) {
    stage->show(visit("mirchi", "water"), pack("mirchi"));
    EXPECT_TRUE(stage->busy()) << "busy before the drop-in has run";
    EXPECT_FALSE(stage->open());

    at(0);
    EXPECT_TRUE(stage->open());
    EXPECT_EQ(stage->speaker(), "mirchi name");
    EXPECT_EQ(stage->line()->text, "Sip some water?");
    EXPECT_EQ(openChanges, (std::vector<OpenChange>{{true, 0}}));

    at(0.22 - tick);
    EXPECT_FALSE(stage->peeked());
    at(0.22);
    EXPECT_TRUE(stage->peeked());

    at(0.62 - tick);
    EXPECT_FALSE(stage->bubble());
    EXPECT_FALSE(stage->canClose());
    at(0.62);
    EXPECT_TRUE(stage->bubble());
    EXPECT_TRUE(stage->showsAnswers());
    EXPECT_TRUE(stage->canClose());
}

// otherCharacterOut puts a greeting up first, so the new show must pull that one back and adds
// 0.55 s before its drop-in; leavesAt is counted from the show.
struct HoldCase {
    std::string name;
    VisitKind kind;
    bool otherCharacterOut;
    double leavesAt;
    bool reportsIgnored;
};

class StageHoldTest : public StageModelTest, public testing::WithParamInterface<HoldCase> {};

TEST_P(StageHoldTest, LeavesByItselfWhenTheHoldRunsOut) {
    const auto& c = GetParam();
    if (c.otherCharacterOut) {
        stage->show(visit("other", "hello", VisitKind::greeting), pack("other"));
        at(0);
    }
    const double start = clock->now();
    stage->show(visit("mirchi", "water", c.kind), pack("mirchi"));
    // A reminder leaves at 9.62, the bubble at 0.62 plus a 9 s hold; a greeting or reaction leaves
    // at 6.62, that is 0.62 + 6.
    const double leavesAt = start + c.leavesAt;

    at(leavesAt - tick);
    EXPECT_TRUE(stage->bubble());
    EXPECT_FALSE(stage->retracting());
    EXPECT_EQ(stage->pack()->id, "mirchi");

    at(leavesAt);
    EXPECT_TRUE(leaving());
    EXPECT_TRUE(stage->open()) << "the island closes 0.34 after the pull-back starts";

    at(leavesAt + 0.34 - tick);
    EXPECT_TRUE(stage->open());
    at(leavesAt + 0.34);
    EXPECT_FALSE(stage->open());
    EXPECT_FALSE(stage->busy());

    // onOpenChange reports the close only when the pull-back ends at +0.69, not when open() turns
    // false at +0.34.
    at(leavesAt + 0.69 - tick);
    EXPECT_TRUE(stage->retracting());
    at(leavesAt + 0.69);
    EXPECT_FALSE(stage->retracting());
    EXPECT_EQ(openChanges.back(), (OpenChange{false, leavesAt + 0.69}));

    // Only an unanswered reminder reports ignored when its hold runs out.
    std::vector<SchedulerEvent> expected;
    if (c.reportsIgnored) {
        expected.push_back(SchedulerEvent::reminderIgnored("mirchi", "water"));
    }
    EXPECT_EQ(events, expected);

    // After 100 s no timers are left waiting.
    at(leavesAt + 100);
    EXPECT_EQ(events, expected) << "reported once";
    EXPECT_EQ(clock->pendingCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Holds, StageHoldTest,
    testing::Values(HoldCase{"Reminder", VisitKind::reminder, false, 9.62, true},
                    HoldCase{"Greeting", VisitKind::greeting, false, 6.62, false},
                    HoldCase{"Reaction", VisitKind::reaction, false, 6.62, false},
                    HoldCase{"ReminderAfterAnotherCharacter", VisitKind::reminder, true, 0.55 + 9.62, true},
                    HoldCase{"GreetingAfterAnotherCharacter", VisitKind::greeting, true, 0.55 + 6.62, false}),
    [](const auto& info) { return info.param.name; });

// An explicit hold of 2.5 replaces the kind's hold and still counts from the bubble at 0.62, so
// the pull-back starts at 3.12.
TEST_F(StageModelTest, ExplicitHoldCountsFromTheBubble) {
    stage->show(visit("mirchi", "water", VisitKind::greeting), pack("mirchi"), 2.5);
    at(0.62 + 2.5 - tick);
    EXPECT_FALSE(stage->retracting());
    at(0.62 + 2.5);
    EXPECT_TRUE(leaving());
}

// Hovering from 1 puts off the hide due at 9.62. Re-checks come every 1.5 s, at 11.12, 12.62 and
// 14.12, and each keeps the card up. Hovering ends at 15, so the re-check at 15.62 starts the
// pull-back, and only then is the reminder reported ignored.
TEST_F(StageModelTest, HoveringPutsTheHideOffInStepsOfHoverRecheck) {
    stage->show(visit("mirchi", "water"), pack("mirchi"));
    at(1);
    stage->setHovering(true);
    at(9.62 + 1.5 * 3);
    EXPECT_TRUE(stage->bubble()) << "stays while the pointer rests";
    EXPECT_TRUE(events.empty());

    at(15.0);
    stage->setHovering(false);
    at(9.62 + 1.5 * 4 - tick);
    EXPECT_FALSE(stage->retracting()) << "the next re-check is the one that lets go";
    at(9.62 + 1.5 * 4);
    EXPECT_TRUE(leaving());
    EXPECT_EQ(events, (std::vector{SchedulerEvent::reminderIgnored("mirchi", "water")}));
}

// The retract at 1 ends its pull-back at 1.69, and that last step clears hovering.
TEST_F(StageModelTest, EndOfPullBackClearsHovering) {
    stage->show(visit("mirchi", "hello", VisitKind::greeting), pack("mirchi"));
    at(1);
    stage->setHovering(true);
    stage->retract();
    at(1.69 - tick);
    EXPECT_TRUE(stage->hovering());
    at(1.69);
    EXPECT_FALSE(stage->hovering());
}

// Each answer maps to its event: later to reminderSnoozed, done to reminderDone.
struct AnswerCase {
    std::string name;
    StageModel::Answer answer;
    SchedulerEvent expected;
};

class StageAnswerTest : public StageModelTest, public testing::WithParamInterface<AnswerCase> {};

// Answering at 3 replaces the hold with a 2 s answered hold, so the pull-back starts at 5.
TEST_P(StageAnswerTest, ReportsTheAnswerOnceAndLeavesAfterAnsweredHold) {
    stage->show(visit("mirchi", "water"), pack("mirchi"));
    at(3);
    stage->answer(GetParam().answer);
    EXPECT_TRUE(stage->answered());
    EXPECT_FALSE(stage->showsAnswers());
    EXPECT_EQ(stage->line()->text, "Sip some water?") << "the line stays";
    EXPECT_EQ(events, (std::vector{GetParam().expected}));

    stage->answer(StageModel::Answer::done);
    stage->answer(StageModel::Answer::later);
    EXPECT_EQ(events.size(), 1u) << "a second answer on the same card does nothing";

    at(5 - tick);
    EXPECT_FALSE(stage->retracting());
    at(5);
    EXPECT_TRUE(leaving());
    at(20);
    EXPECT_EQ(events.size(), 1u) << "an answered reminder reports nothing on leaving";
}

INSTANTIATE_TEST_SUITE_P(Answers, StageAnswerTest,
                         testing::Values(AnswerCase{"Later", StageModel::Answer::later,
                                                    SchedulerEvent::reminderSnoozed("mirchi", "water")},
                                         AnswerCase{"Done", StageModel::Answer::done,
                                                    SchedulerEvent::reminderDone("mirchi", "water")}),
                         [](const auto& info) { return info.param.name; });

// An answer counts only for a reminder that is on stage, open and not yet answered. The closed
// stage, the greeting, and the reminder still waiting for its line swap all ignore it.
TEST_F(StageModelTest, AnswerIsIgnoredWithoutAnOpenUnansweredReminder) {
    stage->answer(StageModel::Answer::done);
    stage->show(visit("mirchi", "hello", VisitKind::greeting), pack("mirchi"));
    at(1);
    stage->answer(StageModel::Answer::done);
    EXPECT_FALSE(stage->answered());

    stage->show(visit("mirchi", "water"), pack("mirchi"));
    stage->answer(StageModel::Answer::done);
    EXPECT_TRUE(events.empty()) << "the reminder is not on stage before the line swap";
    // Both visits carry the default water text, so the momentID is what shows the greeting is
    // still on stage.
    EXPECT_TRUE(stage->line()->text == "Sip some water?" && stage->visit()->momentID == "hello");
}

// The callback runs inside answer, so its show of the same character swaps the line. The bubble
// goes at 4, the reaction appears at 4.12 with a bounce that ends at 4.30, and its 6 s hold from
// 4.12 ends at 10.12.
TEST_F(StageModelTest, ReactionFromTheAnswerCallbackSwapsTheLine) {
    stage->onAnswer = [this](const SchedulerEvent& e) {
        events.push_back(e);
        stage->show(visit("mirchi", "water.done", VisitKind::reaction, "Nice one."), pack("mirchi"));
    };
    stage->show(visit("mirchi", "water"), pack("mirchi"));
    at(4);
    stage->answer(StageModel::Answer::done);
    EXPECT_FALSE(stage->bubble()) << "the old bubble goes for the swap";
    EXPECT_TRUE(stage->open());

    at(4.12 - tick);
    EXPECT_EQ(stage->visit()->momentID, "water");
    at(4.12);
    EXPECT_EQ(stage->visit()->momentID, "water.done");
    EXPECT_TRUE(stage->bubble());
    EXPECT_TRUE(stage->bounce());
    // The reaction is a new card, so it starts unanswered.
    EXPECT_FALSE(stage->answered());
    at(4.30 - tick);
    EXPECT_TRUE(stage->bounce());
    at(4.30);
    EXPECT_FALSE(stage->bounce());

    at(6.0);
    EXPECT_FALSE(stage->retracting()) << "the answer's 2.0 hide is void";
    at(10.12 - tick);
    EXPECT_FALSE(stage->retracting());
    at(10.12);
    EXPECT_TRUE(leaving());
    at(20);
    // Only the reminder's done event is reported; the reaction reports nothing on leaving.
    EXPECT_EQ(events, (std::vector{SchedulerEvent::reminderDone("mirchi", "water")}));
    EXPECT_FALSE(stage->open());
}

// The first close at 0.5 comes before the bubble at 0.62 and is dropped. The close at 2 reports
// ignored at once and keeps justClosed true for 0.5 s, until 2.5.
TEST_F(StageModelTest, CloseReportsAnUnansweredReminderAsIgnoredOnce) {
    stage->show(visit("mirchi", "water"), pack("mirchi"));
    at(0.5);
    stage->close();
    EXPECT_FALSE(stage->justClosed()) << "no close before the bubble is up";
    EXPECT_FALSE(stage->retracting());

    at(2);
    stage->close();
    EXPECT_TRUE(stage->justClosed());
    EXPECT_TRUE(leaving());
    EXPECT_EQ(events, (std::vector{SchedulerEvent::reminderIgnored("mirchi", "water")}));

    at(2.1);
    const auto generation = stage->generation();
    stage->close();
    EXPECT_EQ(stage->generation(), generation) << "a second close during the pull-back does nothing";

    at(2.5 - tick);
    EXPECT_TRUE(stage->justClosed());
    at(2.5);
    EXPECT_FALSE(stage->justClosed());
    at(30);
    EXPECT_EQ(events.size(), 1u);
}

// An answered reminder and a greeting both leave on close without a new event, so only the earlier
// snooze is recorded.
TEST_F(StageModelTest, CloseOfAnAnsweredReminderOrGreetingReportsNothing) {
    stage->show(visit("mirchi", "water"), pack("mirchi"));
    at(1);
    stage->answer(StageModel::Answer::later);
    stage->close();
    EXPECT_TRUE(leaving());
    at(5);
    stage->show(visit("mirchi", "hello", VisitKind::greeting), pack("mirchi"));
    at(6);
    stage->close();
    EXPECT_TRUE(leaving());
    at(20);
    EXPECT_EQ(events, (std::vector{SchedulerEvent::reminderSnoozed("mirchi", "water")}));
}

// showsClose needs both hovering and a closable card, and it turns off once the card is closed.
TEST_F(StageModelTest, ShowsCloseOnlyWhileHoveringAndClosable) {
    stage->show(visit("mirchi", "water"), pack("mirchi"));
    at(1);
    EXPECT_FALSE(stage->showsClose());
    stage->setHovering(true);
    EXPECT_TRUE(stage->showsClose());
    stage->close();
    EXPECT_FALSE(stage->showsClose());
}

// An infinite hold schedules no hide and refuses close until the card is answered. The answer then
// starts the 2 s answered hold, which ends at 1002.
TEST_F(StageModelTest, InfiniteHoldWaitsForTheAnswerThenLeavesAfterAnsweredHold) {
    stage->show(visit("mirchi", "practice"), pack("mirchi"), infinity);
    at(1000);
    EXPECT_TRUE(stage->open());
    EXPECT_TRUE(stage->bubble());
    EXPECT_TRUE(stage->heldUntilAnswered());
    EXPECT_FALSE(stage->canClose());
    stage->close();
    EXPECT_FALSE(stage->justClosed());
    EXPECT_EQ(clock->pendingCount(), 0u) << "no hide is scheduled";
    EXPECT_EQ(clock->droppedCount(), 0u);

    stage->answer(StageModel::Answer::done);
    EXPECT_TRUE(stage->canClose()) << "once answered the card can be closed";
    at(1002 - tick);
    EXPECT_FALSE(stage->retracting());
    at(1002);
    EXPECT_TRUE(leaving());
}

// reply takes a visit and its own hold: the swap lands at 5.12 and the 3.2 s hold ends at 8.32.
// The reply also drops the held-until-answered state and the actions.
TEST_F(StageModelTest, ReplyToThePracticeReminderHoldsItsOwnTime) {
    stage->show(visit("mirchi", "practice"), pack("mirchi"), infinity);
    at(5);
    stage->answer(StageModel::Answer::done);
    EXPECT_TRUE(stage->reply(visit("mirchi", "practice.done", VisitKind::reaction, "See? Easy."), 3.2));
    at(5.12);
    EXPECT_EQ(stage->line()->text, "See? Easy.");
    EXPECT_FALSE(stage->heldUntilAnswered());
    EXPECT_TRUE(stage->actions().empty());
    at(8.32 - tick);
    EXPECT_FALSE(stage->retracting());
    at(8.32);
    EXPECT_TRUE(leaving());
}

// reply needs the same character already out. With nothing on stage, or with another character, it
// returns false and leaves the generation, timers and visit unchanged.
TEST_F(StageModelTest, ReplyFailsWithoutTheSameCharacterOut) {
    EXPECT_FALSE(stage->reply(visit("mirchi", "x", VisitKind::reaction)));
    EXPECT_EQ(stage->generation(), 0u);

    stage->show(visit("mirchi", "hello", VisitKind::greeting), pack("mirchi"));
    at(1);
    const auto generation = stage->generation();
    EXPECT_FALSE(stage->reply(visit("other", "x", VisitKind::reaction)));
    EXPECT_EQ(stage->generation(), generation);
    EXPECT_EQ(clock->pendingCount(), 1u) << "only the original hide";
    at(10);
    EXPECT_EQ(stage->visit()->momentID, "hello");
}

// A new line from the same character swaps in place. The bubble drops, then the new line, actions
// and a bounce arrive at 2.12. The greeting's 6 s hold runs to 8.12, and open never turns false in
// between.
TEST_F(StageModelTest, ShowOfTheSameCharacterSwapsTheLineWithoutPullingBack) {
    stage->show(visit("mirchi", "hello", VisitKind::greeting), pack("mirchi"));
    at(2);
    std::vector<StageAction> actions{{"open", "Open", true}, {"skip", "Skip", false}};
    stage->show(visit("mirchi", "tryit", VisitKind::greeting, "Want a tour?"), pack("mirchi"), std::nullopt,
                actions);
    bool closedAtAnyPoint = false;
    // Subscribed after the show, so only changes during the swap and the hold are watched.
    const auto subscription = stage->subscribe([&](const StageChange& c) {
        if (c.property == StageProperty::open && !stage->open()) {
            closedAtAnyPoint = true;
        }
    });
    EXPECT_FALSE(stage->bubble());
    EXPECT_FALSE(stage->retracting());
    at(2.12);
    EXPECT_EQ(stage->line()->text, "Want a tour?");
    EXPECT_EQ(stage->actions(), actions);
    EXPECT_TRUE(stage->bounce());
    EXPECT_TRUE(stage->bubble());
    at(8.12 - tick);
    EXPECT_FALSE(closedAtAnyPoint);
    EXPECT_FALSE(stage->retracting());
    at(8.12);
    EXPECT_TRUE(leaving());
}

// The greeting's pull-back starts at 6.62. A show at 6.8 cancels it, brings everything back by
// 6.92 and holds 6 s, to 12.92. No close is ever reported, so openChanges keeps only the first
// open.
TEST_F(StageModelTest, ShowOfTheSameCharacterDuringThePullBackBringsItBack) {
    stage->show(visit("mirchi", "hello", VisitKind::greeting), pack("mirchi"));
    at(6.62);
    ASSERT_TRUE(leaving());
    at(6.8);
    stage->show(visit("mirchi", "again", VisitKind::greeting), pack("mirchi"));
    EXPECT_FALSE(stage->retracting());
    at(6.92);
    EXPECT_TRUE(stage->open());
    EXPECT_TRUE(stage->peeked());
    EXPECT_TRUE(stage->bubble());
    at(12.92 - tick);
    EXPECT_TRUE(stage->open()) << "the voided pull-back never closes the island";
    EXPECT_EQ(openChanges.size(), 1u);
    at(12.92);
    EXPECT_TRUE(leaving());
}

// A different character forces a full pull-back first: the island closes at 1.34, and the drop-in
// runs 0.55 s after the show, at 1.55, with the rise at 1.77 and the bubble at 2.17. The old
// pull-back's end at 1.69 finds the stage open and reports no close.
TEST_F(StageModelTest, ShowOfAnotherCharacterPullsBackThenDropsIn) {
    stage->show(visit("other", "hello", VisitKind::greeting), pack("other"));
    at(1);
    stage->show(visit("mirchi", "water"), pack("mirchi"));
    EXPECT_TRUE(leaving());
    EXPECT_TRUE(stage->busy());
    at(1.34);
    EXPECT_FALSE(stage->open());
    EXPECT_EQ(stage->pack()->id, "other");
    at(1.55 - tick);
    EXPECT_FALSE(stage->open());
    at(1.55);
    EXPECT_TRUE(stage->open());
    EXPECT_EQ(stage->pack()->id, "mirchi");
    EXPECT_FALSE(stage->retracting());
    at(1.69);
    EXPECT_TRUE(stage->open()) << "the old pull-back's last step finds the stage open";
    EXPECT_EQ(openChanges, (std::vector<OpenChange>{{true, 0}, {true, 1.55}}));
    at(1.77);
    EXPECT_TRUE(stage->peeked());
    at(2.17);
    EXPECT_TRUE(stage->bubble());
    at(20);
    EXPECT_EQ(events, (std::vector{SchedulerEvent::reminderIgnored("mirchi", "water")}))
        << "the greeting that made way reports nothing";
}

// answerFirst answers before the poke and then clears the events, so only the poke's own effect is
// checked.
struct PokeCase {
    std::string name;
    VisitKind kind;
    bool answerFirst;
    bool reportsPoke;
};

class StagePokeTest : public StageModelTest, public testing::WithParamInterface<PokeCase> {};

// Only an unanswered reminder answers a poke with a 0.18 s hop. An answered reminder, a greeting
// or a reaction reports a poke event instead.
TEST_P(StagePokeTest, PokeHopsOnAWaitingReminderAndReportsOtherwise) {
    const auto& c = GetParam();
    stage->show(visit("mirchi", "m", c.kind), pack("mirchi"));
    at(1);
    if (c.answerFirst) {
        stage->answer(StageModel::Answer::done);
        events.clear();
    }
    stage->poke();
    if (c.reportsPoke) {
        EXPECT_EQ(events, (std::vector{SchedulerEvent::poke("mirchi")}));
        EXPECT_FALSE(stage->bounce());
    } else {
        EXPECT_TRUE(events.empty());
        EXPECT_TRUE(stage->bounce());
        at(1.18 - tick);
        EXPECT_TRUE(stage->bounce());
        at(1.18);
        EXPECT_FALSE(stage->bounce());
    }
}

INSTANTIATE_TEST_SUITE_P(Pokes, StagePokeTest,
                         testing::Values(PokeCase{"WaitingReminder", VisitKind::reminder, false, false},
                                         PokeCase{"AnsweredReminder", VisitKind::reminder, true, true},
                                         PokeCase{"Greeting", VisitKind::greeting, false, true},
                                         PokeCase{"Reaction", VisitKind::reaction, false, true}),
                         [](const auto& info) { return info.param.name; });

// Before the drop-in runs the stage is not open, so both pokes are dropped.
TEST_F(StageModelTest, PokeOnAClosedStageDoesNothing) {
    stage->poke();
    stage->show(visit("mirchi", "hello", VisitKind::greeting), pack("mirchi"));
    stage->poke();
    EXPECT_TRUE(events.empty()) << "not yet open before the drop-in";
}

// The hop at 1.1 replaces the one from 1. Its settle lands at 1.28, and the earlier settle due at
// 1.18 no longer clears bounce.
TEST_F(StageModelTest, SecondHopRestartsTheSettle) {
    stage->show(visit("mirchi", "water"), pack("mirchi"));
    at(1);
    stage->poke();
    at(1.1);
    stage->poke();
    at(1.18);
    EXPECT_TRUE(stage->bounce()) << "the first settle is void";
    at(1.28);
    EXPECT_FALSE(stage->bounce());
}

// act ignores an unknown id. A known id clears the pills, calls onAction once, keeps the line and
// starts a 2 s hide, so the pull-back begins at 3, and later taps find no pills.
TEST_F(StageModelTest, ActionPillClearsThePillsReportsAndLeaves) {
    std::vector<StageAction> actions{{"add", "Add to crew", true}, {"no", "Not now", false}};
    stage->show(visit("mirchi", "try", VisitKind::greeting), pack("mirchi"), std::nullopt, actions);
    at(1);
    stage->act("missing");
    EXPECT_EQ(stage->actions(), actions);
    EXPECT_TRUE(actionIDs.empty());

    stage->act("add");
    EXPECT_TRUE(stage->actions().empty());
    EXPECT_EQ(stage->line()->text, "Sip some water?");
    EXPECT_EQ(actionIDs, (std::vector<std::string>{"add"}));
    at(3 - tick);
    EXPECT_FALSE(stage->retracting());
    at(3);
    EXPECT_TRUE(leaving());

    stage->act("no");
    EXPECT_EQ(actionIDs.size(), 1u) << "the pills are gone";
}

// Before the drop-in the stage is not open, so act reports nothing.
TEST_F(StageModelTest, ActOnAClosedStageDoesNothing) {
    stage->show(visit("mirchi", "try", VisitKind::greeting), pack("mirchi"), std::nullopt,
                {{"add", "Add", true}});
    stage->act("add");
    EXPECT_TRUE(actionIDs.empty());
}

// A retract before the drop-in cancels it, yet its pull-back still runs and reports a close at
// 0.69, with no open ever reported.
TEST_F(StageModelTest, RetractBeforeTheDropInVoidsIt) {
    stage->show(visit("mirchi", "water"), pack("mirchi"));
    ASSERT_TRUE(stage->busy());
    stage->retract();
    EXPECT_FALSE(stage->busy());
    at(100);
    EXPECT_FALSE(stage->open());
    EXPECT_FALSE(stage->pack().has_value());
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(openChanges, (std::vector<OpenChange>{{false, 0.69}})) << "the pull-back runs anyway";
}

// Unlike close, retract reports nothing for an unanswered reminder.
TEST_F(StageModelTest, RetractReportsNothingForAnUnansweredReminder) {
    stage->show(visit("mirchi", "water"), pack("mirchi"));
    at(2);
    stage->retract();
    EXPECT_TRUE(leaving());
    at(100);
    EXPECT_FALSE(stage->open());
    EXPECT_TRUE(events.empty());
}

// During the pull-back an answer still reports done but schedules no new hide. The generation
// stays the same, and the island closes at 2.34 as the retract at 2 set up.
TEST_F(StageModelTest, AnswerDuringARetractStillCountsWithoutANewHide) {
    stage->show(visit("mirchi", "water"), pack("mirchi"));
    at(2);
    stage->retract();
    at(2.1);
    const auto generation = stage->generation();
    stage->answer(StageModel::Answer::done);
    EXPECT_EQ(events, (std::vector{SchedulerEvent::reminderDone("mirchi", "water")}));
    EXPECT_EQ(stage->generation(), generation);
    at(2.34);
    EXPECT_FALSE(stage->open());
}

// At 9.62 the hide fires and reports ignored. open() is still true, yet a later answer on that
// card is dropped. A show of the same character at 9.62 swaps in a new card by 9.74, so the answer
// at 9.8 counts.
TEST_F(StageModelTest, LateAnswerAfterTheCardWasReportedIgnoredDoesNothing) {
    stage->show(visit("mirchi", "water"), pack("mirchi"));
    at(9.62);
    ASSERT_TRUE(stage->open());
    stage->answer(StageModel::Answer::done);
    EXPECT_FALSE(stage->answered());
    EXPECT_EQ(events, (std::vector{SchedulerEvent::reminderIgnored("mirchi", "water")}));

    // A new card of the same character can be answered again.
    stage->show(visit("mirchi", "stretch"), pack("mirchi"));
    at(9.8);
    stage->answer(StageModel::Answer::later);
    EXPECT_EQ(events.back(), SchedulerEvent::reminderSnoozed("mirchi", "stretch"));
}

// peekHost puts up a greeting with momentID "peek" and no answer buttons. A second call while the
// stage is in use is dropped, and the greeting leaves at 6.62 without any event.
TEST_F(StageModelTest, PeekHostShowsAGreetingOnlyWhileClosed) {
    stage->peekHost(pack("mirchi"), "Water at 3:00 PM", Expression::curious);
    EXPECT_TRUE(stage->busy());
    at(0);
    ASSERT_TRUE(stage->visit().has_value());
    EXPECT_EQ(*stage->visit(),
              (Visit{"mirchi", "peek", Line{"Water at 3:00 PM", Expression::curious}, VisitKind::greeting}));
    EXPECT_FALSE(stage->showsAnswers());

    const auto generation = stage->generation();
    stage->peekHost(pack("other"), "Hi", Expression::happy);
    EXPECT_EQ(stage->generation(), generation);
    at(6.62 - tick);
    EXPECT_FALSE(stage->retracting());
    at(6.62);
    EXPECT_TRUE(leaving());
    EXPECT_TRUE(events.empty());
}

// A peekHost before the queued drop-in runs replaces it: the pack at 0 is mirchi, and open is
// reported only once.
TEST_F(StageModelTest, PeekHostReplacesAPendingDropIn) {
    stage->show(visit("other", "water"), pack("other"));
    stage->peekHost(pack("mirchi"), "Hi", Expression::happy);
    at(0);
    EXPECT_EQ(stage->pack()->id, "mirchi");
    EXPECT_EQ(openChanges.size(), 1u);
}

// Each change reaches observers after the property is set, together with its animation curve, and
// animation(property) returns the curve of the last change. After cancel the observer hears
// nothing more.
TEST_F(StageModelTest, ObserversAreToldAfterEachChangeWithItsCurve) {
    std::vector<std::pair<StageProperty, bool>> seen;
    auto subscription = stage->subscribe([&](const StageChange& c) {
        if (c.property == StageProperty::open) {
            seen.emplace_back(c.property, stage->open());
            EXPECT_EQ(c.animation, StageModel::Curves::dropIn);
        }
    });
    stage->show(visit("mirchi", "water"), pack("mirchi"));
    at(0);
    EXPECT_EQ(seen, (std::vector<std::pair<StageProperty, bool>>{{StageProperty::open, true}}));
    EXPECT_EQ(stage->animation(StageProperty::open), StageModel::Curves::dropIn);
    at(1);
    EXPECT_EQ(stage->animation(StageProperty::peeked), StageModel::Curves::rise);
    EXPECT_EQ(stage->animation(StageProperty::bubble), StageModel::Curves::bubbleUp);

    subscription.cancel();
    stage->retract();
    at(2);
    EXPECT_EQ(seen.size(), 1u);
    EXPECT_EQ(stage->animation(StageProperty::open), StageModel::Curves::closeUp);
    EXPECT_EQ(stage->animation(StageProperty::peeked), StageModel::Curves::sink);
}

// Setting hovering to its current value wakes no observer; only the change to true does.
TEST_F(StageModelTest, UnchangedHoveringWakesNoObserver) {
    int calls = 0;
    const auto subscription = stage->subscribe([&](const StageChange&) { ++calls; });
    stage->setHovering(false);
    EXPECT_EQ(calls, 0);
    stage->setHovering(true);
    stage->setHovering(true);
    EXPECT_EQ(calls, 1);
}

// The close at 5 reports ignored right away. The timers still pending after the reset do nothing
// when the clock passes them.
TEST_F(StageModelTest, TimersOfADroppedStageDoNothing) {
    stage->show(visit("mirchi", "water"), pack("mirchi"));
    at(5);
    stage->close();
    ASSERT_GT(clock->pendingCount(), 0u);
    stage.reset();
    at(100);
    EXPECT_EQ(events.size(), 1u);
}

// Base holds in seconds, counted from the bubble: 9 for a reminder, 6 for a greeting or a
// reaction.
TEST_F(StageModelTest, HoldForKind) {
    EXPECT_EQ(StageModel::hold(VisitKind::reminder), 9.0);
    EXPECT_EQ(StageModel::hold(VisitKind::greeting), 6.0);
    EXPECT_EQ(StageModel::hold(VisitKind::reaction), 6.0);
}

} // namespace
} // namespace wrenlings
