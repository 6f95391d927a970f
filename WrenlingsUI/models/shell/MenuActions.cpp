/*
 * Applies one menu command to a crew and a scheduler state by visiting the action's variant. It
 * edits both in place and answers with the effect the owner carries out. Each guard that makes a
 * command meaningless returns none before anything is touched, so a refused command leaves crew
 * and state as they were. `morning` gives the end of a pause until morning from the given
 * calendar.
 */
#include "WrenlingsUI/models/shell/MenuActions.h"

#include <string>
#include <type_traits>

namespace wrenlings::MenuActions {

namespace {

// True when any theme holds packID; it scans the member of every theme.
bool isMember(const Crew& crew, const std::string& packID) {
    for (const auto& [theme, member] : crew.members)
        if (member == packID)
            return true;
    return false;
}

} // namespace

Date morning(Date after, const Calendar& calendar) {
    if (const auto next = calendar.nextDate(after, morningHour, 0, 0))
        return *next;
    return after.adding(43'200.0);
}

MenuEffect apply(const MenuAction& action, Crew& crew, SchedulerState& state, Date now,
                 const Calendar& calendar) {
    return std::visit(
        [&](const auto& a) -> MenuEffect {
            using A = std::decay_t<decltype(a)>;
            if constexpr (std::is_same_v<A, MenuAction::Pause>) {
                // Minutes become seconds, so 15 gives now plus 900. A new pause replaces any
                // earlier one; it does not extend it.
                state.pausedUntil = now.adding(double(a.minutes) * 60.0);
                return MenuEffect::stateChanged();
            } else if constexpr (std::is_same_v<A, MenuAction::StartFocus>) {
                // The scheduler records the deadline when it handles the event.
                return MenuEffect::schedulerEvents({SchedulerEvent::focusStarted(a.minutes)});
            } else if constexpr (std::is_same_v<A, MenuAction::SetMember>) {
                // Unlike AddMember, this branch has no occupancy check.
                crew.set(a.packID, a.theme);
                return MenuEffect::crewChanged();
            } else if constexpr (std::is_same_v<A, MenuAction::MakeHost>) {
                // A host must already fill a theme; a pack outside the crew is refused.
                if (!isMember(crew, a.packID))
                    return MenuEffect::none();
                crew.host = a.packID;
                return MenuEffect::crewChanged();
            } else if constexpr (std::is_same_v<A, MenuAction::AddMember>) {
                // An occupied theme is left alone; SetMember is the way to replace its member.
                if (crew.members.contains(a.theme))
                    return MenuEffect::none();
                crew.set(a.packID, a.theme);
                return MenuEffect::crewChanged();
            } else if constexpr (std::is_same_v<A, MenuAction::RemoveTheme>) {
                const auto member = crew.members.find(a.theme);
                // The size of `order` guards the last theme: with one entry or none, nothing is
                // removed.
                if (crew.order.size() < 2 || member == crew.members.end())
                    return MenuEffect::none();
                // The member is copied before `remove`, because the entry the iterator points at
                // may not outlive the removal.
                const std::string removed = member->second;
                crew.remove(a.theme);
                // Removing the host's theme leaves no host rather than one outside the crew.
                if (crew.host == removed)
                    crew.host.reset();
                return MenuEffect::crewChanged();
            } else if constexpr (std::is_same_v<A, MenuAction::OpenBrowse>) {
                return MenuEffect::openBrowse(a.packID);
            } else if constexpr (std::is_same_v<A, MenuAction::OpenBrowseArea>) {
                return MenuEffect::openBrowseArea(a.theme);
            } else if constexpr (std::is_same_v<A, MenuAction::SayHi>) {
                // Only the host is poked; when hostID yields nothing, the command does nothing.
                if (const auto host = crew.hostID())
                    return MenuEffect::schedulerEvents({SchedulerEvent::poke(*host)});
                return MenuEffect::none();
            } else if constexpr (std::is_same_v<A, MenuAction::PauseUntilMorning>) {
                state.pausedUntil = morning(now, calendar);
                return MenuEffect::stateChanged();
            } else if constexpr (std::is_same_v<A, MenuAction::Resume>) {
                // Clears the pause whether or not one was set, and still answers stateChanged.
                state.pausedUntil.reset();
                return MenuEffect::stateChanged();
            } else if constexpr (std::is_same_v<A, MenuAction::EndFocus>) {
                return MenuEffect::schedulerEvents({SchedulerEvent::focusEnded()});
            } else if constexpr (std::is_same_v<A, MenuAction::OpenSettings>) {
                return MenuEffect::openSettings();
            } else if constexpr (std::is_same_v<A, MenuAction::FinishSetup>) {
                return MenuEffect::showSetup();
            } else if constexpr (std::is_same_v<A, MenuAction::CheckForUpdates>) {
                return MenuEffect::checkForUpdates();
            } else if constexpr (std::is_same_v<A, MenuAction::InstallUpdate>) {
                return MenuEffect::installUpdate();
            } else {
                // Compilation fails if an alternative is added to MenuAction without a branch of
                // its own here.
                static_assert(std::is_same_v<A, MenuAction::Quit>);
                return MenuEffect::quit();
            }
        },
        action.value);
}

} // namespace wrenlings::MenuActions
