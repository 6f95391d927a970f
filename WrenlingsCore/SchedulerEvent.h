/*
 * Describes the events the caller reports between scheduler ticks as one tagged value. Each case
 * is its own small struct, all held in a std::variant, and the static factories build an event of
 * one case without naming the struct. Readers test the case with is<T>() and read its fields
 * through as<T>(). Equality is defaulted on every case and on the wrapper, so it compares which
 * case is held first and then that case's fields.
 */
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace wrenlings {

// What happened between two ticks. The alternatives keep the order in which the cases are listed
// everywhere else (index() is that order).
struct SchedulerEvent {
    struct ReturnedFromIdle {
        // Minutes away before returning, as the caller reports them; 0 when default-constructed.
        double minutesAway = 0;
        friend bool operator==(const ReturnedFromIdle&, const ReturnedFromIdle&) = default;
    };
    struct Poke {
        std::string packID;
        friend bool operator==(const Poke&, const Poke&) = default;
    };
    struct ReminderDone {
        std::string packID;
        std::string momentID;
        friend bool operator==(const ReminderDone&, const ReminderDone&) = default;
    };
    struct ReminderSnoozed {
        std::string packID;
        std::string momentID;
        friend bool operator==(const ReminderSnoozed&, const ReminderSnoozed&) = default;
    };
    struct ReminderIgnored {
        std::string packID;
        std::string momentID;
        friend bool operator==(const ReminderIgnored&, const ReminderIgnored&) = default;
    };
    struct FocusStarted {
        // Requested focus length in whole minutes.
        int minutes = 0;
        friend bool operator==(const FocusStarted&, const FocusStarted&) = default;
    };
    struct ChargerConnected {
        friend bool operator==(const ChargerConnected&, const ChargerConnected&) = default;
    };
    struct FocusEnded {
        friend bool operator==(const FocusEnded&, const FocusEnded&) = default;
    };
    struct FocusRanOut {
        friend bool operator==(const FocusRanOut&, const FocusRanOut&) = default;
    };

    using Value = std::variant<ReturnedFromIdle, Poke, ReminderDone, ReminderSnoozed, ReminderIgnored,
                               FocusStarted, ChargerConnected, FocusEnded, FocusRanOut>;
    // A default-constructed event holds ReturnedFromIdle with minutesAway 0, because that is the
    // variant's first alternative.
    Value value;

    static SchedulerEvent returnedFromIdle(double minutesAway) { return {ReturnedFromIdle{minutesAway}}; }
    // Takes the ids by value and moves them into the event, so passing a temporary string costs no
    // extra copy.
    static SchedulerEvent poke(std::string packID) { return {Poke{std::move(packID)}}; }
    static SchedulerEvent reminderDone(std::string packID, std::string momentID) {
        return {ReminderDone{std::move(packID), std::move(momentID)}};
    }
    static SchedulerEvent reminderSnoozed(std::string packID, std::string momentID) {
        return {ReminderSnoozed{std::move(packID), std::move(momentID)}};
    }
    static SchedulerEvent reminderIgnored(std::string packID, std::string momentID) {
        return {ReminderIgnored{std::move(packID), std::move(momentID)}};
    }
    static SchedulerEvent focusStarted(int minutes) { return {FocusStarted{minutes}}; }
    static SchedulerEvent chargerConnected() { return {ChargerConnected{}}; }
    static SchedulerEvent focusEnded() { return {FocusEnded{}}; }
    static SchedulerEvent focusRanOut() { return {FocusRanOut{}}; }

    template <class T> bool is() const { return std::holds_alternative<T>(value); }
    // Returns a pointer into this event's variant, or nullptr when another case is held; it stays
    // valid only while the event lives and keeps that case.
    template <class T> const T* as() const { return std::get_if<T>(&value); }

    friend bool operator==(const SchedulerEvent&, const SchedulerEvent&) = default;
};

} // namespace wrenlings
