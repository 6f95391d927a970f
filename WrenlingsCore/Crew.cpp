/*
 * Keeps which pack plays each theme, the order themes were first added in, and an optional
 * preferred host; hostID picks the host from these, and fromJson and toJson carry all three.
 */
#include "WrenlingsCore/Crew.h"

#include <algorithm>

namespace wrenlings {

void Crew::set(std::string_view packID, std::string_view theme) {
    const std::string key(theme);
    // Only a new theme joins order, so replacing a theme's pack keeps its place.
    if (!members.contains(key))
        order.push_back(key);
    members[key] = std::string(packID);
}

void Crew::remove(std::string_view theme) {
    members.erase(std::string(theme));
    // std::erase removes every entry equal to theme, duplicates read from JSON included.
    std::erase(order, theme);
}

std::optional<std::string> Crew::hostID() const {
    // host counts only while some theme still has that pack; otherwise the first theme in order
    // that has a member gives the host, and order entries without one are skipped.
    if (host) {
        for (const auto& [theme, pack] : members)
            if (pack == *host)
                return host;
    }
    for (const auto& theme : order)
        if (const auto it = members.find(theme); it != members.end())
            return it->second;
    return std::nullopt;
}

json::Result<Crew> Crew::fromJson(const json::Value& value) {
    json::Object object;
    WRENLINGS_TRY(object, json::Object::of(value));
    Crew crew;
    std::optional<std::map<std::string, std::string>> members;
    WRENLINGS_TRY(members, object.optStringMap("members"));
    if (members)
        crew.members = std::move(*members);
    std::optional<std::vector<std::string>> order;
    WRENLINGS_TRY(order, object.optStringArray("order"));
    if (order) {
        // order is taken as written, even with themes that are not members.
        crew.order = std::move(*order);
    } else {
        for (const auto& [theme, pack] : crew.members) // std::map: already in ascending order
            crew.order.push_back(theme);
    }
    WRENLINGS_TRY(crew.host, object.optString("host"));
    return crew;
}

json::Value Crew::toJson() const {
    json::Value out = {{"order", order}, {"members", members}};
    if (host)
        out["host"] = *host;
    return out;
}

} // namespace wrenlings
