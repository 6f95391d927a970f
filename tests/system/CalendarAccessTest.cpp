/*
 * Checks CalendarAccess::nextMeeting against a FixedStore with a scripted event list. It must
 * query exactly now to fifteen minutes later and skip running, all-day, cancelled, user-declined
 * and non-finite-start events. It then returns the earliest remaining event with its minutes until
 * start and its occurrence key. Further tests pin down CalendarProbe::occurrenceKey formatting and
 * how authorization gates any query.
 */
#include "system/CalendarAccess.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace wrenlings;

namespace {

// 2025-03-04 09:00:00 UTC.
const Date now = Date::fromUnix(1741078800.0);

CalendarEvent event(std::string id, double startOffsetSeconds) {
    CalendarEvent e;
    e.eventIdentifier = std::move(id);
    // The item identifier is derived from the event identifier so the fallback case can expect
    // "item-a".
    e.calendarItemIdentifier = "item-" + *e.eventIdentifier;
    e.start = now.adding(startOffsetSeconds);
    return e;
}

// A calendar service with a fixed answer; it records the window it was asked about.
class FixedStore final : public CalendarStore {
  public:
    bool authorized() override { return access; }
    void request(std::function<void(bool)> done) override { done(grant); }
    // askedFrom stays empty until events() is called, which lets tests prove no query was made.
    std::vector<CalendarEvent> events(Date from, Date to) override {
        askedFrom = from;
        askedTo = to;
        return answer;
    }
    bool access = true;
    bool grant = true;
    std::vector<CalendarEvent> answer;
    std::optional<Date> askedFrom;
    std::optional<Date> askedTo;
};

struct MeetingCase {
    const char* name;
    std::vector<CalendarEvent> events;
    std::optional<Meeting> expected;
};

class NextMeeting : public ::testing::TestWithParam<MeetingCase> {};

TEST_P(NextMeeting, FiltersAndPicksTheEarliest) {
    const auto store = std::make_shared<FixedStore>();
    store->answer = GetParam().events;
    CalendarAccess access(store);
    // Minutes are seconds divided by 60: 900 s gives 15, 450 s gives 7.5, and 901 s falls outside
    // the window.
    EXPECT_EQ(access.nextMeeting(now), GetParam().expected);
    ASSERT_TRUE(store->askedFrom && store->askedTo);
    EXPECT_EQ(*store->askedFrom, now);
    // The window's end is inclusive and exactly 900 seconds after now.
    EXPECT_EQ(*store->askedTo, now.adding(900));
}

// Takes the event by value and returns the changed copy, so a case can adjust one field inline.
CalendarEvent with(CalendarEvent e, auto change) {
    change(e);
    return e;
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Cases, NextMeeting, ::testing::Values(
    MeetingCase{"None", {}, std::nullopt},
    MeetingCase{"StartsNow", {event("a", 0)}, Meeting{"a", 0}},
    MeetingCase{"StartsAtWindowEnd", {event("a", 900)}, Meeting{"a", 15}},
    MeetingCase{"OneSecondPastWindow", {event("a", 901)}, std::nullopt},
    MeetingCase{"SevenAndAHalf", {event("a", 450)}, Meeting{"a", 7.5}},
    MeetingCase{"RunningMeetingSkipped", {event("running", -60), event("next", 600)}, Meeting{"next", 10}},
    MeetingCase{"AllDaySkipped", {with(event("a", 60), [](auto& e) { e.allDay = true; })}, std::nullopt},
    MeetingCase{"CancelledSkipped", {with(event("a", 60), [](auto& e) { e.cancelled = true; }), event("b", 120)},
                Meeting{"b", 2}},
    MeetingCase{"DeclinedByUserSkipped",
                {with(event("a", 60), [](auto& e) { e.attendees = {{false, false}, {true, true}}; })}, std::nullopt},
    MeetingCase{"DeclinedByOtherCounts",
                {with(event("a", 60), [](auto& e) { e.attendees = {{false, true}, {true, false}}; })}, Meeting{"a", 1}},
    MeetingCase{"EarliestWins", {event("late", 600), event("early", 300)}, Meeting{"early", 5}},
    MeetingCase{"TieFirstInAnswerWins", {event("first", 300), event("second", 300)}, Meeting{"first", 5}},
    MeetingCase{"NoEventIdentifierUsesItem",
                {with(event("a", 60), [](auto& e) { e.eventIdentifier.reset(); })}, Meeting{"item-a", 1}},
    MeetingCase{"RecurringOccurrenceKey",
                {with(event("standup", 120), [](auto& e) { e.hasRecurrence = true; })},
                Meeting{"standup/2025-03-04T09:02:00Z", 2}},
    MeetingCase{"DetachedUsesOccurrenceDate",
                {with(event("standup", 120), [](auto& e) {
                    e.detached = true;
                    // The occurrence date is 08:00:00.75, one hour before now. The expected key
                    // reads 08:00:00Z, so fractional seconds are dropped and the start time is not
                    // used.
                    e.occurrenceDate = Date::fromUnix(1741078800.0 - 3600 + 0.75);
                })},
                Meeting{"standup/2025-03-04T08:00:00Z", 2}},
    MeetingCase{"NonFiniteStartSkipped",
                {with(event("nan", 0), [](auto& e) { e.start = Date{std::numeric_limits<double>::quiet_NaN()}; })},
                std::nullopt}
), [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST(CalendarProbe, OccurrenceKeys) {
    EXPECT_EQ(CalendarProbe::occurrenceKey("id", now, false), "id");
    EXPECT_EQ(CalendarProbe::occurrenceKey("id", now, true), "id/2025-03-04T09:00:00Z");
    EXPECT_NE(CalendarProbe::occurrenceKey("id", now, true),
              CalendarProbe::occurrenceKey("id", now.adding(86400), true));
    EXPECT_EQ(CalendarProbe::occurrenceKey("id", Date::fromUnix(0), true), "id/1970-01-01T00:00:00Z");
    // -1.5 s maps to 23:59:58, not 23:59:59, so seconds are floored toward negative infinity.
    EXPECT_EQ(CalendarProbe::occurrenceKey("id", Date::fromUnix(-1.5), true), "id/1969-12-31T23:59:58Z");
    // Out of the format's range: still a key, never a crash.
    EXPECT_EQ(CalendarProbe::occurrenceKey("id", Date::fromUnix(1e17), true), "id/100000000000000000");
    EXPECT_FALSE(CalendarProbe::occurrenceKey("id", Date{1e300}, true).empty());
    EXPECT_FALSE(
        CalendarProbe::occurrenceKey("id", Date{std::numeric_limits<double>::infinity()}, true).empty());
}

TEST(CalendarAccess, WithoutAccessThereIsNoMeetingAndNoQuery) {
    const auto store = std::make_shared<FixedStore>();
    store->access = false;
    store->answer = {event("a", 60)};
    CalendarAccess access(store);
    EXPECT_FALSE(access.authorized());
    // Without access, nextMeeting returns nothing before asking the store for events.
    EXPECT_EQ(access.nextMeeting(now), std::nullopt);
    EXPECT_FALSE(store->askedFrom.has_value());
    // A change of permission counts at the next call.
    store->access = true;
    // authorized() reads the store afresh at each call rather than caching the first answer.
    EXPECT_TRUE(access.authorized());
    EXPECT_EQ(access.nextMeeting(now), (Meeting{"a", 1}));
}

TEST(CalendarAccess, NullStoreNeverAuthorizes) {
    CalendarAccess access;
    EXPECT_FALSE(access.authorized());
    std::optional<bool> answer;
    // With no store, the callback still runs before request returns, with false.
    access.request([&](bool granted) { answer = granted; });
    EXPECT_EQ(answer, false);
    EXPECT_EQ(access.nextMeeting(now), std::nullopt);
}

} // namespace
