#pragma once

// Small records for the session and menu tests: instants, calendars, packs and the built-in catalog.

#include "WrenlingsCore/Calendar.h"
#include "WrenlingsCore/Catalog.h"
#include "WrenlingsCore/Crew.h"
#include "WrenlingsCore/Date.h"
#include "WrenlingsCore/Pack.h"
#include "WrenlingsUI/models/shell/MenuAction.h"

#include <date/date.h>
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace wrenlings {

// Readable failures: the alternative's index in the listed order, and its pack id or theme when it has one.
inline void PrintTo(const SchedulerEvent& event, std::ostream* os) {
    *os << "event#" << event.value.index();
    if (const auto* poke = event.as<SchedulerEvent::Poke>())
        *os << "(" << poke->packID << ")";
}

inline void PrintTo(const MenuEffect& effect, std::ostream* os) {
    *os << "effect#" << effect.value.index();
    if (const auto* events = effect.as<MenuEffect::SchedulerEvents>()) {
        *os << "[";
        for (const auto& e : events->events)
            PrintTo(e, os), *os << " ";
        *os << "]";
    }
    if (const auto* browse = effect.as<MenuEffect::OpenBrowse>())
        *os << "(" << browse->packID.value_or("-") << ")";
}

inline void PrintTo(const MenuAction& action, std::ostream* os) {
    *os << "action#" << action.value.index();
}

} // namespace wrenlings

namespace wrenlings::fixtures {

// An instant given as a UTC wall time.
inline Date utc(int y, unsigned m, unsigned d, int h = 0, int mi = 0, int s = 0) {
    const auto day = date::sys_days{date::year{y} / date::month{m} / date::day{d}};
    const auto unix = day.time_since_epoch() / std::chrono::seconds{1} + h * 3600 + mi * 60 + s;
    return Date::fromUnix(static_cast<double>(unix));
}

inline Calendar zone(const char* name) {
    auto calendar = Calendar::gregorian(name);
    EXPECT_TRUE(calendar.has_value()) << name;
    return calendar.value_or(Calendar::utc());
}

// A crew of (theme, pack id) members in this order.
inline Crew crewOf(const std::vector<std::pair<std::string, std::string>>& members,
                   std::optional<std::string> host = {}) {
    Crew crew;
    for (const auto& [theme, id] : members)
        crew.set(id, theme);
    crew.host = std::move(host);
    return crew;
}

// A pack record with only what menus read.
inline Pack pack(std::string id, std::string name, std::string theme, bool addOn = false) {
    Pack p;
    p.id = std::move(id);
    p.name = std::move(name);
    p.theme = std::move(theme);
    p.addOn = addOn;
    return p;
}

// A catalog with the given theme names and no moments.
inline Catalog themes(const std::map<std::string, std::string>& names) {
    Catalog catalog;
    for (const auto& [id, name] : names)
        catalog.themes[id].name = name;
    return catalog;
}

inline Catalog builtInCatalog() {
    auto catalog = Catalog::load(WRENLINGS_SOURCE_DIR "/resources/moments.json");
    EXPECT_TRUE(catalog.has_value()) << catalog.error();
    return catalog.value_or(Catalog{});
}

// Built-in packs by folder name, as the pack loader reads them.
inline Pack builtInPack(const std::string& id) {
    auto pack = Pack::load(std::string(WRENLINGS_SOURCE_DIR "/resources/Packs/") + id + "/pack.json");
    EXPECT_TRUE(pack.has_value()) << id << ": " << pack.error();
    return pack.value_or(Pack{});
}

inline std::vector<Pack> builtInPacks(const std::vector<std::string>& ids) {
    std::vector<Pack> packs;
    for (const auto& id : ids)
        packs.push_back(builtInPack(id));
    return packs;
}

} // namespace wrenlings::fixtures
