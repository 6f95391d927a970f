/*
 * Holds one reason the crew keeps quiet, as a variant of six cases: Paused and FocusSession carry
 * the Date they last until, and the other four carry nothing. The static factories each build one
 * case, is<T> and as<T> ask which case is held, and the defaulted equality compares the held case
 * and, for the two timed ones, their dates.
 */
#pragma once

#include "WrenlingsCore/Date.h"

#include <variant>

namespace wrenlings {

// Why the crew stays quiet now. The alternatives are in the order the quiet rules test them.
struct QuietReason {
    struct Paused {
        Date until;
        friend bool operator==(const Paused&, const Paused&) = default;
    };
    struct FocusSession {
        Date until;
        friend bool operator==(const FocusSession&, const FocusSession&) = default;
    };
    struct Call {
        friend bool operator==(const Call&, const Call&) = default;
    };
    struct Fullscreen {
        friend bool operator==(const Fullscreen&, const Fullscreen&) = default;
    };
    struct Away {
        friend bool operator==(const Away&, const Away&) = default;
    };
    struct NotOnboarded {
        friend bool operator==(const NotOnboarded&, const NotOnboarded&) = default;
    };

    using Value = std::variant<Paused, FocusSession, Call, Fullscreen, Away, NotOnboarded>;
    Value value;

    static QuietReason paused(Date until) { return {Paused{until}}; }
    static QuietReason focusSession(Date until) { return {FocusSession{until}}; }
    static QuietReason call() { return {Call{}}; }
    static QuietReason fullscreen() { return {Fullscreen{}}; }
    static QuietReason away() { return {Away{}}; }
    static QuietReason notOnboarded() { return {NotOnboarded{}}; }

    // T must be one of the six case types. as<T> returns a pointer into this value, or null when
    // another case is held, so the pointer is valid only while this QuietReason lives.
    template <class T> bool is() const { return std::holds_alternative<T>(value); }
    template <class T> const T* as() const { return std::get_if<T>(&value); }

    friend bool operator==(const QuietReason&, const QuietReason&) = default;
};

} // namespace wrenlings
