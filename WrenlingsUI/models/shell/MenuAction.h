/*
 * Holds the two tagged unions between the interface and the session. A MenuAction names what the
 * user asked for; MenuActions::apply answers it with a MenuEffect that tells the owner what to do
 * next. Each alternative is a small struct compared member by member and built through a static
 * factory of the same name. `is` tests the held alternative and `as` reads it.
 */
#pragma once

#include "WrenlingsCore/SchedulerEvent.h"

#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace wrenlings {

// A command from the status menu, the Browse window or setup. The alternatives keep the order in which the
// commands are listed everywhere else (index() is that order).
struct MenuAction {
    // Minutes to pause from the command's time: apply sets pausedUntil to now plus minutes times
    // 60 seconds, so 30 ends the pause 1800 seconds later. Zero or negative values are not
    // checked.
    struct Pause {
        int minutes = 0;
        friend bool operator==(const Pause&, const Pause&) = default;
    };
    // Focus length in minutes; apply only forwards it in a focusStarted event, and the scheduler
    // keeps the deadline.
    struct StartFocus {
        int minutes = 0;
        friend bool operator==(const StartFocus&, const StartFocus&) = default;
    };
    // Puts packID into the theme through Crew::set, whether or not the theme already has a member.
    struct SetMember {
        std::string theme;
        std::string packID;
        friend bool operator==(const SetMember&, const SetMember&) = default;
    };
    // Takes effect only when packID already fills some theme; otherwise apply answers none.
    struct MakeHost {
        std::string packID;
        friend bool operator==(const MakeHost&, const MakeHost&) = default;
    };
    // Unlike SetMember, fills only a theme that has no member yet; an occupied theme gives none.
    struct AddMember {
        std::string theme;
        std::string packID;
        friend bool operator==(const AddMember&, const AddMember&) = default;
    };
    // Ignored when the crew's order has fewer than two entries or the theme has no member;
    // removing the host's theme also clears the host.
    struct RemoveTheme {
        std::string theme;
        friend bool operator==(const RemoveTheme&, const RemoveTheme&) = default;
    };
    // packID, when set, names the pack Browse should select; apply passes it on unchanged.
    struct OpenBrowse {
        std::optional<std::string> packID;
        friend bool operator==(const OpenBrowse&, const OpenBrowse&) = default;
    };
    // The theme names the Browse area to open and is passed on as it is.
    struct OpenBrowseArea {
        std::string theme;
        friend bool operator==(const OpenBrowseArea&, const OpenBrowseArea&) = default;
    };
    // Pokes the crew's host, or does nothing when hostID yields none.
    struct SayHi {
        friend bool operator==(const SayHi&, const SayHi&) = default;
    };
    // Pauses until the next morningHour, as computed by MenuActions::morning.
    struct PauseUntilMorning {
        friend bool operator==(const PauseUntilMorning&, const PauseUntilMorning&) = default;
    };
    struct Resume {
        friend bool operator==(const Resume&, const Resume&) = default;
    };
    struct EndFocus {
        friend bool operator==(const EndFocus&, const EndFocus&) = default;
    };
    struct OpenSettings {
        friend bool operator==(const OpenSettings&, const OpenSettings&) = default;
    };
    // Asks for setup to come forward; before onboarding the session lets only this and Quit
    // through.
    struct FinishSetup {
        friend bool operator==(const FinishSetup&, const FinishSetup&) = default;
    };
    struct CheckForUpdates {
        friend bool operator==(const CheckForUpdates&, const CheckForUpdates&) = default;
    };
    struct InstallUpdate {
        friend bool operator==(const InstallUpdate&, const InstallUpdate&) = default;
    };
    struct Quit {
        friend bool operator==(const Quit&, const Quit&) = default;
    };

    using Value = std::variant<Pause, StartFocus, SetMember, MakeHost, AddMember, RemoveTheme, OpenBrowse,
                               OpenBrowseArea, SayHi, PauseUntilMorning, Resume, EndFocus, OpenSettings,
                               FinishSetup, CheckForUpdates, InstallUpdate, Quit>;
    Value value;

    // Each factory moves its arguments into the matching alternative, so callers need not spell
    // out the nested type.
    static MenuAction pause(int minutes) { return {Pause{minutes}}; }
    static MenuAction startFocus(int minutes) { return {StartFocus{minutes}}; }
    static MenuAction setMember(std::string theme, std::string packID) {
        return {SetMember{std::move(theme), std::move(packID)}};
    }
    static MenuAction makeHost(std::string packID) { return {MakeHost{std::move(packID)}}; }
    static MenuAction addMember(std::string theme, std::string packID) {
        return {AddMember{std::move(theme), std::move(packID)}};
    }
    static MenuAction removeTheme(std::string theme) { return {RemoveTheme{std::move(theme)}}; }
    static MenuAction openBrowse(std::optional<std::string> packID = std::nullopt) {
        return {OpenBrowse{std::move(packID)}};
    }
    static MenuAction openBrowseArea(std::string theme) { return {OpenBrowseArea{std::move(theme)}}; }
    static MenuAction sayHi() { return {SayHi{}}; }
    static MenuAction pauseUntilMorning() { return {PauseUntilMorning{}}; }
    static MenuAction resume() { return {Resume{}}; }
    static MenuAction endFocus() { return {EndFocus{}}; }
    static MenuAction openSettings() { return {OpenSettings{}}; }
    static MenuAction finishSetup() { return {FinishSetup{}}; }
    static MenuAction checkForUpdates() { return {CheckForUpdates{}}; }
    static MenuAction installUpdate() { return {InstallUpdate{}}; }
    static MenuAction quit() { return {Quit{}}; }

    template <class T> bool is() const { return std::holds_alternative<T>(value); }
    // Gives null for any other alternative; the pointer lives only as long as this action and its
    // current value.
    template <class T> const T* as() const { return std::get_if<T>(&value); }

    // Two actions are equal only when they hold the same alternative with equal members.
    friend bool operator==(const MenuAction&, const MenuAction&) = default;
};

// What the application has to do after a command. The alternatives keep the listed order.
struct MenuEffect {
    // Events the owner must hand to the scheduler, such as focusStarted, focusEnded or a poke of
    // the host.
    struct SchedulerEvents {
        std::vector<SchedulerEvent> events;
        friend bool operator==(const SchedulerEvents&, const SchedulerEvents&) = default;
    };
    struct OpenBrowse {
        std::optional<std::string> packID;
        friend bool operator==(const OpenBrowse&, const OpenBrowse&) = default;
    };
    struct OpenBrowseArea {
        std::string theme;
        friend bool operator==(const OpenBrowseArea&, const OpenBrowseArea&) = default;
    };
    // Nothing to do; also the answer to every command that could not apply.
    struct None {
        friend bool operator==(const None&, const None&) = default;
    };
    // apply has already changed the crew in place.
    struct CrewChanged {
        friend bool operator==(const CrewChanged&, const CrewChanged&) = default;
    };
    // Only pausedUntil in the scheduler state changed, through a pause, a pause until morning or a
    // resume.
    struct StateChanged {
        friend bool operator==(const StateChanged&, const StateChanged&) = default;
    };
    struct OpenSettings {
        friend bool operator==(const OpenSettings&, const OpenSettings&) = default;
    };
    // A separate alternative from OpenBrowse with no packID; MenuActions::apply never yields it.
    struct OpenBrowseWithNothingSelected {
        friend bool operator==(const OpenBrowseWithNothingSelected&,
                               const OpenBrowseWithNothingSelected&) = default;
    };
    struct ShowSetup {
        friend bool operator==(const ShowSetup&, const ShowSetup&) = default;
    };
    struct CheckForUpdates {
        friend bool operator==(const CheckForUpdates&, const CheckForUpdates&) = default;
    };
    struct InstallUpdate {
        friend bool operator==(const InstallUpdate&, const InstallUpdate&) = default;
    };
    struct Quit {
        friend bool operator==(const Quit&, const Quit&) = default;
    };

    using Value = std::variant<SchedulerEvents, OpenBrowse, OpenBrowseArea, None, CrewChanged, StateChanged,
                               OpenSettings, OpenBrowseWithNothingSelected, ShowSetup, CheckForUpdates,
                               InstallUpdate, Quit>;
    // A default-built effect is None, so an effect that nobody set asks for nothing.
    Value value = None{};

    // One factory for each alternative, mirroring MenuAction's.
    static MenuEffect schedulerEvents(std::vector<SchedulerEvent> events) {
        return {SchedulerEvents{std::move(events)}};
    }
    static MenuEffect openBrowse(std::optional<std::string> packID = std::nullopt) {
        return {OpenBrowse{std::move(packID)}};
    }
    static MenuEffect openBrowseArea(std::string theme) { return {OpenBrowseArea{std::move(theme)}}; }
    static MenuEffect none() { return {None{}}; }
    static MenuEffect crewChanged() { return {CrewChanged{}}; }
    static MenuEffect stateChanged() { return {StateChanged{}}; }
    static MenuEffect openSettings() { return {OpenSettings{}}; }
    static MenuEffect openBrowseWithNothingSelected() { return {OpenBrowseWithNothingSelected{}}; }
    static MenuEffect showSetup() { return {ShowSetup{}}; }
    static MenuEffect checkForUpdates() { return {CheckForUpdates{}}; }
    static MenuEffect installUpdate() { return {InstallUpdate{}}; }
    static MenuEffect quit() { return {Quit{}}; }

    template <class T> bool is() const { return std::holds_alternative<T>(value); }
    template <class T> const T* as() const { return std::get_if<T>(&value); }

    friend bool operator==(const MenuEffect&, const MenuEffect&) = default;
};

} // namespace wrenlings
