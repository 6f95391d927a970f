/*
 * Tests EdsCalendarStore in two layers. The first is eventsFromICalendar, a pure mapping from
 * iCalendar text and a time window to CalendarEvent values, checked against the morning.ics
 * fixture and fed to CalendarProbe::nextMeeting. The second is the store object itself, run with
 * no session bus or with an unusable module so that it must answer as unauthorized with no events.
 * The fixtures save and restore environment variables around each test, and a WaitingExecutor
 * stands in for the main thread, so the request callback runs only when the test pumps it with
 * runOne.
 */
#include "system/EdsCalendarStore.h"
#include "system/CalendarAccess.h"

#include "LogLines.h"
#include "support/TempDir.h"
#include "support/WaitingExecutor.h"

#include <gtest/gtest.h>

#include <chrono>

#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <mutex>
#include <sstream>

using namespace wrenlings;
using wrenlings::testing::LogLines;
using wrenlings::testing::TempDir;
using wrenlings::testing::WaitingExecutor;

namespace {

// 2025-03-04 09:00:00 UTC.
const Date nine = Date::fromUnix(1741078800.0);

// Reads a fixture file whole. A missing file gives an empty string.
std::string fixture(const char* name) {
    std::ifstream in(std::filesystem::path(WRENLINGS_FIXTURES_DIR) / "system" / "calendar" / name);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Linear search by calendarItemIdentifier that returns null when absent, which is why callers
// ASSERT_NE before dereferencing.
const CalendarEvent* find(const std::vector<CalendarEvent>& events, std::string_view uid) {
    for (const auto& event : events) {
        if (event.calendarItemIdentifier == uid) {
            return &event;
        }
    }
    return nullptr;
}

TEST(EdsEventMapping, ReadsTheFieldsTheFilterNeeds) {
    const auto events = EdsCalendarStore::eventsFromICalendar(fixture("morning.ics"), nine, nine.adding(900),
                                                              {"me@example.org"});

    const auto* declined = find(events, "declined-by-me@example.org");
    ASSERT_NE(declined, nullptr);
    ASSERT_EQ(declined->attendees.size(), 2u);
    EXPECT_FALSE(declined->attendees[0].isCurrentUser);
    EXPECT_TRUE(declined->attendees[1].isCurrentUser) << "addresses compare without case and mailto:";
    EXPECT_TRUE(declined->attendees[1].declined);

    const auto* cancelled = find(events, "cancelled@example.org");
    ASSERT_NE(cancelled, nullptr);
    EXPECT_TRUE(cancelled->cancelled);

    const auto* holiday = find(events, "holiday@example.org");
    ASSERT_NE(holiday, nullptr);
    EXPECT_TRUE(holiday->allDay);

    const auto* oneOff = find(events, "one-off@example.org");
    ASSERT_NE(oneOff, nullptr);
    // A non-recurring event keeps its UID as eventIdentifier; it starts 300 s, five minutes, after
    // nine.
    EXPECT_EQ(oneOff->eventIdentifier, std::optional<std::string>{"one-off@example.org"});
    EXPECT_EQ(oneOff->start, nine.adding(300));
    EXPECT_FALSE(oneOff->hasRecurrence || oneOff->detached || oneOff->allDay || oneOff->cancelled);

    const auto* standup = find(events, "standup@example.org");
    ASSERT_NE(standup, nullptr);
    EXPECT_TRUE(standup->hasRecurrence);
    // For a recurring event, both start and occurrenceDate take the time of the occurrence inside
    // the window, 600 s after nine.
    EXPECT_EQ(standup->start, nine.adding(600)) << "only today's occurrence falls in the window";
    EXPECT_EQ(standup->occurrenceDate, std::optional<Date>{nine.adding(600)});

    const auto* moved = find(events, "weekly@example.org");
    ASSERT_NE(moved, nullptr);
    // A detached instance reports as occurrenceDate the time of the occurrence it replaces, 08:00,
    // one hour before nine.
    EXPECT_TRUE(moved->detached);
    EXPECT_EQ(moved->occurrenceDate, std::optional<Date>{nine.adding(-3600)});
}

TEST(EdsEventMapping, NextMeetingThroughTheMorning) {
    struct Case {
        double minutesAfterNine;
        std::optional<Meeting> expected;
    };
    const auto text = fixture("morning.ics");
    // Each row slides the 15-minute window forward. At 0 minutes the one-off event 300 s away
    // gives 5, and at 9 minutes the 09:10 standup gives 1. The declined-by-me, cancelled and
    // all-day events never come up, and a recurring or detached event is named by its UID plus the
    // occurrence time.
    for (const auto& c : std::vector<Case>{
             {0, Meeting{"one-off@example.org", 5}},
             {6, Meeting{"declined-by-bob@example.org", 2}},
             {9, Meeting{"standup@example.org/2025-03-04T09:10:00Z", 1}},
             {11, Meeting{"weekly@example.org/2025-03-04T08:00:00Z", 1}},
             {12.5, std::nullopt},
         }) {
        const Date now = nine.adding(c.minutesAfterNine * 60);
        const auto events =
            EdsCalendarStore::eventsFromICalendar(text, now, now.adding(900), {"me@example.org"});
        EXPECT_EQ(CalendarProbe::nextMeeting(events, now), c.expected) << c.minutesAfterNine;
    }
}

TEST(EdsEventMapping, DatesOutOfRangeGiveNoEvents) {
    const auto text = fixture("morning.ics");
    // Window bounds far outside any calendar date, or NaN, on either end must give an empty list.
    for (const Date odd : {Date{1e300}, Date{-1e300}, Date{std::numeric_limits<double>::quiet_NaN()}}) {
        EXPECT_TRUE(EdsCalendarStore::eventsFromICalendar(text, odd, nine, {}).empty());
        EXPECT_TRUE(EdsCalendarStore::eventsFromICalendar(text, nine, odd, {}).empty());
    }
}

TEST(EdsEventMapping, BrokenTextGivesNoEvents) {
    EXPECT_TRUE(EdsCalendarStore::eventsFromICalendar("", nine, nine.adding(900), {}).empty());
    // A calendar cut off before its END lines also gives nothing rather than a partial event.
    EXPECT_TRUE(
        EdsCalendarStore::eventsFromICalendar("BEGIN:VCALENDAR\nBEGIN:VEVENT\n", nine, nine.adding(900), {})
            .empty());
}

class EdsWithoutService : public ::testing::Test {
  protected:
    // Each value is saved before unsetting so that TearDown puts back exactly what was there; a
    // variable that was unset stays unset.
    void SetUp() override {
        // No session bus to reach the service on, as on a machine without a desktop session.
        for (const char* name : {"DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR"}) {
            if (const char* value = std::getenv(name)) {
                saved.emplace_back(name, value);
            }
            unsetenv(name);
        }
    }
    void TearDown() override {
        for (const auto& [name, value] : saved) {
            setenv(name.c_str(), value.c_str(), 1);
        }
    }
    std::vector<std::pair<std::string, std::string>> saved;
    TempDir dir;
};

TEST_F(EdsWithoutService, ConsentAloneIsNotAccess) {
    auto defaults = std::make_shared<UserDefaults>(dir / "defaults.json");
    auto main = std::make_shared<WaitingExecutor>();
    LogLines lines;
    // lines.function() collects the store's log lines so the test can count them at the end.
    EdsCalendarStore store({defaults, main, lines.function(), 2.0});
    EXPECT_FALSE(store.authorized());
    EXPECT_TRUE(store.events(nine, nine.adding(900)).empty());

    std::optional<bool> granted;
    store.request([&](bool value) { granted = value; });
    // request hands its answer to the main executor; runOne runs that one queued task, so granted
    // is set before the checks.
    main->runOne();
    EXPECT_EQ(granted, false);
    EXPECT_EQ(defaults->boolValue(EdsCalendarStore::consentKey), true) << "the user's answer is kept";
    EXPECT_FALSE(store.authorized());
    EXPECT_TRUE(store.events(nine, nine.adding(900)).empty());
    // One log line for the whole sequence, although authorized and events were called several
    // times.
    EXPECT_EQ(lines.taken().size(), 1u);
}

TEST_F(EdsWithoutService, CalendarAccessDegradesToNoMeeting) {
    auto defaults = std::make_shared<UserDefaults>(dir / "defaults.json");
    defaults->set(EdsCalendarStore::consentKey, true);
    // With consent already stored, CalendarAccess must still report no access and no next meeting,
    // because the store behind it cannot reach a service.
    CalendarAccess access(std::make_shared<EdsCalendarStore>(
        EdsCalendarStore::Options{defaults, std::make_shared<WaitingExecutor>(), {}, 2.0}));
    EXPECT_FALSE(access.authorized());
    EXPECT_EQ(access.nextMeeting(nine), std::nullopt);
}

// A store whose module cannot be used answers as if there were no calendar service, and says why once.
class EdsWithoutModule : public EdsWithoutService {
  protected:
    void SetUp() override {
        // The base SetUp runs first, so the saved values are captured before this address is set.
        EdsWithoutService::SetUp();
        // A bus to reach the service on, so that only the module stands in the way.
        setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (dir / "bus").string()).c_str(), 1);
    }
    void TearDown() override {
        // Unset before the base restores the saved variables, so a saved address replaces this
        // one.
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
        EdsWithoutService::TearDown();
    }
};

TEST_F(EdsWithoutModule, TheStoreIsNeverAuthorizedAndSaysSoOnce) {
    // A text file with the module's file name, handed to the store as its module path in one case.
    const auto notALibrary = dir.write("libwrenlings-eds.so", "not a library\n");
    struct Case {
        const char* name;
        std::filesystem::path module;
    };
    for (const auto& c :
         {Case{"missing", dir / "lib" / "wrenlings" / "libwrenlings-eds.so"},
          Case{"not a library", notALibrary}, Case{"another version", WRENLINGS_OTHER_VERSION_MODULE}}) {
        // A fresh home and defaults for each case, so that consent and log lines from one case
        // cannot carry into the next.
        TempDir home;
        auto defaults = std::make_shared<UserDefaults>(home / "defaults.json");
        defaults->set(EdsCalendarStore::consentKey, true);
        auto main = std::make_shared<WaitingExecutor>();
        LogLines lines;
        EdsCalendarStore store({defaults, main, lines.function(), 2.0, c.module});
        EXPECT_FALSE(store.authorized()) << c.name;
        // Asked twice so that a repeat check is seen to add no log line; the single-line
        // expectation below depends on it.
        EXPECT_FALSE(store.authorized()) << c.name;
        EXPECT_TRUE(store.events(nine, nine.adding(900)).empty()) << c.name;

        std::optional<bool> granted;
        store.request([&](bool value) { granted = value; });
        main->runOne();
        EXPECT_EQ(granted, false) << c.name;
        EXPECT_EQ(defaults->boolValue(EdsCalendarStore::consentKey), true) << c.name;
        EXPECT_FALSE(store.authorized()) << c.name;

        const auto taken = lines.taken();
        ASSERT_EQ(taken.size(), 1u) << c.name;
        // The one line must name the calendar module, which tells this failure apart from an
        // unreachable service.
        EXPECT_NE(taken[0].find("calendar module"), std::string::npos) << taken[0];
    }
}

} // namespace
