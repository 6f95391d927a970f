#include "WrenlingsUI/models/shell/MenuActions.h"

#include "tests/models/SessionFixtures.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace wrenlings {
namespace {

using fixtures::crewOf;
using fixtures::utc;
using fixtures::zone;

struct ApplyCase {
    const char* name;
    MenuAction action;
    Crew crew;
    Crew expectedCrew;
    MenuEffect expectedEffect;
};

TEST(MenuActions, CrewAndCommandTable) {
    const Crew two = crewOf({{"water", "melo"}, {"eyes", "roru"}});
    const Crew twoHostRoru = crewOf({{"water", "melo"}, {"eyes", "roru"}}, "roru");
    const Crew one = crewOf({{"water", "melo"}});
    const std::vector<ApplyCase> cases = {
        {"startFocus leaves everything", MenuAction::startFocus(25), two, two,
         MenuEffect::schedulerEvents({SchedulerEvent::focusStarted(25)})},
        {"setMember replaces", MenuAction::setMember("water", "drip"), two,
         crewOf({{"water", "drip"}, {"eyes", "roru"}}), MenuEffect::crewChanged()},
        {"setMember with the current member", MenuAction::setMember("water", "melo"), two, two,
         MenuEffect::crewChanged()},
        {"setMember for a new theme appends it", MenuAction::setMember("sleep", "boo"), two,
         crewOf({{"water", "melo"}, {"eyes", "roru"}, {"sleep", "boo"}}), MenuEffect::crewChanged()},
        {"makeHost of a member", MenuAction::makeHost("roru"), two, twoHostRoru, MenuEffect::crewChanged()},
        {"makeHost of a stranger", MenuAction::makeHost("boo"), twoHostRoru, twoHostRoru, MenuEffect::none()},
        {"addMember to a taken theme", MenuAction::addMember("water", "drip"), two, two, MenuEffect::none()},
        {"addMember on an empty crew", MenuAction::addMember("water", "melo"), Crew{}, one,
         MenuEffect::crewChanged()},
        {"removeTheme of the only theme", MenuAction::removeTheme("water"), one, one, MenuEffect::none()},
        {"removeTheme without a member", MenuAction::removeTheme("sleep"), two, two, MenuEffect::none()},
        {"removeTheme of the host's theme clears the host", MenuAction::removeTheme("eyes"), twoHostRoru, one,
         MenuEffect::crewChanged()},
        {"removeTheme keeps another host", MenuAction::removeTheme("water"), twoHostRoru,
         crewOf({{"eyes", "roru"}}, "roru"), MenuEffect::crewChanged()},
        {"openBrowse without an id", MenuAction::openBrowse(), two, two, MenuEffect::openBrowse()},
        {"openBrowse with an id", MenuAction::openBrowse("moss"), two, two, MenuEffect::openBrowse("moss")},
        {"openBrowseArea", MenuAction::openBrowseArea("eyes"), two, two, MenuEffect::openBrowseArea("eyes")},
        {"sayHi pokes the host", MenuAction::sayHi(), twoHostRoru, twoHostRoru,
         MenuEffect::schedulerEvents({SchedulerEvent::poke("roru")})},
        {"sayHi without a host pokes the first theme's member", MenuAction::sayHi(), two, two,
         MenuEffect::schedulerEvents({SchedulerEvent::poke("melo")})},
        {"sayHi on an empty crew", MenuAction::sayHi(), Crew{}, Crew{}, MenuEffect::none()},
        {"endFocus", MenuAction::endFocus(), two, two,
         MenuEffect::schedulerEvents({SchedulerEvent::focusEnded()})},
        {"openSettings", MenuAction::openSettings(), two, two, MenuEffect::openSettings()},
        {"finishSetup", MenuAction::finishSetup(), two, two, MenuEffect::showSetup()},
        {"checkForUpdates", MenuAction::checkForUpdates(), two, two, MenuEffect::checkForUpdates()},
        {"installUpdate", MenuAction::installUpdate(), two, two, MenuEffect::installUpdate()},
        {"quit", MenuAction::quit(), two, two, MenuEffect::quit()},
    };
    const auto calendar = Calendar::utc();
    for (const auto& c : cases) {
        Crew crew = c.crew;
        SchedulerState state;
        const auto effect = MenuActions::apply(c.action, crew, state, utc(2024, 5, 1, 10), calendar);
        EXPECT_EQ(effect, c.expectedEffect) << c.name;
        EXPECT_EQ(crew, c.expectedCrew) << c.name;
        EXPECT_EQ(state, SchedulerState{}) << c.name;
    }
}

TEST(MenuActions, PauseAndResumeSetOnlyThePauseDeadline) {
    const auto calendar = Calendar::utc();
    const Crew crew = crewOf({{"water", "melo"}});
    Crew c = crew;
    SchedulerState state;
    state.focusUntil = utc(2024, 5, 1, 10, 25);

    EXPECT_EQ(MenuActions::apply(MenuAction::pause(60), c, state, utc(2024, 5, 1, 10), calendar),
              MenuEffect::stateChanged());
    EXPECT_EQ(state.pausedUntil, utc(2024, 5, 1, 11));
    // A second pause replaces the deadline rather than adding to it.
    EXPECT_EQ(MenuActions::apply(MenuAction::pause(60), c, state, utc(2024, 5, 1, 10, 30), calendar),
              MenuEffect::stateChanged());
    EXPECT_EQ(state.pausedUntil, utc(2024, 5, 1, 11, 30));

    EXPECT_EQ(MenuActions::apply(MenuAction::resume(), c, state, utc(2024, 5, 1, 10, 40), calendar),
              MenuEffect::stateChanged());
    EXPECT_FALSE(state.pausedUntil);
    EXPECT_EQ(state.focusUntil, utc(2024, 5, 1, 10, 25)) << "resume leaves a focus session alone";
    // Nothing paused: still a state change, still nothing paused.
    EXPECT_EQ(MenuActions::apply(MenuAction::resume(), c, state, utc(2024, 5, 1, 10, 41), calendar),
              MenuEffect::stateChanged());
    EXPECT_FALSE(state.pausedUntil);

    EXPECT_EQ(
        MenuActions::apply(MenuAction::pauseUntilMorning(), c, state, utc(2024, 5, 1, 23, 30), calendar),
        MenuEffect::stateChanged());
    EXPECT_EQ(state.pausedUntil, utc(2024, 5, 2, 5));
    EXPECT_EQ(c, crew);
}

TEST(MenuActions, MorningIsTheNextFiveOClock) {
    struct Case {
        const char* zone;
        Date at;
        Date expected;
    } const cases[] = {
        {"UTC", utc(2024, 5, 1, 23, 30), utc(2024, 5, 2, 5)},
        {"UTC", utc(2024, 5, 1, 2), utc(2024, 5, 1, 5)},
        {"UTC", utc(2024, 5, 1, 4, 59, 59), utc(2024, 5, 1, 5)},
        {"UTC", utc(2024, 5, 1, 5), utc(2024, 5, 2, 5)},
        {"UTC", utc(2024, 5, 1, 5, 0, 1), utc(2024, 5, 2, 5)},
        // Berlin, the night the clocks go forward: 23:30 CET to 05:00 CEST is four and a half hours.
        {"Europe/Berlin", utc(2024, 3, 30, 22, 30), utc(2024, 3, 31, 3)},
        // ... and back: 23:30 CEST to 05:00 CET is six and a half hours.
        {"Europe/Berlin", utc(2024, 10, 26, 21, 30), utc(2024, 10, 27, 4)},
        // Exactly 05:00:00 local in Berlin (CEST) ends at 05:00 the next day.
        {"Europe/Berlin", utc(2024, 7, 1, 3), utc(2024, 7, 2, 3)},
        // Inside the repeated hour of the autumn change.
        {"Europe/Berlin", utc(2024, 10, 27, 1, 30), utc(2024, 10, 27, 4)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MenuActions::morning(c.at, zone(c.zone)), c.expected)
            << c.zone << " " << c.at.unixSeconds();
}

TEST(MenuActions, MorningFallsBackToTwelveHoursWhenTheCalendarCannotPlaceIt) {
    const Date far{1e17};
    EXPECT_EQ(MenuActions::morning(far, Calendar::utc()), far.adding(43'200));
    EXPECT_EQ(MenuActions::morningHour, 5);
}

} // namespace
} // namespace wrenlings
