#pragma once

// Test doubles for the update controller's injected operations.

#include "updates/UpdateController.h"

#include <map>
#include <string>
#include <variant>
#include <vector>

namespace wrenlings::testing {

// The two preferences in memory; a value of the wrong type reads as absent, as in the real file.
class MemoryDefaults final : public UpdateDefaults {
  public:
    using Value = std::variant<bool, double, std::string>;
    std::map<std::string, Value, std::less<>> values;

    std::optional<bool> boolValue(std::string_view key) const override { return get<bool>(key); }
    std::optional<double> numberValue(std::string_view key) const override { return get<double>(key); }
    void setBool(std::string_view key, bool value) override { values[std::string(key)] = value; }
    void setNumber(std::string_view key, double value) override { values[std::string(key)] = value; }

  private:
    template <class T> std::optional<T> get(std::string_view key) const {
        const auto it = values.find(key);
        if (it == values.end() || !std::holds_alternative<T>(it->second)) {
            return std::nullopt;
        }
        return std::get<T>(it->second);
    }
};

// A schedule that only records; the test fires the actions.
struct RecordedSchedule {
    struct Entry {
        Date due;
        std::function<void()> action;
    };
    std::vector<Entry> entries;

    UpdateSchedule::Schedule function() {
        return [this](Date due, std::function<void()> action) {
            entries.push_back({due, std::move(action)});
        };
    }
    // Runs and forgets the oldest recorded action.
    void fire() {
        auto entry = std::move(entries.front());
        entries.erase(entries.begin());
        entry.action();
    }
};

} // namespace wrenlings::testing
