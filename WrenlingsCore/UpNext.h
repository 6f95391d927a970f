/*
 * Holds upNext's single answer as a variant of four outcomes: a moment open until a closing
 * instant, one opening at a later instant today, a repeating moment with its interval, or nothing
 * else today. A default value holds NothingElseToday, and equality compares the alternative held
 * and all its fields.
 */
#pragma once

#include "WrenlingsCore/Catalog.h"
#include "WrenlingsCore/Crew.h"
#include "WrenlingsCore/Date.h"
#include "WrenlingsCore/SchedulerState.h"
#include "WrenlingsCore/Settings.h"

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace wrenlings {

class Calendar;

// What the crew brings up next today.
struct UpNext {
    struct OpenNow {
        std::string label;
        std::string packID;
        Date until;
        friend bool operator==(const OpenNow&, const OpenNow&) = default;
    };
    struct Later {
        std::string label;
        std::string packID;
        Date at;
        friend bool operator==(const Later&, const Later&) = default;
    };
    struct Repeating {
        std::string label;
        std::string packID;
        // The minutes come from the rounded rule interval; an interval too large to represent
        // saturates to the int64 maximum.
        std::int64_t everyMinutes = 0;
        friend bool operator==(const Repeating&, const Repeating&) = default;
    };
    struct NothingElseToday {
        friend bool operator==(const NothingElseToday&, const NothingElseToday&) = default;
    };

    using Value = std::variant<OpenNow, Later, Repeating, NothingElseToday>;
    Value value = NothingElseToday{};

    // Returns null only for NothingElseToday.
    std::optional<std::string> packID() const;

    template <class T> bool is() const { return std::holds_alternative<T>(value); }
    // Returns null when another alternative is held.
    template <class T> const T* as() const { return std::get_if<T>(&value); }

    friend bool operator==(const UpNext&, const UpNext&) = default;
};

// Reads the catalog, crew, settings and state; changes none of them and never fails.
UpNext upNext(const Catalog& catalog, const Crew& crew, const Settings& settings, const SchedulerState& state,
              Date now, const Calendar& calendar);

} // namespace wrenlings
