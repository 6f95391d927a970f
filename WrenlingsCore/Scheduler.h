#pragma once

#include "WrenlingsCore/Catalog.h"
#include "WrenlingsCore/Crew.h"
#include "WrenlingsCore/Pack.h"
#include "WrenlingsCore/QuietReason.h"
#include "WrenlingsCore/SchedulerEvent.h"
#include "WrenlingsCore/SchedulerState.h"
#include "WrenlingsCore/SeededGenerator.h"
#include "WrenlingsCore/Settings.h"
#include "WrenlingsCore/Snapshot.h"
#include "WrenlingsCore/Visit.h"

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace wrenlings {

class Calendar;

// Decides, once per tick, whether a character shows something now, which one, which moment and which
// line. Holds only the catalog and the loaded packs; everything it remembers lives in the state the
// caller passes in.
class Scheduler {
  public:
    static constexpr double gap = 1200.0;
    static constexpr double snoozeDelay = 1200.0;
    static constexpr double lineRepeatWindow = 259200.0;
    static constexpr double afterAnyVisit = 300.0;
    static constexpr double pendingReturnLimit = 120.0;
    static constexpr double focusEndedGrace = 300.0;
    static constexpr double birthdayEarliestHour = 5.0;
    static const std::set<std::string, std::less<>>& urgentMoments();

    // One possible visit of a tick, with its ordering fields.
    struct Candidate {
        enum class Source { greeting = 0, welcomeBack = 1, theme = 2, reoffer = 3 };
        static std::optional<Source> sourceFromRawValue(int raw);

        std::string packID;
        std::string momentID;
        std::optional<std::string> theme;
        Rule rule;
        VisitKind kind = VisitKind::reminder;
        Source source = Source::theme;
        int priority = 9;
        double minutesToWindowEnd = 0;
        std::int64_t firedToday = 0;

        friend bool operator==(const Candidate&, const Candidate&) = default;
    };

    Scheduler(Catalog catalog, std::map<std::string, Pack> packs);

    const Catalog& catalog() const { return catalog_; }
    const std::map<std::string, Pack>& packs() const { return packs_; }

    // One tick: bookkeeping, replies to the events, and otherwise at most one scheduled visit.
    // Never fails; the only clock read is the snapshot's.
    std::optional<Visit> tick(const Snapshot& snapshot, const std::vector<SchedulerEvent>& events,
                              SchedulerState& state, const Crew& crew, const Settings& settings,
                              const Calendar& calendar, RandomSource rng) const;

    // Why the crew stays quiet now, or absent when it may speak.
    static std::optional<QuietReason> quietReason(const Snapshot& snapshot, const SchedulerState& state,
                                                  const Settings& settings);

    static double minutesToWindowEnd(const Rule& rule, const Snapshot& snapshot, double bedtime);
    static int priority(std::string_view momentID, const Rule& rule);
    static bool isRepeating(const Rule& rule);
    static std::vector<Candidate> inPriorityOrder(std::vector<Candidate> candidates);

    // Whether a moment with this effective rule already fired in its once-period, the period of a
    // "day" window that crosses midnight being the time since the window last opened.
    // The instant of a fractional hour, rounded to the whole minute (halves away from zero), on the
    // calendar day of `day`; a skipped time gives the next that exists, a repeated one the first.
    // Absent when the calendar cannot form it.
    static std::optional<Date> timeOfDay(Date day, double hour, const Calendar& calendar);

    static bool firedInPeriod(std::string_view momentID, const Rule& effective, std::string_view once,
                              const Snapshot& snapshot, const SchedulerState& state, double bedtime,
                              const Calendar& calendar);

  private:
    friend struct SchedulerTestAccess;

    using Reply = std::pair<std::string, std::string>; // pack id, moment id

    void updateLedgers(const Snapshot& snapshot, SchedulerState& state, const Calendar& calendar) const;
    std::optional<Reply> handle(const SchedulerEvent& event, const Snapshot& snapshot, SchedulerState& state,
                                const Crew& crew, const Settings& settings) const;
    std::optional<Line> pickLine(std::string_view packID, std::string_view momentID, Date now,
                                 SchedulerState& state, RandomSource& rng) const;
    std::vector<Candidate> gatherCandidates(const Snapshot& snapshot, std::optional<double> minutesAway,
                                            const SchedulerState& state, const Crew& crew,
                                            const Settings& settings, const Calendar& calendar) const;
    std::optional<std::string> greeter(const Crew& crew) const;
    static bool isBirthday(Date date, const Settings& settings, const Calendar& calendar);
    bool allowedByBudget(const Candidate& candidate, const Snapshot& snapshot, const SchedulerState& state,
                         const Settings& settings) const;
    void recordVisit(const Candidate& candidate, const Snapshot& snapshot, SchedulerState& state,
                     const Calendar& calendar) const;
    bool chargerRuleHolds(const Snapshot& snapshot, const SchedulerState& state, const Crew& crew,
                          const Settings& settings) const;
    void snoozeRule(const std::string& packID, const std::string& momentID, Date now,
                    SchedulerState& state) const;

    Catalog catalog_;
    std::map<std::string, Pack> packs_;
};

} // namespace wrenlings
