#pragma once

#include "WrenlingsCore/Catalog.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace wrenlings {

// One timing question of setup and of the Settings pane: a meal's time (by its moment id), the bedtime,
// or one of the rows without a time. Equal when the kind is equal and, for a meal, the meal names are.
class TimingField {
  public:
    enum class Kind { meal, bedtime, calendar, birthday, startAtLogin };

    static TimingField bedtime() { return TimingField(Kind::bedtime, {}); }
    static TimingField meal(std::string name) { return TimingField(Kind::meal, std::move(name)); }
    static TimingField calendar() { return TimingField(Kind::calendar, {}); }
    static TimingField birthday() { return TimingField(Kind::birthday, {}); }
    static TimingField startAtLogin() { return TimingField(Kind::startAtLogin, {}); }

    Kind kind() const { return kind_; }
    bool isMeal() const { return kind_ == Kind::meal; }
    // The meal's moment id ("lunch"); empty for the other kinds.
    const std::string& mealName() const { return meal_; }

    friend bool operator==(const TimingField&, const TimingField&) = default;
    std::size_t hash() const {
        std::size_t h = static_cast<std::size_t>(kind_);
        if (kind_ == Kind::meal)
            h = h * 31 + std::hash<std::string>{}(meal_);
        return h;
    }

  private:
    TimingField(Kind kind, std::string meal) : kind_(kind), meal_(std::move(meal)) {}
    Kind kind_;
    std::string meal_;
};

// The middle of a meal moment's two-value hour window, going forward across midnight (22 to 2 gives 0);
// absent when the catalog has no such moment or its window is not two values.
std::optional<double> mealWindowMiddle(std::string_view meal, const Catalog& catalog);

} // namespace wrenlings

template <> struct std::hash<wrenlings::TimingField> {
    std::size_t operator()(const wrenlings::TimingField& field) const noexcept { return field.hash(); }
};
