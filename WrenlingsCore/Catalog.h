#pragma once

#include "WrenlingsCore/Json.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace wrenlings {

// When a moment may come. Every field is optional; the present ones apply together.
struct Rule {
    struct Battery {
        double below = 0;
        bool charging = false;
        friend bool operator==(const Battery&, const Battery&) = default;
    };

    std::optional<std::string> trigger;
    std::optional<std::vector<double>> hours;
    std::optional<std::string> days;
    std::optional<std::string> once;
    std::optional<double> everyActiveMinutes;
    std::optional<double> continuousActiveMinutes;
    std::optional<double> afterActiveMinutes;
    std::optional<double> idleMinutes;
    std::optional<Battery> battery;
    std::optional<double> uptimeDays;
    std::optional<double> diskFreePercentBelow;
    std::optional<std::vector<double>> beforeBedtimeMinutes;
    std::optional<std::vector<double>> afterBedtimeMinutes;
    std::optional<bool> active;
    std::optional<double> distractingAppMinutes;
    std::optional<std::vector<double>> calendarStartsInMinutes;
    std::optional<std::string> date;
    std::optional<std::map<std::string, double>> withinMinutesOf;

    friend bool operator==(const Rule&, const Rule&) = default;

    // Strict: a present key of the wrong type fails; null counts as absent.
    static json::Result<Rule> fromJson(const json::Value& value, std::string path = "rule");
    // Only the keys the rule holds.
    json::Value toJson() const;
};

using BatteryRule = Rule::Battery;

// A list of a rule that names a window (start, end) takes part only when it holds exactly two values.
inline bool isWindow(const std::optional<std::vector<double>>& list) {
    return list && list->size() == 2;
}

struct MomentDef {
    std::string label;
    std::string about;
    Rule rule;

    friend bool operator==(const MomentDef&, const MomentDef&) = default;

    static json::Result<MomentDef> fromJson(const json::Value& value, std::string path = {});
    json::Value toJson() const;
};

struct ThemeDef {
    std::string name;
    std::string about;
    std::map<std::string, MomentDef> moments;

    friend bool operator==(const ThemeDef&, const ThemeDef&) = default;

    static json::Result<ThemeDef> fromJson(const json::Value& value, std::string path = {});
    json::Value toJson() const;
};

// The moments catalog, read strictly from "moments.json".
struct Catalog {
    std::int64_t format = 0;
    std::map<std::string, std::int64_t> linesPerMoment;
    std::map<std::string, MomentDef> universal;
    std::map<std::string, ThemeDef> themes;

    friend bool operator==(const Catalog&, const Catalog&) = default;

    struct MomentLookup {
        std::optional<std::string> theme; // absent for a universal moment
        MomentDef def;
        friend bool operator==(const MomentLookup&, const MomentLookup&) = default;
    };

    // Universal moments first, then the themes in ascending id order.
    std::optional<MomentLookup> moment(std::string_view id) const;
    // Universal ids plus the named theme's ids (universal ids alone for an unknown theme).
    std::set<std::string> requiredMoments(std::string_view theme) const;

    static json::Result<Catalog> decode(std::string_view bytes);
    static json::Result<Catalog> fromJson(const json::Value& value);
    // Reads the whole file and decodes it; the read or decoding error text is passed on.
    static json::Result<Catalog> load(const std::filesystem::path& file);
    json::Value toJson() const;
};

} // namespace wrenlings
