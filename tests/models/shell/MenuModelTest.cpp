#include "WrenlingsUI/models/shell/MenuModel.h"

#include "tests/models/SessionFixtures.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

namespace wrenlings {
namespace {

using fixtures::pack;
using fixtures::themes;
using fixtures::utc;

// One line per item: indentation for the depth, the title, then the action, "off" when disabled and "✓"
// when checked. Separators are "---". The whole tree compares as one text.
std::string action(const MenuAction& a) {
    return std::visit(
        [](const auto& v) -> std::string {
            using A = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<A, MenuAction::Pause>)
                return fmt::format("pause({})", v.minutes);
            else if constexpr (std::is_same_v<A, MenuAction::StartFocus>)
                return fmt::format("startFocus({})", v.minutes);
            else if constexpr (std::is_same_v<A, MenuAction::SetMember>)
                return fmt::format("setMember({},{})", v.theme, v.packID);
            else if constexpr (std::is_same_v<A, MenuAction::MakeHost>)
                return fmt::format("makeHost({})", v.packID);
            else if constexpr (std::is_same_v<A, MenuAction::AddMember>)
                return fmt::format("addMember({},{})", v.theme, v.packID);
            else if constexpr (std::is_same_v<A, MenuAction::RemoveTheme>)
                return fmt::format("removeTheme({})", v.theme);
            else if constexpr (std::is_same_v<A, MenuAction::OpenBrowse>)
                return fmt::format("openBrowse({})", v.packID.value_or(""));
            else if constexpr (std::is_same_v<A, MenuAction::OpenBrowseArea>)
                return fmt::format("openBrowseArea({})", v.theme);
            else if constexpr (std::is_same_v<A, MenuAction::SayHi>)
                return "sayHi";
            else if constexpr (std::is_same_v<A, MenuAction::PauseUntilMorning>)
                return "pauseUntilMorning";
            else if constexpr (std::is_same_v<A, MenuAction::Resume>)
                return "resume";
            else if constexpr (std::is_same_v<A, MenuAction::EndFocus>)
                return "endFocus";
            else if constexpr (std::is_same_v<A, MenuAction::OpenSettings>)
                return "openSettings";
            else if constexpr (std::is_same_v<A, MenuAction::FinishSetup>)
                return "finishSetup";
            else if constexpr (std::is_same_v<A, MenuAction::CheckForUpdates>)
                return "checkForUpdates";
            else if constexpr (std::is_same_v<A, MenuAction::InstallUpdate>)
                return "installUpdate";
            else
                return "quit";
        },
        a.value);
}

void outline(const std::vector<MenuItemSpec>& items, int depth, std::string& out) {
    for (const auto& item : items) {
        out += std::string(depth * 2, ' ');
        if (item.isSeparator) {
            EXPECT_EQ(item, MenuItemSpec::separator());
            out += "---\n";
            continue;
        }
        out += item.title;
        if (item.action)
            out += " -> " + action(*item.action);
        if (!item.enabled)
            out += " [off]";
        if (item.checked)
            out += " [v]";
        out += "\n";
        outline(item.children, depth + 1, out);
    }
}

std::string outline(const std::vector<MenuItemSpec>& items) {
    std::string out;
    outline(items, 0, out);
    return out;
}

class MenuModelTest : public testing::Test {
  protected:
    std::vector<MenuItemSpec> menu(const std::optional<QuietReason>& quiet = std::nullopt,
                                   bool focusActive = false,
                                   const std::optional<MenuAccess>& access = std::nullopt) const {
        return MenuModel::items(upNext, quiet, crew, packs, catalog, focusActive, calendar, access);
    }

    Calendar calendar = Calendar::utc();
    Catalog catalog = themes({{"water", "Water"}, {"eyes", "Eyes"}, {"focus", "Focus"}, {"sleep", "Sleep"}});
    std::vector<Pack> packs = {pack("melo", "Melo", "water"), pack("drip", "Drip", "water", true),
                               pack("roru", "Roru", "eyes"), pack("ollie", "Ollie", "focus"),
                               pack("boo", "Boo", "sleep")};
    Crew crew = [] {
        Crew c;
        c.set("melo", "water");
        c.set("roru", "eyes");
        return c;
    }();
    UpNext upNext{UpNext::Later{"Lunch", "roru", utc(2024, 5, 1, 12, 30)}};
};

TEST_F(MenuModelTest, BeforeSetupOnlyFinishSetupAndQuit) {
    const std::string expected = "Finish setup -> finishSetup\n"
                                 "---\n"
                                 "Quit Wrenlings -> quit\n";
    EXPECT_EQ(outline(menu(QuietReason::notOnboarded())), expected);
    EXPECT_EQ(outline(MenuModel::items(UpNext{}, QuietReason::notOnboarded(), Crew{}, {}, Catalog{}, true,
                                       calendar, MenuAccess{"x", MenuUpdates{"9.9"}})),
              expected);
}

TEST_F(MenuModelTest, TheFullMenu) {
    EXPECT_EQ(outline(menu()), "Lunch with Roru at 12:30 PM [off]\n"
                               "---\n"
                               "Poke Melo -> sayHi\n"
                               "Pause\n"
                               "  For 1 hour -> pause(60)\n"
                               "  Until tomorrow morning -> pauseUntilMorning\n"
                               "---\n"
                               "Your crew\n"
                               "  Water: Melo\n"
                               "    Drip · Add-on -> setMember(water,drip)\n"
                               "    Melo -> setMember(water,melo) [v]\n"
                               "    ---\n"
                               "    Melo is the host [off]\n"
                               "    Remove Melo (Water) -> removeTheme(water)\n"
                               "    ---\n"
                               "    More Water characters… -> openBrowseArea(water)\n"
                               "  Eyes: Roru\n"
                               "    Roru -> setMember(eyes,roru) [v]\n"
                               "    ---\n"
                               "    Make Roru the host -> makeHost(roru)\n"
                               "    Remove Roru (Eyes) -> removeTheme(eyes)\n"
                               "    ---\n"
                               "    More Eyes characters… -> openBrowseArea(eyes)\n"
                               "  ---\n"
                               "  Add to your crew\n"
                               "    Focus\n"
                               "      Ollie -> addMember(focus,ollie)\n"
                               "      ---\n"
                               "      More Focus characters… -> openBrowseArea(focus)\n"
                               "    Sleep\n"
                               "      Boo -> addMember(sleep,boo)\n"
                               "      ---\n"
                               "      More Sleep characters… -> openBrowseArea(sleep)\n"
                               "Browse characters… -> openBrowse()\n"
                               "---\n"
                               "Settings… -> openSettings\n"
                               "Quit Wrenlings -> quit\n");
}

TEST_F(MenuModelTest, PausedShowsResumeThePauseLineAndStillThePauseSubmenu) {
    const auto items = menu(QuietReason::paused(utc(2024, 5, 1, 18)));
    const std::string text = outline(items);
    EXPECT_EQ(items[1].title, "Paused until 6:00 PM");
    EXPECT_FALSE(items[1].enabled);
    EXPECT_NE(text.find("Poke Melo -> sayHi\nResume -> resume\nPause\n"), std::string::npos) << text;
    EXPECT_EQ(menu(QuietReason::paused(utc(2024, 5, 1, 0, 5)))[1].title, "Paused until 12:05 AM");
}

TEST_F(MenuModelTest, QuietLinesFollowTheReason) {
    EXPECT_EQ(menu(QuietReason::call())[1].title, "Quiet while you're on a call");
    EXPECT_EQ(menu(QuietReason::fullscreen())[1].title, "Quiet while an app is full screen");
    EXPECT_EQ(menu(QuietReason::away())[1].title, "Quiet while you're away");
    EXPECT_EQ(menu(QuietReason::focusSession(utc(2024, 5, 1, 9, 5)))[1].title, "Focus session until 9:05 AM");
    EXPECT_TRUE(menu(QuietReason::call())[2].isSeparator);
    EXPECT_TRUE(menu()[1].isSeparator) << "no quiet line without a reason";
}

TEST_F(MenuModelTest, FocusItems) {
    // No focus member and no session: no focus item at all.
    std::string text = outline(menu());
    EXPECT_EQ(text.find("focus session"), std::string::npos) << text;

    // A session running shows only its end, even without a focus member.
    text = outline(menu(std::nullopt, true));
    EXPECT_NE(text.find("End focus session -> endFocus\n---\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("Start a focus session"), std::string::npos);

    crew.set("ollie", "focus");
    text = outline(menu());
    EXPECT_NE(text.find("Start a focus session\n"
                        "  25 minutes -> startFocus(25)\n"
                        "  50 minutes -> startFocus(50)\n"
                        "---\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(outline(menu(std::nullopt, true)).find("Start a focus session"), std::string::npos);
}

TEST_F(MenuModelTest, UpdateItems) {
    const auto tail = [](const std::vector<MenuItemSpec>& items) {
        std::string out;
        for (auto it = items.end() - 4; it != items.end(); ++it)
            out += (it->isSeparator ? "---" : it->title) + "\n";
        return out;
    };
    EXPECT_EQ(tail(menu()), "Browse characters…\n---\nSettings…\nQuit Wrenlings\n");
    EXPECT_EQ(tail(menu(std::nullopt, false, MenuAccess{"melo", MenuUpdates{}})),
              "---\nSettings…\nCheck for Updates…\nQuit Wrenlings\n");
    const auto ready = menu(std::nullopt, false, MenuAccess{"melo", MenuUpdates{"1.4.0"}});
    EXPECT_EQ(tail(ready), "Install Wrenlings 1.4.0…\nSettings…\nCheck for Updates…\nQuit Wrenlings\n");
    EXPECT_EQ(ready[ready.size() - 4].action, MenuAction::installUpdate());
    EXPECT_EQ(ready[ready.size() - 2].action, MenuAction::checkForUpdates());
    EXPECT_STREQ(MenuModel::checkForUpdatesTitle, "Check for Updates…");
}

TEST_F(MenuModelTest, HostFromTheAccessAndMissingPacks) {
    // The access names the host; a host whose pack is not loaded pokes by id and is disabled.
    auto items = menu(std::nullopt, false, MenuAccess{"ghost", std::nullopt});
    EXPECT_EQ(items[2].title, "Poke ghost");
    EXPECT_FALSE(items[2].enabled);
    items = menu(std::nullopt, false, MenuAccess{std::nullopt, std::nullopt});
    EXPECT_EQ(items[2].title, "Poke");
    EXPECT_FALSE(items[2].enabled);
    EXPECT_EQ(items[2].action, MenuAction::sayHi());

    // A member whose pack is missing is listed by id, cannot be made host, and an unknown theme shows its id.
    crew.set("lost-one", "garden");
    const std::string text = outline(menu());
    EXPECT_NE(text.find("  garden: lost-one (missing)\n"
                        "    Remove lost-one (garden) -> removeTheme(garden)\n"
                        "    ---\n"
                        "    More garden characters… -> openBrowseArea(garden)\n"),
              std::string::npos)
        << text;
}

TEST_F(MenuModelTest, CrewSubmenuShapes) {
    // An empty crew with nothing to add has no "Your crew" at all.
    crew = Crew{};
    std::vector<Pack> none;
    auto items = MenuModel::items(upNext, std::nullopt, crew, none, catalog, false, calendar);
    EXPECT_EQ(outline(items).find("Your crew"), std::string::npos);
    EXPECT_EQ(items[2].title, "Poke");

    // With packs to add it holds only "Add to your crew", with no separator before it.
    items = menu();
    const auto yours =
        std::find_if(items.begin(), items.end(), [](const auto& i) { return i.title == "Your crew"; });
    ASSERT_NE(yours, items.end());
    ASSERT_EQ(yours->children.size(), 1u);
    EXPECT_EQ(yours->children[0].title, "Add to your crew");

    // A crew of one theme has no "Remove" item.
    crew.set("melo", "water");
    EXPECT_EQ(outline(menu()).find("Remove"), std::string::npos);
}

// The keys by title, all the way down; each key is one of its siblings' alone.
void keys(const std::vector<MenuItemSpec>& items, const std::string& path,
          std::map<std::string, std::string>& into) {
    std::set<std::string> siblings;
    for (const MenuItemSpec& item : items) {
        if (item.isSeparator) {
            EXPECT_TRUE(item.key.empty());
            continue;
        }
        EXPECT_FALSE(item.key.empty()) << item.title;
        EXPECT_TRUE(siblings.insert(item.key).second) << "twice under " << path << ": " << item.key;
        into[item.title] = path + "/" + item.key;
        keys(item.children, path + "/" + item.key, into);
    }
}

std::map<std::string, std::string> keys(const std::vector<MenuItemSpec>& items) {
    std::map<std::string, std::string> out;
    keys(items, "", out);
    return out;
}

TEST_F(MenuModelTest, EachItemKeepsItsKeyWhileItStandsForTheSameThing) {
    const auto plain = keys(menu());
    const auto shown = keys(MenuModel::shown(menu()));
    const auto paused = keys(menu(QuietReason::paused(utc(2024, 5, 1, 13, 0))));
    const auto setup = keys(menu(QuietReason::notOnboarded()));
    const auto focusing = keys(menu(std::nullopt, true, MenuAccess{"roru", MenuUpdates{"9.9"}}));
    upNext = UpNext{UpNext::Later{"Stretch", "melo", utc(2024, 5, 1, 15, 0)}};
    const auto later = keys(menu());

    EXPECT_EQ(setup.at("Quit Wrenlings"), plain.at("Quit Wrenlings"));
    EXPECT_EQ(later.at("Stretch with Melo at 3:00 PM"), plain.at("Lunch with Roru at 12:30 PM"));
    for (const char* title : {"For 1 hour", "Roru", "Make Roru the host", "Settings…"})
        EXPECT_EQ(paused.at(title), plain.at(title)) << title;
    EXPECT_EQ(focusing.at("Roru is the host"), plain.at("Make Roru the host")) << "the host's line";
    EXPECT_TRUE(paused.contains("Resume") && !plain.contains("Resume"));

    // The host's entry names its member: another member there is another entry.
    const auto meloHosts = keys(menu(std::nullopt, false, MenuAccess{"roru", std::nullopt}));
    crew.set("drip", "water");
    const auto dripHosts = keys(menu(std::nullopt, false, MenuAccess{"roru", std::nullopt}));
    ASSERT_TRUE(meloHosts.contains("Make Melo the host") && dripHosts.contains("Make Drip the host"));
    EXPECT_NE(dripHosts.at("Make Drip the host"), meloHosts.at("Make Melo the host"));

    // Shown, a group of submenus below the first level becomes a heading with them after it, keyed below it.
    EXPECT_EQ(shown.at("Add to your crew"), "/crew/add/heading");
    EXPECT_EQ(shown.at("Sleep"), "/crew/add/theme:sleep");
    EXPECT_EQ(plain.at("Sleep"), "/crew/add/theme:sleep");
    EXPECT_EQ(shown.at("Boo"), plain.at("Boo"));
}

TEST_F(MenuModelTest, SortingIsByComposedCodePoints) {
    catalog = themes({{"a", "beta"}, {"b", "Zeta"}, {"c", "alpha"}, {"d", "beta"}});
    packs = {pack("p2", "same", "a"),  pack("p1", "same", "a"),       pack("p3", "apple", "a"),
             pack("p4", "Zebra", "a"), pack("p5", "\u00c9mile", "a"), pack("p0", "E\u0301mile", "a"),
             pack("x", "X", "b"),      pack("y", "Y", "c"),           pack("z", "Z", "d")};
    crew = Crew{};
    // Themes: uppercase before lowercase, equal names by id.
    EXPECT_EQ(MenuModel::addableThemes(crew, packs, catalog), (std::vector<std::string>{"b", "c", "a", "d"}));
    // Packs: "Zebra" before "apple" before "Émile"; "É" composed or decomposed is one name, so the id
    // decides; equal names by id.
    const auto items = menu();
    const auto yours =
        std::find_if(items.begin(), items.end(), [](const auto& i) { return i.title == "Your crew"; });
    ASSERT_NE(yours, items.end());
    const auto& add = yours->children.at(0);
    const auto& theme = add.children.at(2);
    ASSERT_EQ(theme.title, "beta");
    std::vector<std::string> ids;
    for (const auto& child : theme.children)
        if (child.action)
            if (const auto* a = child.action->as<MenuAction::AddMember>())
                ids.push_back(a->packID);
    EXPECT_EQ(ids, (std::vector<std::string>{"p4", "p3", "p1", "p2", "p0", "p5"}));
}

TEST(MenuModel, AddableThemes) {
    const Catalog catalog = themes({{"water", "Water"}, {"eyes", "Eyes"}, {"sleep", "Sleep"}});
    Crew crew;
    crew.set("melo", "water");
    const std::vector<Pack> packs = {pack("melo", "Melo", "water"), pack("roru", "Roru", "eyes"),
                                     pack("odd", "Odd", "not-in-catalog")};
    EXPECT_EQ(MenuModel::addableThemes(crew, packs, catalog), (std::vector<std::string>{"eyes"}));
    EXPECT_TRUE(MenuModel::addableThemes(crew, {}, catalog).empty());
}

TEST(MenuModel, UpNextLineNamesTheCharacterUnlessItSpeaks) {
    const auto calendar = Calendar::utc();
    const std::vector<Pack> packs = {pack("melo", "Melo", "water")};
    const UpNext open{UpNext::OpenNow{"Lunch", "melo", utc(2024, 5, 1, 14)}};
    const UpNext later{UpNext::Later{"Bedtime", "boo", utc(2024, 5, 1, 23)}};
    const UpNext repeating{UpNext::Repeating{"Sip water", "melo", 45}};
    EXPECT_EQ(MenuModel::upNextLine(open, packs, std::nullopt, calendar), "Lunch with Melo until 2:00 PM");
    EXPECT_EQ(MenuModel::upNextLine(open, packs, "melo", calendar), "Lunch until 2:00 PM");
    EXPECT_EQ(MenuModel::upNextLine(later, packs, std::nullopt, calendar), "Bedtime with boo at 11:00 PM");
    EXPECT_EQ(MenuModel::upNextLine(later, packs, "melo", calendar), "Bedtime with boo at 11:00 PM");
    EXPECT_EQ(MenuModel::upNextLine(repeating, packs, std::nullopt, calendar),
              "Melo: Sip water about every 45 minutes");
    EXPECT_EQ(MenuModel::upNextLine(repeating, packs, "melo", calendar), "Sip water about every 45 minutes");
    EXPECT_EQ(MenuModel::upNextLine(repeating, packs, "roru", calendar),
              "Melo: Sip water about every 45 minutes");
    EXPECT_EQ(MenuModel::upNextLine(UpNext{}, packs, std::nullopt, calendar), "Nothing else today");
}

TEST(MenuModel, TooltipAndOfferName) {
    const auto calendar = Calendar::utc();
    EXPECT_EQ(MenuModel::statusTooltip(std::nullopt, calendar), "Wrenlings");
    EXPECT_EQ(MenuModel::statusTooltip(QuietReason::notOnboarded(), calendar), "Wrenlings");
    EXPECT_EQ(MenuModel::statusTooltip(QuietReason::away(), calendar), "Quiet while you're away");
    EXPECT_FALSE(MenuModel::quietLine(QuietReason::notOnboarded(), calendar));
    EXPECT_EQ(MenuModel::offerName(pack("a", "Pip", "x")), "Pip");
    EXPECT_EQ(MenuModel::offerName(pack("a", "Pip", "x", true)), "Pip \u00b7 Add-on");
}

} // namespace
} // namespace wrenlings
