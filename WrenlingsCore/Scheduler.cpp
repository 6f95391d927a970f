/*
 * Decides on each tick whether a crew member appears and with which line, and keeps the records
 * behind that choice. tick first updates the ledgers, then handles the tick's events; a reaction
 * with a line is shown at once. Otherwise the quiet rules may stop the tick. If not, candidates
 * are gathered from greetings, the crew's theme moments and a snoozed reminder, filtered by the
 * visit budget and sorted by priority, and the first candidate whose pack has a line is recorded
 * and returned. The Scheduler holds only the catalog and the packs; all changing state lives in
 * the SchedulerState the caller passes in.
 */
#include "WrenlingsCore/Scheduler.h"

#include "WrenlingsCore/ActivityLedger.h"
#include "WrenlingsCore/Calendar.h"
#include "WrenlingsCore/EffectiveRules.h"
#include "WrenlingsCore/RuleEvaluation.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace wrenlings {

namespace {

// How many minutes away are needed for welcome_back when the universal rule sets no idleMinutes.
constexpr double defaultWelcomeBackMinutes = 15.0;
constexpr double meetingKeyLifetime = 86400.0;

// Counters come from a hand-editable file: they stop at the top instead of overflowing.
void increment(std::int64_t& counter) {
    if (counter < std::numeric_limits<std::int64_t>::max()) {
        ++counter;
    }
}

bool letsThrough(const Rule& rule, const Snapshot& snapshot, double bedtime) {
    return evaluate(rule, snapshot, bedtime).contextHolds();
}

// Returns a remainder in [0, b) for positive b: floorMod(-1, 24) = 23.
std::int64_t floorMod(std::int64_t a, std::int64_t b) {
    const std::int64_t r = a % b;
    return r < 0 ? r + b : r;
}

// Keys lineHistory by pack and line text, so the same text in two packs is tracked apart, while
// equal texts within one pack share one entry.
std::string lineKey(std::string_view packID, std::string_view text) {
    std::string key;
    key.reserve(packID.size() + 1 + text.size());
    key.append(packID);
    key.push_back('|');
    key.append(text);
    return key;
}

std::optional<std::string> member(const Crew& crew, const std::string& theme) {
    const auto found = crew.members.find(theme);
    if (found == crew.members.end()) {
        return std::nullopt;
    }
    return found->second;
}

} // namespace

// These two moments skip the gap and the spacing after any visit, and they still pass during a
// focus session.
const std::set<std::string, std::less<>>& Scheduler::urgentMoments() {
    static const std::set<std::string, std::less<>> moments{"battery_critical", "meeting_soon"};
    return moments;
}

std::optional<Scheduler::Candidate::Source> Scheduler::Candidate::sourceFromRawValue(int raw) {
    if (raw < 0 || raw > 3) {
        return std::nullopt;
    }
    return static_cast<Source>(raw);
}

Scheduler::Scheduler(Catalog catalog, std::map<std::string, Pack> packs)
    : catalog_(std::move(catalog)), packs_(std::move(packs)) {}

// MARK: - Rule functions

bool Scheduler::isRepeating(const Rule& rule) {
    // A repeating rule can fire several times a day by activity or app time. Such moments count
    // against the daily cap and the repeat spacing.
    return rule.everyActiveMinutes || rule.continuousActiveMinutes || rule.distractingAppMinutes;
}

// Lower numbers come first. Named moments take 1 to 6, then repeating rules take 8, rules bound to
// hours, days or bedtime take 7, and all other rules take 9. A repeating rule with hours still
// gets 8, because the repeating test runs first.
int Scheduler::priority(std::string_view momentID, const Rule& rule) {
    if (momentID == "battery_critical") {
        return 1;
    }
    if (momentID == "meeting_soon") {
        return 2;
    }
    if (momentID == "battery_low") {
        return 3;
    }
    if (momentID == "birthday") {
        return 4;
    }
    if (momentID == "hello") {
        return 5;
    }
    if (momentID == "welcome_back") {
        return 6;
    }
    if (isRepeating(rule)) {
        return 8;
    }
    if (rule.hours || rule.days || rule.beforeBedtimeMinutes || rule.afterBedtimeMinutes) {
        return 7;
    }
    return 9;
}

// Returns the minutes until the nearest end of any of the rule's windows, wrapped into one day.
// Hours [9, 17] at 16.5 give 30; at 18 the end is -60 minutes away and wraps to 1380. A rule with
// no window gives infinity, so it sorts last among equal priorities.
double Scheduler::minutesToWindowEnd(const Rule& rule, const Snapshot& snapshot, double bedtime) {
    std::vector<double> ends;
    if (isWindow(rule.hours)) {
        ends.push_back((*rule.hours)[1]);
    }
    if (isWindow(rule.beforeBedtimeMinutes)) {
        ends.push_back(bedtime - (*rule.beforeBedtimeMinutes)[1] / 60.0);
    }
    if (isWindow(rule.afterBedtimeMinutes)) {
        ends.push_back(bedtime + (*rule.afterBedtimeMinutes)[1] / 60.0);
    }
    double best = std::numeric_limits<double>::infinity();
    for (const double end : ends) {
        double m = std::fmod((end - snapshot.hour) * 60.0, 1440.0);
        if (m < 0) {
            m += 1440.0;
        }
        best = std::min(best, m);
    }
    return best;
}

std::vector<Scheduler::Candidate> Scheduler::inPriorityOrder(std::vector<Candidate> candidates) {
    // Ties break first by fewer fires today, then by the sooner-closing window, then by moment id,
    // then by source; stable_sort keeps the input order for candidates equal in all of these.
    std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
        if (a.priority != b.priority) {
            return a.priority < b.priority;
        }
        if (a.firedToday != b.firedToday) {
            return a.firedToday < b.firedToday;
        }
        if (a.minutesToWindowEnd != b.minutesToWindowEnd) {
            return a.minutesToWindowEnd < b.minutesToWindowEnd;
        }
        if (a.momentID != b.momentID) {
            return a.momentID < b.momentID;
        }
        return static_cast<int>(a.source) < static_cast<int>(b.source);
    });
    return candidates;
}

std::optional<Date> Scheduler::timeOfDay(Date day, double hour, const Calendar& calendar) {
    // Minutes are rounded first, so 22.5 hours gives 1350, which is hour 22, minute 30. A
    // non-finite or enormous hour gives nothing rather than overflowing the conversion.
    const double rounded = std::round(hour * 60.0);
    if (!std::isfinite(rounded) || std::fabs(rounded) > 1.0e15) {
        return std::nullopt;
    }
    const auto m = static_cast<std::int64_t>(rounded);
    return calendar.settingTime(day, int(floorMod(m / 60, 24)), int(floorMod(m, 60)), 0);
}

bool Scheduler::firedInPeriod(std::string_view momentID, const Rule& effective, std::string_view once,
                              const Snapshot& snapshot, const SchedulerState& state, double bedtime,
                              const Calendar& calendar) {
    const Date now = snapshot.now;
    // For once = day, a window that crosses midnight, such as [22, 2], counts as one period
    // starting when it opens, not as a calendar day.
    if (once == "day") {
        const auto window = windowHours(effective, bedtime);
        if (window && window->first > window->second) {
            const auto last = state.fires.lastFired(momentID);
            if (!last) {
                return false;
            }
            // At hour 23 the end (2) lies before the hour, so the window opened today at 22; at
            // hour 1 it opened yesterday at 22. A fire counts only if it falls between that
            // opening and now.
            const Date anchor = window->second < snapshot.hour ? now : calendar.addingDays(now, -1);
            const auto opened = timeOfDay(anchor, window->first, calendar);
            if (!opened) {
                return false;
            }
            return *opened <= *last && *last <= now;
        }
    }
    // Every other period, and a day without such a window, is judged by the fire ledger with the
    // current discharge cycle.
    return state.fires.firedThisPeriod(momentID, once, now, state.dischargeCycle, calendar);
}

// MARK: - Quiet rules

std::optional<QuietReason> Scheduler::quietReason(const Snapshot& snapshot, const SchedulerState& state,
                                                  const Settings& settings) {
    const Date now = snapshot.now;
    // The reasons are tested in this order, and the first that applies is returned. A focus
    // session comes last, and it is the only reason that lets tick go on, showing just focus and
    // urgent moments.
    if (!settings.onboarded) {
        return QuietReason::notOnboarded();
    }
    if (state.pausedUntil && *state.pausedUntil > now) {
        return QuietReason::paused(*state.pausedUntil);
    }
    if (snapshot.quiet.micInUse || snapshot.quiet.cameraInUse) {
        return QuietReason::call();
    }
    if (snapshot.quiet.fullscreen) {
        return QuietReason::fullscreen();
    }
    if (snapshot.idleSeconds > awayIdleLimit) {
        return QuietReason::away();
    }
    if (state.focusUntil && *state.focusUntil > now) {
        return QuietReason::focusSession(*state.focusUntil);
    }
    return std::nullopt;
}

// MARK: - Bookkeeping

void Scheduler::updateLedgers(const Snapshot& snapshot, SchedulerState& state,
                              const Calendar& calendar) const {
    const Date now = snapshot.now;
    state.activity.record(now, snapshot.idleSeconds, calendar);

    // A charge cycle is counted on the change from unplugged to plugged in. When the earlier state
    // is unknown, nothing is counted.
    if (state.wasPluggedIn && !*state.wasPluggedIn && snapshot.pluggedIn) {
        increment(state.dischargeCycle);
    }
    state.wasPluggedIn = snapshot.pluggedIn;

    // A clock set back must not hold the spacing or the re-offer shut for longer than their own lengths.
    for (auto* date : {&state.lastVisitAt, &state.lastShownAt, &state.lastRepeatingAt}) {
        if (*date && **date > now) {
            *date = now;
        }
    }
    if (state.snooze && state.snooze->at > now) {
        state.snooze->at = now;
    }

    // Within the grace period a past focus end is kept, so a late FocusEnded or FocusRanOut event
    // still gets its focus_done reply.
    if (state.focusUntil && now.secondsSince(*state.focusUntil) > focusEndedGrace) {
        state.focusUntil.reset();
    }

    const std::string& today = state.activity.dayKey;
    // The daily counts restart when the activity ledger's day key changes, so they follow the
    // ledger's day boundary.
    if (state.visitsDayKey != today) {
        state.visitsDayKey = today;
        state.visitsToday = 0;
        state.repeatsToday.clear();
    }

    // A snooze from a day whose key sorts before today's key is dropped, so it is never re-offered
    // on a later day.
    if (state.snooze && ActivityLedger::dayKeyOf(state.snooze->at, calendar) < today) {
        state.snooze.reset();
    }

    // Expired entries are removed here, so pickLine and the meeting test see only recent uses.
    std::erase_if(state.lineHistory,
                  [&](const auto& entry) { return now.secondsSince(entry.second) > lineRepeatWindow; });
    std::erase_if(state.seenMeetingKeys,
                  [&](const auto& entry) { return now.secondsSince(entry.second) > meetingKeyLifetime; });
}

// MARK: - Replies to events

void Scheduler::snoozeRule(const std::string& packID, const std::string& momentID, Date now,
                           SchedulerState& state) const {
    // Snoozing or ignoring again a reminder that was already offered again ends it. A snooze of
    // any other reminder replaces the stored one, because only one is kept.
    if (state.snooze && state.snooze->packID == packID && state.snooze->momentID == momentID &&
        state.snooze->reoffered) {
        // The offer again was answered the same way: it is not offered a third time.
        state.snooze.reset();
        return;
    }
    state.snooze = SchedulerState::Snooze{packID, momentID, now, false};
}

// The charging reaction needs no quiet reason, a tech member in the crew, and a recent fire of
// every moment in withinMinutesOf. With {battery_low: 30}, battery_low must have fired at most
// 1800 seconds ago. An empty or missing list never holds.
bool Scheduler::chargerRuleHolds(const Snapshot& snapshot, const SchedulerState& state, const Crew& crew,
                                 const Settings& settings) const {
    if (quietReason(snapshot, state, settings)) {
        return false;
    }
    if (!member(crew, "tech")) {
        return false;
    }
    const auto charging = catalog_.moment("charging");
    if (!charging) {
        return false;
    }
    const auto& within = charging->def.rule.withinMinutesOf;
    if (!within || within->empty()) {
        return false;
    }
    for (const auto& [momentID, minutes] : *within) {
        const auto last = state.fires.lastFired(momentID);
        if (!last || !(snapshot.now.secondsSince(*last) <= minutes * 60.0)) {
            return false;
        }
    }
    return true;
}

std::optional<Scheduler::Reply> Scheduler::handle(const SchedulerEvent& event, const Snapshot& snapshot,
                                                  SchedulerState& state, const Crew& crew,
                                                  const Settings& settings) const {
    const Date now = snapshot.now;
    // Focus replies come from the crew's focus pack; without one, the event still changes state
    // but gets no reply.
    const auto focusReply = [&](const char* momentID) -> std::optional<Reply> {
        if (const auto pack = member(crew, "focus")) {
            return Reply{*pack, momentID};
        }
        return std::nullopt;
    };

    // tick reads the return itself and turns it into minutesAway for welcome_back.
    if (event.is<SchedulerEvent::ReturnedFromIdle>()) {
        return std::nullopt;
    }
    if (const auto* poke = event.as<SchedulerEvent::Poke>()) {
        return Reply{poke->packID, "poke"};
    }
    if (const auto* done = event.as<SchedulerEvent::ReminderDone>()) {
        if (state.snooze && state.snooze->packID == done->packID &&
            state.snooze->momentID == done->momentID) {
            state.snooze.reset();
        }
        return Reply{done->packID, "thanks"};
    }
    if (const auto* snoozed = event.as<SchedulerEvent::ReminderSnoozed>()) {
        snoozeRule(snoozed->packID, snoozed->momentID, now, state);
        return Reply{snoozed->packID, "snoozed"};
    }
    if (const auto* ignored = event.as<SchedulerEvent::ReminderIgnored>()) {
        snoozeRule(ignored->packID, ignored->momentID, now, state);
        return std::nullopt;
    }
    if (const auto* started = event.as<SchedulerEvent::FocusStarted>()) {
        // From now until this end, quietReason reports a focus session.
        state.focusUntil = now.adding(double(started->minutes) * 60.0);
        return focusReply("focus_start");
    }
    if (event.is<SchedulerEvent::ChargerConnected>()) {
        if (chargerRuleHolds(snapshot, state, crew, settings)) {
            return Reply{*member(crew, "tech"), "charging"};
        }
        return std::nullopt;
    }
    if (event.is<SchedulerEvent::FocusEnded>()) {
        if (!state.focusUntil) {
            return std::nullopt;
        }
        state.focusUntil.reset();
        return focusReply("focus_done");
    }
    if (event.is<SchedulerEvent::FocusRanOut>()) {
        if (!state.focusUntil) {
            return std::nullopt;
        }
        state.focusUntil.reset();
        // focusUntil is cleared first, so the ended session is not itself the quiet reason that
        // blocks the reply.
        if (quietReason(snapshot, state, settings)) {
            return std::nullopt;
        }
        return focusReply("focus_done");
    }
    return std::nullopt;
}

// MARK: - Line choice

std::optional<Line> Scheduler::pickLine(std::string_view packID, std::string_view momentID, Date now,
                                        SchedulerState& state, RandomSource& rng) const {
    // Nothing is returned when the pack is missing or the moment has no lines, and in that case
    // lineHistory is left untouched.
    const auto pack = packs_.find(std::string(packID));
    if (pack == packs_.end()) {
        return std::nullopt;
    }
    const auto lines = pack->second.lines.find(std::string(momentID));
    if (lines == pack->second.lines.end() || lines->second.empty()) {
        return std::nullopt;
    }
    const std::vector<Line>& all = lines->second;

    const auto lastUse = [&](const Line& line) -> std::optional<Date> {
        const auto entry = state.lineHistory.find(lineKey(packID, line.text));
        if (entry == state.lineHistory.end()) {
            return std::nullopt;
        }
        return entry->second;
    };

    std::vector<const Line*> fresh;
    for (const Line& line : all) {
        const auto used = lastUse(line);
        // A line is fresh if this pack never used it, or last used it more than lineRepeatWindow
        // seconds ago.
        if (!used || now.secondsSince(*used) > lineRepeatWindow) {
            fresh.push_back(&line);
        }
    }

    const Line* chosen = nullptr;
    if (!fresh.empty()) {
        chosen = fresh[rng.below(fresh.size())];
    } else {
        // All said lately: the one said longest ago, the earlier line on a tie.
        double earliest = std::numeric_limits<double>::infinity();
        for (const Line& line : all) {
            const auto used = lastUse(line);
            // The strict < keeps the first line among equal times.
            const double at = used ? used->sinceReference : -std::numeric_limits<double>::infinity();
            if (chosen == nullptr || at < earliest) {
                chosen = &line;
                earliest = at;
            }
        }
    }
    // Stamping the choice keeps it out of the fresh set for lineRepeatWindow seconds.
    state.lineHistory[lineKey(packID, chosen->text)] = now;
    return *chosen;
}

// MARK: - Candidates

std::optional<std::string> Scheduler::greeter(const Crew& crew) const {
    // The host is tried first, then each theme's member in crew order; the first one with a loaded
    // pack greets.
    std::vector<std::optional<std::string>> choices{crew.hostID()};
    for (const auto& theme : crew.order) {
        choices.push_back(member(crew, theme));
    }
    for (const auto& choice : choices) {
        if (choice && packs_.contains(*choice)) {
            return choice;
        }
    }
    return std::nullopt;
}

bool Scheduler::isBirthday(Date date, const Settings& settings, const Calendar& calendar) {
    if (!settings.birthday) {
        return false;
    }
    const DateComponents c = calendar.components(date);
    // A month or day of 0 from the calendar never counts as a match.
    return c.month != 0 && c.day != 0 && c.month == settings.birthday->month &&
           c.day == settings.birthday->day;
}

std::vector<Scheduler::Candidate> Scheduler::gatherCandidates(const Snapshot& snapshot,
                                                              std::optional<double> minutesAway,
                                                              const SchedulerState& state, const Crew& crew,
                                                              const Settings& settings,
                                                              const Calendar& calendar) const {
    const Date now = snapshot.now;
    const double bedtime = settings.timing.bedtime;
    const ActivityLedger& ledger = state.activity;
    std::vector<Candidate> list;

    const auto firedToday = [&](const std::string& momentID, const Rule& rule) -> std::int64_t {
        if (!isRepeating(rule)) {
            return 0;
        }
        const auto found = state.repeatsToday.find(momentID);
        return found == state.repeatsToday.end() ? 0 : found->second;
    };
    const auto make = [&](const std::string& packID, const std::string& momentID,
                          std::optional<std::string> theme, const Rule& rule, VisitKind kind,
                          Candidate::Source source) {
        return Candidate{packID,
                         momentID,
                         std::move(theme),
                         rule,
                         kind,
                         source,
                         priority(momentID, rule),
                         minutesToWindowEnd(rule, snapshot, bedtime),
                         firedToday(momentID, rule)};
    };
    const auto universal = [&](const char* id) -> const Rule* {
        const auto found = catalog_.universal.find(id);
        return found == catalog_.universal.end() ? nullptr : &found->second.rule;
    };

    // Greetings.
    if (const auto greeterID = greeter(crew)) {
        // A birthday greeting needs the birthday, an hour at or after birthdayEarliestHour, a
        // universal birthday rule whose context holds, and no earlier fire in its once period,
        // which is a day when unset.
        if (isBirthday(now, settings, calendar) && snapshot.hour >= birthdayEarliestHour) {
            if (const Rule* rule = universal("birthday"); rule && letsThrough(*rule, snapshot, bedtime)) {
                const std::string once = rule->once.value_or("day");
                if (!state.fires.firedThisPeriod("birthday", once, now, state.dischargeCycle, calendar)) {
                    list.push_back(make(*greeterID, "birthday", std::nullopt, *rule, VisitKind::greeting,
                                        Candidate::Source::greeting));
                }
            }
        }
        // hello is offered until helloDayKey matches the ledger's day; recordVisit sets that key.
        if (!state.helloDayKey || *state.helloDayKey != ledger.dayKey) {
            if (const Rule* rule = universal("hello"); rule && letsThrough(*rule, snapshot, bedtime)) {
                list.push_back(make(*greeterID, "hello", std::nullopt, *rule, VisitKind::greeting,
                                    Candidate::Source::greeting));
            }
        }
        // minutesAway comes from a return this tick or from a pending one, and it must reach
        // idleMinutes (15 when unset).
        if (minutesAway) {
            if (const Rule* rule = universal("welcome_back");
                rule && *minutesAway >= rule->idleMinutes.value_or(defaultWelcomeBackMinutes)) {
                list.push_back(make(*greeterID, "welcome_back", std::nullopt, *rule, VisitKind::greeting,
                                    Candidate::Source::welcomeBack));
            }
        }
    }

    // Theme moments of the crew.
    for (const auto& theme : crew.order) {
        const auto packID = member(crew, theme);
        if (!packID || !packs_.contains(*packID)) {
            continue;
        }
        const auto themeDef = catalog_.themes.find(theme);
        if (themeDef == catalog_.themes.end()) {
            continue;
        }
        for (const auto& [momentID, definition] : themeDef->second.moments) {
            if (definition.rule.trigger) {
                continue;
            }
            // effectiveRule adjusts the moment's rule with the user's timing settings, and every
            // test below uses the adjusted rule.
            const Rule effective = effectiveRule(momentID, definition.rule, settings.timing);
            if (!letsThrough(effective, snapshot, bedtime)) {
                continue;
            }
            if (const auto n = effective.everyActiveMinutes) {
                const double since = state.fires.activeSinceLastFire(momentID, ledger.activeMinutesTotal);
                // Both today's active minutes and the active minutes since the last fire must
                // reach n. With n = 50, 60 minutes today but only 40 since the last fire skips the
                // moment.
                if (!(std::min(ledger.activeMinutesToday, since) >= *n)) {
                    continue;
                }
            }
            if (const auto c = effective.continuousActiveMinutes) {
                // Fires once per stretch of continuous activity, after that stretch reaches c
                // minutes.
                if (!(ledger.continuousMinutes >= *c) ||
                    state.fires.firedInStretch(momentID, ledger.stretchID)) {
                    continue;
                }
            }
            if (const auto a = effective.afterActiveMinutes) {
                if (!(ledger.activeMinutesToday >= *a)) {
                    continue;
                }
            }
            if (const auto d = effective.distractingAppMinutes) {
                if (!(snapshot.distractingMinutes >= *d)) {
                    continue;
                }
                // App-time moments also wait d minutes of wall time after their last fire.
                if (const auto last = state.fires.lastFired(momentID);
                    last && !(now.secondsSince(*last) >= *d * 60.0)) {
                    continue;
                }
            }
            if (isWindow(effective.calendarStartsInMinutes)) {
                const double lo = (*effective.calendarStartsInMinutes)[0];
                const double hi = (*effective.calendarStartsInMinutes)[1];
                const auto& meeting = snapshot.nextMeeting;
                // The next meeting must start within [lo, hi] minutes, and its key must not have
                // been announced already.
                if (!meeting || !(lo <= meeting->startsInMinutes && meeting->startsInMinutes <= hi) ||
                    state.seenMeetingKeys.contains(meeting->key)) {
                    continue;
                }
            }
            // once is tested last, through firedInPeriod, so a daily window that crosses midnight
            // counts from its opening.
            if (effective.once &&
                firedInPeriod(momentID, effective, *effective.once, snapshot, state, bedtime, calendar)) {
                continue;
            }
            list.push_back(
                make(*packID, momentID, theme, effective, VisitKind::reminder, Candidate::Source::theme));
        }
    }

    // The snoozed reminder, offered once more.
    if (const auto& snooze = state.snooze;
        snooze && !snooze->reoffered && now.secondsSince(snooze->at) >= snoozeDelay) {
        // A snoozed reminder comes back after snoozeDelay, only once, and only while its theme's
        // crew member is still the pack that was snoozed.
        const auto found = catalog_.moment(snooze->momentID);
        if (found && found->theme) {
            const auto packID = member(crew, *found->theme);
            if (packID && *packID == snooze->packID && packs_.contains(*packID)) {
                const Rule effective = effectiveRule(snooze->momentID, found->def.rule, settings.timing);
                // Its context must hold again, calendar moments are never offered again, and the
                // app-time and continuous thresholds must still be met.
                bool offered =
                    letsThrough(effective, snapshot, bedtime) && !effective.calendarStartsInMinutes;
                if (offered && effective.distractingAppMinutes &&
                    !(snapshot.distractingMinutes >= *effective.distractingAppMinutes)) {
                    offered = false;
                }
                if (offered && effective.continuousActiveMinutes &&
                    !(ledger.continuousMinutes >= *effective.continuousActiveMinutes)) {
                    offered = false;
                }
                if (offered) {
                    // The re-offer replaces any theme candidate for the same moment, so that
                    // moment appears only once.
                    std::erase_if(list, [&](const Candidate& c) { return c.momentID == snooze->momentID; });
                    list.push_back(make(snooze->packID, snooze->momentID, *found->theme, effective,
                                        VisitKind::reminder, Candidate::Source::reoffer));
                }
            }
        }
    }
    return list;
}

// MARK: - Budget and recording

bool Scheduler::allowedByBudget(const Candidate& candidate, const Snapshot& snapshot,
                                const SchedulerState& state, const Settings& settings) const {
    const Date now = snapshot.now;
    // Urgent moments skip both spacings; welcome_back skips only the spacing after any shown
    // visit, which reactions also reset.
    if (!urgentMoments().contains(candidate.momentID)) {
        if (state.lastVisitAt && now.secondsSince(*state.lastVisitAt) < gap) {
            return false;
        }
        if (candidate.source != Candidate::Source::welcomeBack && state.lastShownAt &&
            now.secondsSince(*state.lastShownAt) < afterAnyVisit) {
            return false;
        }
    }
    // Repeating rules, unless re-offered, also face the daily cap and their own spacing, both
    // taken from the budget setting.
    if (candidate.source != Candidate::Source::reoffer && isRepeating(candidate.rule)) {
        const std::int64_t limit = cap(settings.budget);
        if (state.visitsToday >= limit) {
            return false;
        }
        if (state.lastRepeatingAt &&
            now.secondsSince(*state.lastRepeatingAt) < repeatSpacing(settings.budget)) {
            return false;
        }
    }
    return true;
}

void Scheduler::recordVisit(const Candidate& candidate, const Snapshot& snapshot, SchedulerState& state,
                            const Calendar& calendar) const {
    const Date now = snapshot.now;
    const ActivityLedger& ledger = state.activity;
    state.fires.markFired(candidate.momentID, now, ledger.activeMinutesTotal, ledger.stretchID,
                          state.dischargeCycle, calendar);
    // battery_critical also marks battery_low as fired, so the low warning does not follow the
    // critical one.
    if (candidate.momentID == "battery_critical") {
        state.fires.markFired("battery_low", now, ledger.activeMinutesTotal, ledger.stretchID,
                              state.dischargeCycle, calendar);
    }
    state.lastVisitAt = now;
    state.lastShownAt = now;

    // A re-offer only marks the snooze as used. It does not count toward the cap or the repeats,
    // and the snooze stays, so snoozing it again ends it.
    if (candidate.source == Candidate::Source::reoffer) {
        if (state.snooze) {
            state.snooze->reoffered = true;
        }
        return;
    }
    if (isRepeating(candidate.rule)) {
        increment(state.visitsToday);
        increment(state.repeatsToday[candidate.momentID]);
        state.lastRepeatingAt = now;
    }
    switch (candidate.source) {
    case Candidate::Source::greeting:
        // A birthday greeting before noon stands in for the day's hello.
        if (candidate.momentID == "hello" || snapshot.hour < 12.0) {
            state.helloDayKey = state.activity.dayKey;
        }
        break;
    case Candidate::Source::welcomeBack:
    case Candidate::Source::reoffer:
        break;
    case Candidate::Source::theme:
        // Announcing a meeting stores its key, so the same meeting is not announced again within a
        // day.
        if (candidate.momentID == "meeting_soon" && snapshot.nextMeeting) {
            state.seenMeetingKeys[snapshot.nextMeeting->key] = now;
        }
        if (state.snooze && state.snooze->momentID == candidate.momentID) {
            state.snooze.reset();
        }
        break;
    }
}

// MARK: - Tick

std::optional<Visit> Scheduler::tick(const Snapshot& snapshot, const std::vector<SchedulerEvent>& events,
                                     SchedulerState& state, const Crew& crew, const Settings& settings,
                                     const Calendar& calendar, RandomSource rng) const {
    const Date now = snapshot.now;
    // The ledgers are updated first, so the day rollover, expired history and clamped dates
    // already apply to this tick's decisions.
    updateLedgers(snapshot, state, calendar);

    std::optional<double> minutesAway;
    bool returnSeen = false;
    std::optional<Visit> reply;
    for (const SchedulerEvent& event : events) {
        if (const auto* back = event.as<SchedulerEvent::ReturnedFromIdle>()) {
            minutesAway = back->minutesAway;
            returnSeen = true;
            continue;
        }
        // Every event is handled for its state changes, but only the first reply that finds a line
        // is shown.
        const auto named = handle(event, snapshot, state, crew, settings);
        if (named && !reply) {
            if (auto line = pickLine(named->first, named->second, now, state, rng)) {
                reply = Visit{named->first, named->second, std::move(*line), VisitKind::reaction};
            }
        }
    }

    // A reaction takes the whole tick. It sets lastShownAt but not lastVisitAt, and a return seen
    // this tick is kept as pendingReturn so welcome_back can follow on a later tick.
    if (reply) {
        state.lastShownAt = now;
        if (returnSeen) {
            state.pendingReturn = SchedulerState::PendingReturn{*minutesAway, now};
        }
        return reply;
    }

    if (!returnSeen && state.pendingReturn) {
        // A pending return older than pendingReturnLimit seconds is ignored; either way it is used
        // at most once, because it is reset next.
        if (now.secondsSince(state.pendingReturn->at) <= pendingReturnLimit) {
            minutesAway = state.pendingReturn->minutesAway;
        }
    }
    state.pendingReturn.reset();

    const auto quiet = quietReason(snapshot, state, settings);
    const bool focusing = quiet && quiet->is<QuietReason::FocusSession>();
    // Every quiet reason except a focus session stops the tick; during focus, only focus-theme and
    // urgent candidates remain.
    if (quiet && !focusing) {
        return std::nullopt;
    }

    std::vector<Candidate> candidates =
        gatherCandidates(snapshot, minutesAway, state, crew, settings, calendar);
    if (focusing) {
        std::erase_if(candidates, [](const Candidate& c) {
            return !(c.theme == "focus" || urgentMoments().contains(c.momentID));
        });
    }
    std::erase_if(candidates,
                  [&](const Candidate& c) { return !allowedByBudget(c, snapshot, state, settings); });
    candidates = inPriorityOrder(std::move(candidates));

    // Candidates are tried in priority order, and one whose pack has no line is skipped; only the
    // one that is shown gets recorded.
    for (const Candidate& candidate : candidates) {
        if (auto line = pickLine(candidate.packID, candidate.momentID, now, state, rng)) {
            recordVisit(candidate, snapshot, state, calendar);
            return Visit{candidate.packID, candidate.momentID, std::move(*line), candidate.kind};
        }
    }
    return std::nullopt;
}

} // namespace wrenlings
