#pragma once

#include "WrenlingsCore/Calendar.h"
#include "WrenlingsCore/Catalog.h"
#include "WrenlingsCore/Crew.h"
#include "WrenlingsCore/Pack.h"
#include "WrenlingsCore/QuietReason.h"
#include "WrenlingsCore/UpNext.h"
#include "WrenlingsUI/models/shell/MenuAction.h"

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace wrenlings {

// One item of the status menu as a value; the builder turns a tree of them into the platform's menu.
struct MenuItemSpec {
    // What the item stands for among its siblings, the same for as long as it does whatever its title says
    // (a tray that holds the menu clicks it by the id made from it); empty for separators.
    std::string key;
    std::string title;
    std::optional<MenuAction> action; // absent for status lines, submenu parents and separators
    bool checked = false;
    std::vector<MenuItemSpec> children;
    bool enabled = true;
    bool isSeparator = false;

    // Every separator of the menu is this value.
    static MenuItemSpec separator();

    friend bool operator==(const MenuItemSpec&, const MenuItemSpec&) = default;
};

// The updater's status as the menu reads it.
struct MenuUpdates {
    std::optional<std::string> readyVersion; // an update downloaded, verified and ready to install

    friend bool operator==(const MenuUpdates&, const MenuUpdates&) = default;
};

// What the menu may offer: the host among loaded packs, and the updater (absent when none runs).
struct MenuAccess {
    std::optional<std::string> hostID;
    std::optional<MenuUpdates> updates;

    friend bool operator==(const MenuAccess&, const MenuAccess&) = default;
};

// The status menu, built from scratch each time it opens, and the texts the tooltip and the hover peek share.
namespace MenuModel {

inline constexpr int pauseMinutes = 60;
inline constexpr std::array<int, 2> focusLengths{25, 50};
inline constexpr const char* checkForUpdatesTitle = "Check for Updates…";

// The top-level items. Before setup is finished (`quiet` is notOnboarded): "Finish setup", a separator and
// "Quit Wrenlings", whatever else is given. Without `access` the host is `crew.hostID()` and there is no
// updater.
std::vector<MenuItemSpec> items(const UpNext& upNext, const std::optional<QuietReason>& quiet,
                                const Crew& crew, const std::vector<Pack>& packs, const Catalog& catalog,
                                bool focusActive, const Calendar& calendar,
                                const std::optional<MenuAccess>& access = std::nullopt);

// The items as a menu shows them: below the first level, a submenu that only groups submenus becomes a
// disabled heading followed by them, their keys and the heading's below the group's own.
std::vector<MenuItemSpec> shown(const std::vector<MenuItemSpec>& items);

// The quiet line of the reason when it has one, else the product's name.
std::string statusTooltip(const std::optional<QuietReason>& quiet, const Calendar& calendar);

// Who comes next, naming the character unless it is the speaker itself.
std::string upNextLine(const UpNext& upNext, const std::vector<Pack>& packs,
                       const std::optional<std::string>& speaker, const Calendar& calendar);

// Why the crew is quiet; absent for notOnboarded.
std::optional<std::string> quietLine(const QuietReason& reason, const Calendar& calendar);

// Catalog themes with at least one pack and no crew member, by theme name and then id.
std::vector<std::string> addableThemes(const Crew& crew, const std::vector<Pack>& packs,
                                       const Catalog& catalog);

// The pack's name, with " · Add-on" for an add-on character.
std::string offerName(const Pack& pack);

// The catalog's name of a theme, or the theme id itself when the catalog does not have it.
std::string themeName(const Catalog& catalog, const std::string& theme);

} // namespace MenuModel

} // namespace wrenlings
