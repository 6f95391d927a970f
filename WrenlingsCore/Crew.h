#pragma once

#include "WrenlingsCore/Json.h"

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wrenlings {

// The user's characters: one pack per theme, plus the chosen host.
struct Crew {
    std::vector<std::string> order;             // themes in the order they were added
    std::map<std::string, std::string> members; // theme id -> pack id
    std::optional<std::string> host;

    friend bool operator==(const Crew&, const Crew&) = default;

    // Adds or replaces the member for a theme. A theme without a member is appended to `order`, even if
    // `order` already lists it.
    void set(std::string_view packID, std::string_view theme);
    // Removes the theme's member and every occurrence of the theme in `order`; `host` stays.
    void remove(std::string_view theme);
    // `host` when it is a current member, else the member of the first theme in `order` that has one.
    std::optional<std::string> hostID() const;

    static json::Result<Crew> fromJson(const json::Value& value);
    json::Value toJson() const;
};

} // namespace wrenlings
