/*
 * Builds the status menu as a tree of MenuItemSpec values, together with the texts that the
 * tooltip and the menu share. `items` assembles the top level from the up-next and quiet state,
 * the crew, the loaded packs and the catalog. It passes the crew section to crewItems and
 * themeItem, which list packs through sortedPacks in TextOrder's name-then-id order. `shown` then
 * rewrites that tree for display, turning group-only submenus below the first level into headed
 * sections with prefixed keys. upNextLine, quietLine and statusTooltip format times through
 * ClockFormat and name a character by its pack, or by its raw id when no loaded pack has that id.
 */
#include "WrenlingsUI/models/shell/MenuModel.h"

#include "WrenlingsUI/models/shell/ClockFormat.h"
#include "WrenlingsUI/models/shell/TextOrder.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

namespace wrenlings {

// Each separator leaves key and title empty, has no action and is disabled, so any two separators
// compare equal under the defaulted ==.
MenuItemSpec MenuItemSpec::separator() {
    MenuItemSpec entry;
    entry.enabled = false;
    entry.isSeparator = true;
    return entry;
}

namespace MenuModel {

namespace {

// A plain row that is enabled and unchecked unless told otherwise. Passing no action with enabled
// false is how status lines such as the up-next row are made.
MenuItemSpec item(std::string key, std::string title, std::optional<MenuAction> action, bool enabled = true,
                  bool checked = false) {
    MenuItemSpec entry;
    entry.key = std::move(key);
    entry.title = std::move(title);
    entry.action = std::move(action);
    entry.enabled = enabled;
    entry.checked = checked;
    return entry;
}

// A submenu parent sets only key, title and children, so it has no action and stays enabled.
MenuItemSpec submenu(std::string key, std::string title, std::vector<MenuItemSpec> children) {
    MenuItemSpec entry;
    entry.key = std::move(key);
    entry.title = std::move(title);
    entry.children = std::move(children);
    return entry;
}

// Linear search for the first pack with this id. The returned pointer points into `packs` and
// stays valid only while that vector is unchanged.
const Pack* find(const std::vector<Pack>& packs, const std::string& id) {
    const auto it = std::find_if(packs.begin(), packs.end(), [&](const Pack& p) { return p.id == id; });
    return it == packs.end() ? nullptr : &*it;
}

// The packs of one theme by name, ties by id.
std::vector<const Pack*> sortedPacks(const std::vector<Pack>& packs, const std::string& theme) {
    // Pointers into `packs`, so the sort moves pointers and never copies packs.
    std::vector<const Pack*> sorted;
    for (const Pack& pack : packs)
        if (pack.theme == theme)
            sorted.push_back(&pack);
    TextOrder::sortByNameThenID(
        sorted, [](const Pack* p) { return std::pair(std::string_view(p->name), std::string_view(p->id)); });
    return sorted;
}

// The last row of every theme submenu, both for crew themes and in the add section.
MenuItemSpec moreCharacters(const std::string& theme, const std::string& name) {
    return item("more", "More " + name + " characters…", MenuAction::openBrowseArea(theme));
}

// The submenu for one crew theme: its packs as checkable rows that switch the member, then a host
// row, a remove row and the browse row. Example: theme "birds" named "Birds" whose member "robin"
// is not among `packs` is titled "Birds: robin (missing)" and gets no "Make … the host" row.
MenuItemSpec themeItem(const std::string& theme, const std::string& memberID, const Crew& crew,
                       const std::vector<Pack>& packs, const Catalog& catalog,
                       const std::optional<std::string>& hostID) {
    const std::string name = themeName(catalog, theme);
    const Pack* member = find(packs, memberID);
    const std::string memberName = member ? member->name : memberID;

    std::vector<MenuItemSpec> children;
    // The current member's pack is the checked row; picking another pack sets it as this theme's
    // member.
    for (const Pack* pack : sortedPacks(packs, theme))
        children.push_back(item("pack:" + pack->id, offerName(*pack), MenuAction::setMember(theme, pack->id),
                                true, pack->id == memberID));
    // This separator only follows pack rows; a theme with no loaded packs goes straight to the
    // host row.
    if (!children.empty())
        children.push_back(MenuItemSpec::separator());
    // Keyed by the member it names, so that a row drawn for one member never makes another the host.
    if (hostID == memberID)
        children.push_back(item("host:" + memberID, memberName + " is the host", std::nullopt, false));
    else if (member)
        children.push_back(
            item("host:" + memberID, "Make " + memberName + " the host", MenuAction::makeHost(memberID)));
    // Removal is offered only while the crew orders more than one theme, so the last theme can't
    // be removed here.
    if (crew.order.size() > 1)
        children.push_back(
            item("remove", "Remove " + memberName + " (" + name + ")", MenuAction::removeTheme(theme)));
    children.push_back(MenuItemSpec::separator());
    children.push_back(moreCharacters(theme, name));
    // Example: "Birds: Robin" when the member's pack is loaded, "Birds: robin (missing)" when it
    // is not.
    return submenu("theme:" + theme, name + ": " + memberName + (member ? "" : " (missing)"),
                   std::move(children));
}

// Rows for the crew submenu: one themeItem per crew theme in crew order, then, when some theme can
// be added, a separator and an "Add to your crew" submenu of per-theme offer submenus.
std::vector<MenuItemSpec> crewItems(const Crew& crew, const std::vector<Pack>& packs, const Catalog& catalog,
                                    const std::optional<std::string>& hostID) {
    std::vector<MenuItemSpec> children;
    // Themes listed in `order` without an entry in `members` are skipped.
    for (const std::string& theme : crew.order)
        if (const auto member = crew.members.find(theme); member != crew.members.end())
            children.push_back(themeItem(theme, member->second, crew, packs, catalog, hostID));

    // addableThemes only returns themes with at least one pack, so each offer submenu below has a
    // pack row before its separator.
    const auto addable = addableThemes(crew, packs, catalog);
    if (addable.empty())
        return children;
    // The separator only divides the two sections; with no crew rows the add submenu comes first.
    if (!children.empty())
        children.push_back(MenuItemSpec::separator());
    std::vector<MenuItemSpec> themes;
    for (const std::string& theme : addable) {
        const std::string name = themeName(catalog, theme);
        std::vector<MenuItemSpec> offers;
        for (const Pack* pack : sortedPacks(packs, theme))
            offers.push_back(
                item("pack:" + pack->id, offerName(*pack), MenuAction::addMember(theme, pack->id)));
        offers.push_back(MenuItemSpec::separator());
        offers.push_back(moreCharacters(theme, name));
        themes.push_back(submenu("theme:" + theme, name, std::move(offers)));
    }
    children.push_back(submenu("add", "Add to your crew", std::move(themes)));
    return children;
}

std::string clock(Date date, const Calendar& calendar) {
    return ClockFormat::label(date, calendar);
}

std::string quitTitle() {
    return std::string("Quit ") + Product::name;
}

} // namespace

// Top-level rows in fixed order: status lines, separator, poke, resume, pause and focus rows,
// separator, crew and browse rows, separator, then update, settings and quit rows.
std::vector<MenuItemSpec> items(const UpNext& upNext, const std::optional<QuietReason>& quiet,
                                const Crew& crew, const std::vector<Pack>& packs, const Catalog& catalog,
                                bool focusActive, const Calendar& calendar,
                                const std::optional<MenuAccess>& access) {
    // Checked first, so none of the crew or updater state is read before setup ends.
    if (quiet && quiet->is<QuietReason::NotOnboarded>())
        return {item("finishSetup", "Finish setup", MenuAction::finishSetup()), MenuItemSpec::separator(),
                item("quit", quitTitle(), MenuAction::quit())};

    const std::optional<std::string> hostID = access ? access->hostID : crew.hostID();
    const std::optional<MenuUpdates> updates = access ? access->updates : std::nullopt;

    std::vector<MenuItemSpec> menu;
    // A disabled status line. With no speaker, each form of the line names the character.
    menu.push_back(item("upNext", upNextLine(upNext, packs, std::nullopt, calendar), std::nullopt, false));
    // A second status line appears only when quietLine has text for the reason.
    if (quiet)
        if (auto line = quietLine(*quiet, calendar))
            menu.push_back(item("quiet", std::move(*line), std::nullopt, false));
    menu.push_back(MenuItemSpec::separator());

    // Poke is enabled only when the host id resolves to a loaded pack. An unresolved host keeps
    // its raw id in the title, and no host at all gives a disabled bare "Poke".
    if (hostID) {
        const Pack* host = find(packs, *hostID);
        menu.push_back(
            item("poke", "Poke " + (host ? host->name : *hostID), MenuAction::sayHi(), host != nullptr));
    } else {
        menu.push_back(item("poke", "Poke", MenuAction::sayHi(), false));
    }
    // Resume shows only while paused, but the Pause submenu is always offered; its first entry
    // pauses for pauseMinutes.
    if (quiet && quiet->is<QuietReason::Paused>())
        menu.push_back(item("resume", "Resume", MenuAction::resume()));
    menu.push_back(submenu("pause", "Pause",
                           {item("hour", "For 1 hour", MenuAction::pause(pauseMinutes)),
                            item("morning", "Until tomorrow morning", MenuAction::pauseUntilMorning())}));
    // A running session offers only its end. Otherwise, starting one needs a crew member under the
    // "focus" theme, with one row per focusLengths entry, e.g. key "minutes:25" titled "25
    // minutes".
    if (focusActive) {
        menu.push_back(item("focus", "End focus session", MenuAction::endFocus()));
    } else if (crew.members.contains("focus")) {
        std::vector<MenuItemSpec> lengths;
        for (const int minutes : focusLengths)
            lengths.push_back(item(fmt::format("minutes:{}", minutes), fmt::format("{} minutes", minutes),
                                   MenuAction::startFocus(minutes)));
        menu.push_back(submenu("focus", "Start a focus session", std::move(lengths)));
    }
    menu.push_back(MenuItemSpec::separator());

    // The crew submenu is left out when the crew has no listed members and no theme can be added.
    if (auto children = crewItems(crew, packs, catalog, hostID); !children.empty())
        menu.push_back(submenu("crew", "Your crew", std::move(children)));
    menu.push_back(item("browse", "Browse characters…", MenuAction::openBrowse()));
    menu.push_back(MenuItemSpec::separator());

    // Install needs an updater that reports a ready version and names the product and that
    // version. Check for updates only needs an updater.
    if (updates && updates->readyVersion)
        menu.push_back(item("installUpdate",
                            fmt::format("Install {} {}…", Product::name, *updates->readyVersion),
                            MenuAction::installUpdate()));
    menu.push_back(item("settings", "Settings…", MenuAction::openSettings()));
    if (updates)
        menu.push_back(item("checkForUpdates", checkForUpdatesTitle, MenuAction::checkForUpdates()));
    menu.push_back(item("quit", quitTitle(), MenuAction::quit()));
    return menu;
}

namespace {

// A submenu that only groups further submenus.
bool onlyGroups(const MenuItemSpec& entry) {
    // True when there is at least one non-separator child and each one has children of its own. An
    // empty or separator-only submenu is not a group.
    bool any = false;
    for (const MenuItemSpec& child : entry.children) {
        if (child.isSeparator)
            continue;
        if (child.children.empty())
            return false;
        any = true;
    }
    return any;
}

// `depth` counts the menus open above `items`: 0 for the top level. `prefix` keys what a group brought up.
void shown(const std::vector<MenuItemSpec>& items, int depth, const std::string& prefix,
           std::vector<MenuItemSpec>& into) {
    // Each entry is copied with its children cleared and rebuilt below from the original, and its
    // key is prefixed by any enclosing lifted group.
    for (const MenuItemSpec& entry : items) {
        MenuItemSpec out = entry;
        if (!out.key.empty())
            out.key = prefix + out.key;
        out.children.clear();
        // Example: the top-level "crew" is handled at depth 0, so its children are at depth 1.
        // There, "add", which holds only theme submenus, becomes a disabled "add/heading" row
        // followed by "add/theme:…" submenus in the crew's own list. The crew itself also holds
        // only submenus, but at depth 0 it stays a submenu.
        if (depth >= 1 && onlyGroups(entry)) {
            // Three menus side by side are all a screen corner has room for.
            if (!into.empty() && !into.back().isSeparator)
                into.push_back(MenuItemSpec::separator());
            // The group key plus a slash prefixes the heading and every lifted child, so lifted
            // keys carry their group and differ from the group's own key.
            const std::string group = out.key + "/";
            out.key = group + "heading";
            out.enabled = false;
            out.action.reset();
            into.push_back(std::move(out));
            // Lifted children keep the same depth, so a nested group of groups flattens into this
            // same list too.
            shown(entry.children, depth, group, into);
            continue;
        }
        // A kept submenu's children start with no prefix, since they sit in a menu of their own.
        shown(entry.children, depth + 1, std::string(), out.children);
        into.push_back(std::move(out));
    }
}

} // namespace

std::vector<MenuItemSpec> shown(const std::vector<MenuItemSpec>& items) {
    std::vector<MenuItemSpec> out;
    shown(items, 0, std::string(), out);
    return out;
}

std::string statusTooltip(const std::optional<QuietReason>& quiet, const Calendar& calendar) {
    if (quiet)
        if (auto line = quietLine(*quiet, calendar))
            return std::move(*line);
    return Product::name;
}

std::string upNextLine(const UpNext& upNext, const std::vector<Pack>& packs,
                       const std::optional<std::string>& speaker, const Calendar& calendar) {
    // Example: an OpenNow labelled "Stretch" for pack "robin" named "Robin" reads "Stretch with
    // Robin until " plus the clock; with speaker "robin" the " with Robin" drops out. A Repeating
    // one reads "Robin: " + label + " about every 45 minutes" and loses the prefix for the
    // speaker.
    const auto name = [&](const std::string& id) {
        const Pack* pack = find(packs, id);
        return pack ? pack->name : id;
    };
    const auto with = [&](const std::string& id) {
        return speaker == id ? std::string() : " with " + name(id);
    };
    const auto prefix = [&](const std::string& id) {
        return speaker == id ? std::string() : name(id) + ": ";
    };

    if (const auto* open = upNext.as<UpNext::OpenNow>())
        return open->label + with(open->packID) + " until " + clock(open->until, calendar);
    if (const auto* later = upNext.as<UpNext::Later>())
        return later->label + with(later->packID) + " at " + clock(later->at, calendar);
    if (const auto* repeating = upNext.as<UpNext::Repeating>())
        return prefix(repeating->packID) + repeating->label +
               fmt::format(" about every {} minutes", repeating->everyMinutes);
    // Any other UpNext alternative reads as nothing scheduled.
    return "Nothing else today";
}

std::optional<std::string> quietLine(const QuietReason& reason, const Calendar& calendar) {
    if (const auto* paused = reason.as<QuietReason::Paused>())
        return "Paused until " + clock(paused->until, calendar);
    if (const auto* focus = reason.as<QuietReason::FocusSession>())
        return "Focus session until " + clock(focus->until, calendar);
    if (reason.is<QuietReason::Call>())
        return "Quiet while you're on a call";
    if (reason.is<QuietReason::Fullscreen>())
        return "Quiet while an app is full screen";
    if (reason.is<QuietReason::Away>())
        return "Quiet while you're away";
    // Reached for NotOnboarded and for any alternative not tested above.
    return std::nullopt;
}

std::vector<std::string> addableThemes(const Crew& crew, const std::vector<Pack>& packs,
                                       const Catalog& catalog) {
    std::vector<std::string> themes;
    for (const auto& [theme, def] : catalog.themes)
        if (!crew.members.contains(theme) &&
            std::any_of(packs.begin(), packs.end(), [&](const Pack& p) { return p.theme == theme; }))
            themes.push_back(theme);
    // Each theme here came from catalog.themes, so at() finds it. Themes sort by display name,
    // then by id.
    TextOrder::sortByNameThenID(themes, [&](const std::string& theme) {
        return std::pair(std::string_view(catalog.themes.at(theme).name), std::string_view(theme));
    });
    return themes;
}

std::string themeName(const Catalog& catalog, const std::string& theme) {
    const auto it = catalog.themes.find(theme);
    return it == catalog.themes.end() ? theme : it->second.name;
}

std::string offerName(const Pack& pack) {
    return pack.addOn ? pack.name + " \u00b7 Add-on" : pack.name;
}

} // namespace MenuModel

} // namespace wrenlings
