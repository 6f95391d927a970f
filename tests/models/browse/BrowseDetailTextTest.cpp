// The texts of the Browse detail pane: the empty pane, the faces band, captions, the action block.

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

// A search that matches nothing wins over a selection. An unknown selection with an empty query
// gives the not-in-Browse text, and no selection or query gives the pick prompt.
TEST(BrowseDetailText, EmptyPaneGuidance) {
    BrowseWorld w({browsePack("otter", "Otter", "water")});
    auto m = w.make();
    m->clearSelection();
    EXPECT_EQ(m->emptyText(), "Pick a character to see it in your notch.");
    m->setQuery("nothing");
    EXPECT_EQ(m->emptyText(), "No characters match. Clear the search to see all.");
    m->select("ghost");
    m->setQuery("nothing"); // a selection does not beat an empty search
    EXPECT_EQ(m->emptyText(), "No characters match. Clear the search to see all.");
    m->setQuery("");
    EXPECT_EQ(m->emptyText(), "That character isn't in Browse yet.");
}

// The row is reserved for loaded cards and for downloadable ones while online. It is not reserved
// for a card needing a download once offline, nor during the following check, nor for a card
// marked available whose pack is absent.
TEST(BrowseDetailText, FacesBandIsReservedWhileADownloadCanHappen) {
    BrowseWorld w({browsePack("otter", "Otter", "water")});
    w.catalog->entriesValue = std::vector{entry("fox", "Fox", "eyes")};
    w.catalog->stateValue = BrowseCatalogState::ready();
    auto m = w.make();
    const auto fox = *m->card("fox");
    EXPECT_TRUE(m->reservesFacesRow(*m->card("otter")));
    EXPECT_TRUE(m->reservesFacesRow(fox));
    w.catalog->setState(BrowseCatalogState::offline(std::nullopt));
    EXPECT_FALSE(m->reservesFacesRow(fox));
    w.catalog->setState(BrowseCatalogState::loading()); // still offline until the check ends
    EXPECT_FALSE(m->reservesFacesRow(fox));
    BrowseCard available = fox;
    available.status = BrowseCard::Status::available; // a card whose pack has meanwhile gone
    EXPECT_FALSE(m->reservesFacesRow(available));
    // The possessive uses U+2019, not an ASCII apostrophe.
    EXPECT_EQ(BrowseModel::downloadingFacesText(fox), "Downloading Fox\u2019s faces");
}

// Worked numbers: 50.9 minutes shows as 50, so it is truncated. 22 to 23.5 shares PM, which is
// written once. With bedtime 23, the after window 30..90 minutes gives 23:30 to 00:30, and the
// before window 60..30 gives 22:00 to 22:30. Minute rules win over hours, a three-value hours list
// gives no caption, and so does an empty rule.
TEST(BrowseDetailText, WhenCaptions) {
    TimingSettings timing;
    timing.bedtime = 23;
    struct Case {
        const char* name;
        Rule rule;
        std::optional<std::string> text;
    };
    Rule every, row, distracting, hours, hoursNoon, after, before, both, three, meeting, battery, none;
    every.everyActiveMinutes = 45;
    row.continuousActiveMinutes = 50.9;
    distracting.distractingAppMinutes = 30;
    hours.hours = std::vector<double>{22, 23.5};
    hoursNoon.hours = std::vector<double>{11, 13};
    after.afterBedtimeMinutes = std::vector<double>{30, 90};
    before.beforeBedtimeMinutes = std::vector<double>{60, 30};
    both.everyActiveMinutes = 20;
    both.hours = std::vector<double>{9, 17};
    three.hours = std::vector<double>{1, 2, 3};
    meeting.calendarStartsInMinutes = std::vector<double>{10, 5, 1};
    battery.battery = Rule::Battery{20, false};
    for (const Case& c : {
             Case{"every", every, "every 45 active minutes"},
             Case{"in a row", row, "after 50 minutes in a row"},
             Case{"distracting", distracting, "after 30 minutes in a distracting app"},
             Case{"hours, same half", hours, "10:00 to 11:30 PM"},
             Case{"hours across noon", hoursNoon, "11:00 AM to 1:00 PM"},
             Case{"after bedtime", after, "11:30 PM to 12:30 AM"},
             Case{"before bedtime", before, "10:00 to 10:30 PM"},
             Case{"minutes win over hours", both, "every 20 active minutes"},
             Case{"three hours", three, std::nullopt},
             Case{"meeting", meeting, "a few minutes before a meeting"},
             Case{"battery", battery, "when the battery runs low"},
             Case{"nothing", none, std::nullopt},
         }) {
        EXPECT_EQ(BrowseModel::when(c.rule, timing), c.text) << c.name;
    }
    // Infinite and negative minute counts both come out as 0.
    Rule huge;
    huge.everyActiveMinutes = std::numeric_limits<double>::infinity();
    EXPECT_EQ(BrowseModel::when(huge, timing), "every 0 active minutes");
    Rule small;
    small.everyActiveMinutes = -0.4;
    EXPECT_EQ(BrowseModel::when(small, timing), "every 0 active minutes");
}

// The caption is the theme's display name plus its first moment's window under the user's timing.
// Bedtime 22 gives 9:00 to 9:30 PM, and lunch at 12.5 gives 11:30 AM to 1:30 PM. An unknown theme
// gives neither caption nor about text.
TEST(BrowseDetailText, SampleCaptionUsesTheFirstMomentWithTheUsersTiming) {
    Settings settings = BrowseWorld::onboarded();
    settings.timing.bedtime = 22;
    settings.timing.mealTimes["lunch"] = 12.5;
    BrowseWorld w({browsePack("otter", "Otter", "water"), browsePack("owl", "Owl", "sleep"),
                   browsePack("mole", "Mole", "meals"), browsePack("lynx", "Lynx", "eyes")},
                  {}, settings);
    auto m = w.make();
    EXPECT_EQ(m->sampleCaption(*m->card("otter")), "Water, every 45 active minutes");
    EXPECT_EQ(m->sampleCaption(*m->card("owl")), "Bedtime, 9:00 to 9:30 PM");
    EXPECT_EQ(m->sampleCaption(*m->card("mole")), "Lunch, 11:30 AM to 1:30 PM");
    EXPECT_EQ(m->sampleCaption(*m->card("lynx")), "Eye rest, after 50 minutes in a row");
    BrowseCard stray = *m->card("otter");
    stray.theme = "unknown";
    EXPECT_FALSE(m->sampleCaption(stray).has_value());
    EXPECT_FALSE(m->about(stray).has_value());
    EXPECT_EQ(m->about(*m->card("otter")), "Small sips through the day");
}

// A replaced member is named from its loaded pack, else from its catalog entry, else by its raw id
// ("gone"). "hosts now" is added when that member is the set host or the fallback host; in the
// "member nowhere" case the test treats gone as the fallback. The sleep note shows bedtime 11:00
// PM from the world's settings.
TEST(BrowseDetailText, ActionTitlesAndNotes) {
    struct Case {
        const char* name;
        Crew crew;
        const char* card;
        const char* title;
        std::optional<std::string> note;
    };
    const Crew none;
    for (const Case& c : {
             Case{"in the crew", crewOf({{"water", "otter"}}), "otter", "In your crew", std::nullopt},
             Case{"empty area", none, "otter", "Add to crew", "Adds Water reminders to your day."},
             Case{"sleep", none, "owl", "Add to crew",
                  "Adds Sleep reminders to your day. Bedtime 11:00 PM. Change it in Settings."},
             Case{"meals", none, "mole", "Add to crew",
                  "Adds Meals reminders to your day. Meal times can be changed in Settings."},
             Case{"replaces a member", crewOf({{"water", "ant"}, {"eyes", "lynx"}}, "lynx"), "otter",
                  "Use for Water", "Ant leaves your crew but stays on this computer. Switch back any time."},
             Case{"replaces the host", crewOf({{"water", "ant"}, {"eyes", "lynx"}}, "ant"), "otter",
                  "Use for Water",
                  "Ant leaves your crew but stays on this computer. Switch back any time. Otter hosts now."},
             Case{"replaces the fallback host", crewOf({{"water", "ant"}, {"eyes", "lynx"}}), "otter",
                  "Use for Water",
                  "Ant leaves your crew but stays on this computer. Switch back any time. Otter hosts now."},
             Case{"member only in the catalog", crewOf({{"eyes", "fox"}}), "lynx", "Use for Eyes",
                  "Fox leaves your crew but stays on this computer. Switch back any time. Lynx hosts now."},
             Case{"member nowhere", crewOf({{"meals", "gone"}, {"water", "ant"}}), "mole", "Use for Meals",
                  "gone leaves your crew but stays on this computer. Switch back any time. Mole hosts now."},
             Case{"not downloaded", none, "fox", "Add to crew", "Adds Eyes reminders to your day."},
         }) {
        BrowseWorld w({browsePack("otter", "Otter", "water"), browsePack("ant", "Ant", "water"),
                       browsePack("owl", "Owl", "sleep"), browsePack("mole", "Mole", "meals"),
                       browsePack("lynx", "Lynx", "eyes")},
                      c.crew);
        w.catalog->entriesValue = std::vector{entry("fox", "Fox", "eyes")};
        auto m = w.make();
        const auto card = *m->card(c.card);
        EXPECT_EQ(m->addTitle(card), c.title) << c.name;
        EXPECT_EQ(m->addNote(card), c.note) << c.name;
        // The primary button repeats addTitle. It is done only for crew members and pressable only
        // when not done.
        const auto primary = m->detailPrimary(card);
        EXPECT_EQ(primary.title, c.title) << c.name;
        EXPECT_EQ(primary.done(), card.status == BrowseCard::Status::inCrew) << c.name;
        EXPECT_EQ(primary.pressable(), !primary.done()) << c.name;
    }
}

// A greeting on stage leaves the title alone. Only a reminder changes it.
TEST(BrowseDetailText, TryTitleFollowsTheStage) {
    BrowseWorld w({browsePack("otter", "Otter", "water")});
    auto clock = std::make_shared<ManualClock>();
    auto stage = std::make_shared<StageModel>(clock);
    auto m = w.make(std::nullopt, stage);
    EXPECT_EQ(m->tryTitle(), "Try in notch");
    stage->show(Visit{"otter", "water_sip", Line{"Hello", Expression::happy}, VisitKind::greeting},
                *w.session->pack("otter"));
    clock->advance(1);
    EXPECT_EQ(m->tryTitle(), "Try in notch"); // only a reminder blocks trying
    stage->show(Visit{"otter", "water_sip", Line{"Drink", Expression::happy}, VisitKind::reminder},
                *w.session->pack("otter"));
    clock->advance(0.5);
    EXPECT_EQ(m->tryTitle(), "Try after this reminder");
}

TEST(BrowseDetailText, LinkAndFaceLabels) {
    BrowseCard card;
    card.name = "Otter";
    EXPECT_EQ(BrowseModel::makeHostHelp(card), "Otter peeks when you hover over the notch");
    EXPECT_EQ(BrowseModel::makeHostLabel(card), "Make Otter the host");
    EXPECT_EQ(BrowseModel::faceLabel(Expression::angry), "Angry face");
    EXPECT_EQ(BrowseModel::faceLabel(Expression::happy), "Happy face");
    // 23.99 hours is 23:59.4, and the minutes are truncated to 59. The two ends fall in different
    // halves of the day, so each gets its own suffix.
    EXPECT_EQ(BrowseModel::window(0.5, 23.99), "12:30 AM to 11:59 PM");
}

} // namespace
} // namespace wrenlings
