#pragma once

// Test doubles for the update controller's injected operations.

#include "updates/UpdateController.h"

#include <filesystem>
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

// An update controller over recording operations: checks wait until the test finishes them, the clock
// stands still until the test moves it, and installs succeed while `copy` is set.
struct FakeUpdater {
    Date clock = Date::fromUnix(1'700'000'000);
    std::shared_ptr<MemoryDefaults> defaults = std::make_shared<MemoryDefaults>();
    RecordedSchedule schedule;
    std::vector<Date> checkDates;
    std::vector<std::function<void(UpdateState)>> pending;
    std::optional<std::filesystem::path> copy = "/tmp/Wrenlings-install-abcdef/Wrenlings-150.deb";
    std::vector<StagedUpdate> prepared;
    std::vector<std::filesystem::path> opened;
    std::vector<std::filesystem::path> discarded;
    std::shared_ptr<UpdateController> controller;

    FakeUpdater() {
        controller = UpdateController::create({
            [this](Date date, std::function<void(UpdateState)> done) {
                checkDates.push_back(date);
                pending.push_back(std::move(done));
            },
            defaults,
            [this] { return clock; },
            schedule.function(),
            [this](const std::filesystem::path& file) { opened.push_back(file); },
            [this](const StagedUpdate& staged) {
                prepared.push_back(staged);
                return copy;
            },
            [this](const std::filesystem::path& file) { discarded.push_back(file); },
        });
    }
    FakeUpdater(const FakeUpdater&) = delete;
    FakeUpdater& operator=(const FakeUpdater&) = delete;

    // Ends the oldest check in flight with a state.
    void finish(UpdateState state) {
        auto done = std::move(pending.front());
        pending.erase(pending.begin());
        done(std::move(state));
    }

    // A staged update of build 150, version 1.5.
    StagedUpdate staged() const {
        return {{"1.5", 150, "https://h/p", 10, "sig", std::nullopt}, "/staging/Wrenlings-150.deb", clock};
    }
};

} // namespace wrenlings::testing
