/*
 * Drives SettingsView with a real SettingsModel and ArtStore built from the built-in catalog and
 * packs. It checks the pane's layout, accessible names, texts and the model calls its controls
 * make. The fixture's make() rebuilds the model and the view for a crew and records every onChange
 * report, so tests count reports to see what a control wrote. settle() lets the pane rebuild rows
 * from the model, and shown() then looks widgets up again by object name. The tests cover the
 * Crew, Timing, Repeating reminders a day and General sections: crew tiles, member rows, the add
 * menu, time rows, the budget picker, birthday pickers, start at login, calendar access and update
 * rows.
 */
#include "models/SessionFixtures.h"
#include "tests/views/QtApp.h"

#include "WrenlingsUI/models/settings/SettingsModel.h"
#include "WrenlingsUI/views/kit/FormControls.h"
#include "WrenlingsUI/views/kit/TextBlock.h"
#include "WrenlingsUI/views/kit/WRButtonStyle.h"
#include "WrenlingsUI/views/kit/WRColor.h"
#include "WrenlingsUI/views/kit/WRSwitch.h"
#include "WrenlingsUI/views/kit/WRType.h"
#include "WrenlingsUI/views/settings/CrewCard.h"
#include "WrenlingsUI/views/settings/FormSection.h"
#include "WrenlingsUI/views/settings/SettingsRows.h"
#include "WrenlingsUI/views/settings/SettingsView.h"
#include "WrenlingsUI/views/setup/TimingWidgets.h"
#include "WrenlingsUI/views/stage/ArtStore.h"
#include "WrenlingsUI/views/stage/GuidePeek.h"

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QAccessible>
#include <QApplication>
#include <QDeadlineTimer>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextDocument>

#include <algorithm>
#include <set>

namespace wrenlings {
namespace {

using fixtures::crewOf;
using TimingField = SettingsModel::TimingField;

// The ten built-in pack ids, loaded by default and split into small crews by
// EveryBuiltInTileShowsItsWholeText.
const std::vector<std::string> allBuiltIns = {"bolt",   "snooze", "coach-flex", "kapi",       "melo",
                                              "mirchi", "ollie",  "roru",       "sir-pounce", "ticky"};

// Lets the pane bring itself up to date and the rows it replaced go away.
void settle() {
    // Three rounds, because a rebuild can post further events; deferred deletions are sent
    // explicitly so that rows removed with deleteLater are really destroyed before the next
    // lookup.
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// The widget of that name shown in the pane, or nothing.
template <class W = QWidget> W* shown(QWidget* root, const QString& name) {
    // Several widgets can share a name while replaced rows wait for deletion, so the first one
    // visible within root is taken.
    for (W* w : root->findChildren<W*>(name))
        if (w->isVisibleTo(root))
            return w;
    return nullptr;
}

std::vector<QString> items(QComboBox* box) {
    std::vector<QString> out;
    for (int i = 0; i < box->count(); ++i)
        out.push_back(box->itemText(i));
    return out;
}

// A tooltip as it reads on screen.
QString tip(const QWidget* w) {
    // Tooltips may be rich text; rendering them through a QTextDocument gives the text a user
    // reads, so an escaped name reads back exactly as typed.
    QTextDocument doc;
    doc.setHtml(w->toolTip());
    return doc.toPlainText();
}

// Where a widget lies in the pane.
QRect frameIn(QWidget* w, QWidget* root) {
    // Maps the widget's origin into root's coordinates; the size is unchanged because only a
    // translation applies.
    return QRect(w->mapTo(root, QPoint(0, 0)), w->size());
}

// A stand-in for the updater's model: the pane only passes it on to the rows' factory, never reads it.
std::shared_ptr<UpdatesModel> standInUpdates() {
    auto owner = std::make_shared<int>(0);
    return std::shared_ptr<UpdatesModel>(owner, reinterpret_cast<UpdatesModel*>(owner.get()));
}

class SettingsViewTest : public ::testing::Test {
  protected:
    // Fonts are registered so that text is measured with the same faces the app uses when they are
    // available.
    void SetUp() override {
        testing::qtApp();
        WRType::registerFonts();
    }

    void make(Crew crew, Settings settings = {}, std::vector<std::string> packIDs = allBuiltIns,
              UpdateRowsFactory rows = {}) {
        view.reset();
        const auto packs = fixtures::builtInPacks(packIDs);
        std::map<std::string, Pack> byID;
        for (const Pack& p : packs)
            byID.emplace(p.id, p);
        // The art store reads pictures from the source tree's Packs folder, with no extra pack
        // folders, and knows only the loaded packs.
        art = std::make_shared<ArtStore>(WRENLINGS_SOURCE_DIR "/resources/Packs",
                                         std::map<std::string, std::filesystem::path>{}, byID);
        model = std::make_shared<SettingsModel>(catalog, packs, std::move(crew), std::move(settings));
        // Every change the model reports is recorded, so tests count reports to know how many
        // writes a control made.
        model->onChange = [this](const Crew& c, const Settings& s) { reports.emplace_back(c, s); };
        // Drops the reports left from a previous make().
        reports.clear();
        view = std::make_unique<SettingsView>(model, art, std::move(rows));
        // A fixed size keeps margins and column widths predictable: at 700 wide the side margin is
        // 50.
        view->resize(700, 720);
        view->show();
        settle();
    }

    FormSection* section(const char* title) { return view->section(title); }

    Catalog catalog = fixtures::builtInCatalog();
    std::shared_ptr<ArtStore> art;
    std::shared_ptr<SettingsModel> model;
    std::unique_ptr<SettingsView> view;
    std::vector<std::pair<Crew, Settings>> reports;
};

// MARK: - Page

TEST(SettingsViewLayout, SideMargins) {
    // Pairs of pane width and expected margin: at 624, 625 and 400 the margin stays at 12, 626
    // gives 13, 700 gives 50 and 1001 gives 200.
    const std::pair<int, int> cases[] = {{700, 50}, {1001, 200}, {624, 12}, {625, 12}, {626, 13}, {400, 12}};
    for (const auto& [width, margin] : cases)
        EXPECT_EQ(SettingsView::sideMargin(width), margin) << width;
}

TEST_F(SettingsViewTest, TheColumnIsCentredOnPaperWhateverTheScrollBar) {
    make(crewOf({{"water", "melo"}, {"sleep", "snooze"}, {"meals", "mirchi"}}));
    // The page must scroll here, so that the test shows the column does not shift by the scroll
    // bar's width.
    ASSERT_TRUE(view->scrollArea()->verticalScrollBar()->isVisible()) << "the page scrolls at this height";
    struct Case {
        int width, x, column;
    };
    // At 1001 the margin is 200 on each side and the odd pixel goes to the column, which is then
    // 601 wide.
    for (const Case& c : {Case{700, 50, 600}, Case{1001, 200, 601}, Case{900, 150, 600}}) {
        view->resize(c.width, 720);
        settle();
        for (const char* title : {"Crew", "Timing", "Repeating reminders a day", "General"}) {
            const QRect card = frameIn(section(title)->card(), view.get());
            EXPECT_EQ(card.x(), c.x) << c.width << " " << title;
            EXPECT_EQ(card.width(), c.column) << c.width << " " << title;
        }
    }
    view->resize(600, 720);
    settle();
    EXPECT_EQ(frameIn(section("Crew")->card(), view.get()).x(), 12) << "narrow panes keep 12 points";

    const QImage page = view->grab().toImage();
    // A corner outside the cards shows the paper colour, so the page background is painted.
    EXPECT_EQ(testing::pixel(page, 4, 4), WRColor::paper);
}

TEST_F(SettingsViewTest, SectionsInOrderWithTheirHeadingsAndFooters) {
    make(crewOf({{"water", "melo"}, {"meals", "mirchi"}}));
    // Each section must lie below the previous one, in the listed order.
    int lastY = -1;
    for (const char* title : {"Crew", "Timing", "Repeating reminders a day", "General"}) {
        FormSection* s = section(title);
        ASSERT_TRUE(s && s->isVisibleTo(view.get())) << title;
        EXPECT_EQ(s->heading()->text(), title);
        EXPECT_GT(s->y(), lastY) << title;
        lastY = s->y();
        // Each heading is exposed to accessibility as a heading, with its title as its name.
        auto* heading = QAccessible::queryAccessibleInterface(s->heading());
        ASSERT_NE(heading, nullptr);
        EXPECT_EQ(heading->role(), QAccessible::Heading);
        EXPECT_EQ(heading->text(QAccessible::Name), title);
    }
    EXPECT_EQ(section("Crew")->footer()->textLabel()->text(), SettingsView::crewFooter);
    EXPECT_EQ(section("Timing")->footer()->textLabel()->text(), SettingsView::timingFooter);
    EXPECT_EQ(section("Repeating reminders a day")->footer()->textLabel()->text(),
              SettingsView::budgetFooter);
    // The General footer text comes from the model, not from the view.
    EXPECT_EQ(section("General")->footer()->textLabel()->text().toStdString(), SettingsModel::alwaysQuiet);
    EXPECT_EQ(section("General")->footer()->symbol(), "moon.zzz");
}

TEST_F(SettingsViewTest, EveryControlIsNamedAndEveryLabelIsPlainText) {
    Settings s;
    s.birthday = MonthDay{2, 3};
    s.timing.bedtime = 22;
    // Four members make Timing show its rows and add the calendar row, while the birthday and the
    // later bedtime bring up the remove and reset controls.
    make(crewOf({{"water", "melo"}, {"sleep", "snooze"}, {"meals", "mirchi"}, {"schedule", "ticky"}}), s);
    std::set<QString> names;
    int controls = 0;
    for (QWidget* w : view->findChildren<QWidget*>()) {
        // The scroll area and its direct children are skipped, so only the pane's own widgets are
        // checked.
        if (!w->isVisibleTo(view.get()) || w == view->scrollArea() || w->parent() == view->scrollArea())
            continue;
        if (auto* label = qobject_cast<QLabel*>(w)) {
            // Plain text keeps names that come from packs from being read as markup.
            EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
        }
        // A control is anything reachable by Tab, or any button even without tab focus; scroll
        // bars are left out.
        const bool control = (w->focusPolicy() & Qt::TabFocus) || qobject_cast<QAbstractButton*>(w);
        if (!control || qobject_cast<QScrollBar*>(w))
            continue;
        ++controls;
        EXPECT_FALSE(w->accessibleName().isEmpty())
            << w->metaObject()->className() << " " << w->objectName().toStdString();
        names.insert(w->accessibleName());
    }
    // Requiring more than 20 controls keeps the loop from passing while finding nothing.
    EXPECT_GT(controls, 20);
    for (const char* name : {"Water",
                             "Remove Melo (Water)",
                             "Browse characters\u2026",
                             "Add to your crew",
                             "Host",
                             "Bedtime",
                             "Bedtime later",
                             "Bedtime earlier",
                             "Reset to 11:00 PM",
                             "Lunch",
                             "Lunch earlier",
                             "Lunch later",
                             "Calm 4",
                             "Normal 8",
                             "Chatty 12",
                             "Month",
                             "Day",
                             "Remove birthday",
                             "Start at login",
                             "Allow Calendar access"})
        EXPECT_TRUE(names.contains(QString::fromUtf8(name))) << name;
}

// MARK: - Crew

TEST(CrewCardLayout, ColumnsFollowTheTileCount) {
    // One column for zero or one tile, one column per tile up to three, and three columns from
    // then on.
    const std::pair<std::size_t, int> cases[] = {{0, 1}, {1, 1}, {2, 2}, {3, 3}, {4, 3}, {7, 3}};
    for (const auto& [tiles, columns] : cases)
        EXPECT_EQ(CrewCard::columns(tiles), columns) << tiles;
}

TEST_F(SettingsViewTest, CrewTilesInCrewOrderWithOneHost) {
    Crew crew = crewOf(
        {{"water", "melo"}, {"eyes", "gone"}, {"sleep", "snooze"}, {"meals", "mirchi"}, {"tech", "bolt"}},
        "snooze");
    crew.order.push_back("focus"); // listed without a member
    make(crew);
    auto* card = shown<CrewCard>(view.get(), "crewCard");
    ASSERT_NE(card, nullptr);
    const auto tiles = card->tiles();
    ASSERT_EQ(tiles.size(), 4u) << "no tile for a missing pack or a theme without member";
    // Four tiles are laid out in three columns.
    EXPECT_EQ(card->columnCount(), 3);
    std::vector<std::string> shownIDs;
    for (CrewTile* t : tiles)
        shownIDs.push_back(t->packID());
    EXPECT_EQ(shownIDs, (std::vector<std::string>{"melo", "snooze", "mirchi", "bolt"}));

    // Three equal columns, the fourth tile on a new row under the first.
    EXPECT_NEAR(tiles[0]->width(), tiles[1]->width(), 1);
    EXPECT_NEAR(tiles[1]->width(), tiles[2]->width(), 1);
    // The gap between neighbouring tiles is exactly columnSpacing.
    EXPECT_EQ(tiles[1]->x() - tiles[0]->x() - tiles[0]->width(), CrewCard::columnSpacing);
    EXPECT_EQ(tiles[3]->x(), tiles[0]->x());
    EXPECT_GE(tiles[3]->y() - tiles[0]->y() - tiles[0]->height(), CrewCard::rowSpacing);
    EXPECT_EQ(tiles[0]->portrait()->height(), PortraitBox::boxHeight);

    EXPECT_EQ(tiles[0]->themeLine()->text(), "Water");
    // The host's tile adds Host to its theme line after a middle dot.
    EXPECT_EQ(tiles[1]->themeLine()->text(), QString::fromUtf8("Sleep \u00b7 Host"));
    // The tile shows the pack's display name, not its id.
    EXPECT_EQ(tiles[1]->nameText()->text(), "Boo");
    EXPECT_EQ(tiles[1]->aboutText()->text().toStdString(), catalog.themes.at("sleep").about);
    // The tile as a whole is one static text element whose name joins the name, the theme line and
    // the about text with commas.
    auto* combined = QAccessible::queryAccessibleInterface(tiles[1]);
    ASSERT_NE(combined, nullptr);
    EXPECT_EQ(combined->role(), QAccessible::StaticText);
    EXPECT_EQ(combined->text(QAccessible::Name).toStdString(),
              "Boo, Sleep \u00b7 Host, " + catalog.themes.at("sleep").about);
    for (int i = 0; i < combined->childCount(); ++i)
        EXPECT_TRUE(combined->child(i)->state().invisible)
            << "read as one element: its parts are not offered";

    // The portrait: the wallpaper beside the island, the menu bar across the top, the character inside.
    EXPECT_TRUE(tiles[0]->portrait()->hasImage());
    const QImage portrait = tiles[0]->portrait()->grab().toImage();
    // The point (8, 60) falls on the wallpaper beside the island, and (12, 6) falls in the menu
    // bar strip.
    EXPECT_EQ(testing::pixel(portrait, 8, 60), WRColor::wallpaper);
    EXPECT_EQ(testing::pixel(portrait, 8 + 4, 6), WRColor::menuBar);

    // About texts wrap to the lines they need (see EveryBuiltInTileShowsItsWholeText).
    TextBlock longText(QString("wwwwwwww ").repeated(40),
                       TextBlock::Style{WRType::meta(), WRColor::slate, Qt::AlignLeft, 0, 2, 0});
    // Forty repeats of a wide word cannot fit in two lines at 150 wide, so the text is cut to two
    // lines and the second ends with an ellipsis (U+2026).
    const auto cut = longText.lines(150);
    ASSERT_EQ(cut.size(), 2);
    EXPECT_TRUE(cut[1].endsWith(QChar(0x2026)));
}

TEST_F(SettingsViewTest, EveryBuiltInTileShowsItsWholeText) {
    // Three tiles to a row is the narrowest a tile gets; a lone tile is the widest.
    std::vector<std::vector<std::string>> crews;
    // Splits the ten ids into crews of three, three, three and one, then adds a lone melo crew for
    // the widest tile.
    for (std::size_t i = 0; i < allBuiltIns.size(); i += 3)
        crews.emplace_back(allBuiltIns.begin() + static_cast<long>(i),
                           allBuiltIns.begin() + static_cast<long>(std::min(i + 3, allBuiltIns.size())));
    crews.push_back({"melo"});
    for (const auto& ids : crews) {
        std::vector<std::pair<std::string, std::string>> members;
        // Each pack is placed under its own theme so that it forms a valid member.
        for (const std::string& id : ids)
            members.emplace_back(fixtures::builtInPack(id).theme, id);
        make(crewOf(members));
        auto* card = shown<CrewCard>(view.get(), "crewCard");
        ASSERT_NE(card, nullptr);
        ASSERT_EQ(card->tiles().size(), ids.size());
        for (CrewTile* t : card->tiles()) {
            SCOPED_TRACE(t->packID());
            for (TextBlock* block : {t->nameText(), t->themeLine(), t->aboutText()}) {
                // Lines are taken at the block's actual width; joined and with whitespace
                // collapsed, they must equal the whole text with no ellipsis, so nothing was cut.
                const QStringList lines = block->lines(block->width());
                EXPECT_EQ(lines.join(' ').simplified().toStdString(),
                          block->text().simplified().toStdString());
                EXPECT_FALSE(lines.join(' ').contains(QChar(0x2026))) << block->text().toStdString();
                // Half a pixel allows for rounding of a fractional text height.
                EXPECT_GE(block->height() + 0.5, block->textHeight(block->width())) << "clipped";
                EXPECT_LE(frameIn(block, t).bottom(), t->height()) << "outside its tile";
            }
        }
    }
}

TEST_F(SettingsViewTest, AHostOutsideTheTilesMarksNone) {
    // Only melo is loaded, so the pack for gone is missing while gone stays the host.
    make(crewOf({{"water", "melo"}, {"eyes", "gone"}}, "gone"), {}, {"melo"});
    // The host's pack is not loaded: it keeps its place in the host picker, and no tile is the host's.
    auto* card = shown<CrewCard>(view.get(), "crewCard");
    ASSERT_EQ(card->tiles().size(), 1u);
    EXPECT_EQ(card->tiles()[0]->themeLine()->text(), "Water");
    // Without a loaded pack, the picker shows the host's bare id.
    EXPECT_EQ(shown<PopUpPicker>(view.get(), "hostPicker")->currentText(), "gone");
    // An empty crew still shows the card, with no tiles and one column.
    make(Crew{});
    card = shown<CrewCard>(view.get(), "crewCard");
    EXPECT_TRUE(card->tiles().empty());
    EXPECT_EQ(card->columnCount(), 1);
}

TEST_F(SettingsViewTest, APackWithoutArtShowsTheEmptyDesktop) {
    make(crewOf({{"water", "melo"}}));
    Pack melo = fixtures::builtInPack("melo");
    // A missing expressions file and a store rooted in a folder that does not exist leave the tile
    // without art.
    melo.expressions.file = "missing.png";
    CrewTile tile(melo,
                  std::make_shared<ArtStore>("/nonexistent", std::map<std::string, std::filesystem::path>{},
                                             std::map<std::string, Pack>{{melo.id, melo}}),
                  "Water", "", false);
    EXPECT_FALSE(tile.portrait()->hasImage());
    tile.resize(180, 180);
    const QImage img = tile.portrait()->grab().toImage();
    IslandPortrait* portrait = tile.portrait()->portrait();
    const QRectF island = portrait->islandRect().translated(portrait->pos());
    // Six pixels above the island's bottom edge is black island and six pixels below it is
    // wallpaper, so the empty desktop is still drawn.
    EXPECT_EQ(testing::pixel(img, int(island.center().x()), int(island.bottom()) - 6), QColor(0, 0, 0));
    EXPECT_EQ(testing::pixel(img, int(island.center().x()), int(island.bottom()) + 6), WRColor::wallpaper);
}

TEST_F(SettingsViewTest, MemberRowsPickersAndRemoveButtons) {
    Pack addOn = fixtures::builtInPack("roru");
    addOn.id = "roru-plus";
    addOn.addOn = true;
    // No loaded pack has the id drizzle-old, so the water member shows as not available.
    make(crewOf({{"water", "drizzle-old"}, {"eyes", "roru"}}));
    auto packs = fixtures::builtInPacks(allBuiltIns);
    packs.push_back(addOn);
    // An add-on copy of roru gives the eyes picker a second choice.
    model->setPacks(packs);
    settle();

    // A member whose pack is gone: "Not available" and a usable remove button named after the id.
    auto* missing = shown<QLabel>(view.get(), "notAvailable:water");
    ASSERT_NE(missing, nullptr);
    EXPECT_EQ(missing->text(), "Not available");
    EXPECT_EQ(missing->palette().color(QPalette::WindowText), WRColor::slate);
    EXPECT_EQ(shown(view.get(), "memberPicker:water"), nullptr);
    auto* removeWater = shown<QAbstractButton>(view.get(), "removeMember:water");
    ASSERT_NE(removeWater, nullptr);
    EXPECT_TRUE(removeWater->isEnabled());
    // Without a pack, the id is used where the name would go.
    EXPECT_EQ(removeWater->accessibleName(), "Remove drizzle-old (Water)");
    EXPECT_EQ(tip(removeWater), "Remove drizzle-old (Water)");

    auto* eyes = shown<PopUpPicker>(view.get(), "memberPicker:eyes");
    ASSERT_NE(eyes, nullptr);
    EXPECT_EQ(eyes->accessibleName(), "Eyes");
    // Add-ons are listed after their base pack, with a suffix after a middle dot.
    EXPECT_EQ(items(eyes), (std::vector<QString>{"Roru", QString::fromUtf8("Roru \u00b7 Add-on")}));
    EXPECT_EQ(eyes->currentText(), "Roru");
    EXPECT_LT(frameIn(shown(view.get(), "memberRow:water"), view.get()).y(),
              frameIn(shown(view.get(), "memberRow:eyes"), view.get()).y())
        << "rows in crew order";

    // The host picker shows bare names and selects the shown host.
    auto* host = shown<PopUpPicker>(view.get(), "hostPicker");
    ASSERT_NE(host, nullptr);
    // The host picker shows names without the Add-on suffix, and shows the missing member by its
    // id.
    EXPECT_EQ(items(host), (std::vector<QString>{"drizzle-old", "Roru"}));
    EXPECT_EQ(host->currentText(), "drizzle-old");

    // Choosing in a picker is one model call; the rows follow the model afterwards.
    emit eyes->activated(1);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].first.members.at("eyes"), "roru-plus");
    settle();
    // After settle, the rebuilt picker shows the chosen add-on.
    EXPECT_EQ(shown<PopUpPicker>(view.get(), "memberPicker:eyes")->currentText(),
              QString::fromUtf8("Roru \u00b7 Add-on"));

    host = shown<PopUpPicker>(view.get(), "hostPicker");
    EXPECT_EQ(items(host), (std::vector<QString>{"drizzle-old", "Roru"}));
    emit host->activated(1);
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[1].first.host, "roru-plus");

    // Removing water leaves a single member.
    shown<QAbstractButton>(view.get(), "removeMember:water")->click();
    ASSERT_EQ(reports.size(), 3u);
    settle();
    EXPECT_EQ(shown(view.get(), "memberRow:water"), nullptr);
    EXPECT_EQ(shown(view.get(), "hostPicker"), nullptr) << "one member: no host picker";
    auto* last = shown<QAbstractButton>(view.get(), "removeMember:eyes");
    // The last member cannot be removed: its button stays, but it is disabled and has an
    // explaining tip.
    EXPECT_FALSE(last->isEnabled());
    EXPECT_EQ(tip(last), SettingsView::removeDisabledTip);
    EXPECT_EQ(last->accessibleName(), "Remove Roru (Eyes)");
}

TEST_F(SettingsViewTest, NamesThatLookLikeMarkupStayText) {
    Pack bold = fixtures::builtInPack("roru");
    bold.id = "bold";
    bold.name = "<b>Bold</b>";
    auto packs = fixtures::builtInPacks({"melo"});
    packs.push_back(bold);
    // The bold pack arrives through setPacks after make(), so its row is built from that update.
    make(crewOf({{"water", "melo"}, {"eyes", "bold"}}), {}, {"melo"});
    model->setPacks(packs);
    settle();
    auto* remove = shown<QAbstractButton>(view.get(), "removeMember:eyes");
    ASSERT_NE(remove, nullptr);
    // The name reaches the accessible name, the tooltip, the picker and the tile unchanged, so the
    // markup is shown as text.
    EXPECT_EQ(remove->accessibleName(), "Remove <b>Bold</b> (Eyes)");
    EXPECT_EQ(tip(remove), "Remove <b>Bold</b> (Eyes)");
    EXPECT_EQ(shown<PopUpPicker>(view.get(), "memberPicker:eyes")->currentText(), "<b>Bold</b>");
    EXPECT_EQ(shown<CrewCard>(view.get(), "crewCard")->tiles()[1]->nameText()->text(), "<b>Bold</b>");
}

TEST_F(SettingsViewTest, TheAddMenuOffersAddableThemesAndAddsOnChoice) {
    Pack addOn = fixtures::builtInPack("bolt");
    addOn.id = "bolt-plus";
    addOn.name = "Bolt & Co";
    addOn.addOn = true;
    auto packs = fixtures::builtInPacks({"melo", "bolt", "roru"});
    packs.push_back(addOn);
    // Only melo is loaded at first; setPacks then offers bolt, roru and the add-on.
    make(crewOf({{"water", "melo"}}), {}, {"melo"});
    model->setPacks(packs);
    settle();

    auto* add = shown<MenuButton>(view.get(), "addToCrew");
    ASSERT_NE(add, nullptr);
    EXPECT_EQ(add->text(), "Choose");
    const auto submenus = add->menu()->actions();
    // The submenus list the themes not yet in the crew that have a loaded pack: eyes through roru,
    // and tech through bolt and its add-on.
    ASSERT_EQ(submenus.size(), 2);
    EXPECT_EQ(submenus[0]->text(), "Eyes");
    EXPECT_EQ(submenus[1]->text(), "Tech");
    const auto offers = submenus[1]->menu()->actions();
    ASSERT_EQ(offers.size(), 2);
    EXPECT_EQ(offers[0]->text(), "Bolt");
    // QAction text uses & for mnemonics, so the name's & is doubled to show it literally.
    EXPECT_EQ(offers[1]->text(), QString::fromUtf8("Bolt && Co \u00b7 Add-on"))
        << "an & is shown, not a shortcut";

    // Choosing the add-on adds the tech theme, and that is reported once.
    offers[1]->trigger();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].first.order, (std::vector<std::string>{"water", "tech"}));
    settle();
    ASSERT_NE(shown(view.get(), "memberRow:tech"), nullptr);
    add = shown<MenuButton>(view.get(), "addToCrew");
    ASSERT_NE(add, nullptr);
    // With tech added, only the eyes submenu is left.
    EXPECT_EQ(add->menu()->actions().size(), 1);

    // Adding the last addable theme straight on the model removes the whole add row.
    model->addTheme("eyes", "roru");
    settle();
    EXPECT_EQ(shown(view.get(), "addRow"), nullptr) << "nothing left to add";
}

// A click as the pointer gives it: press and release at a point of the widget.
void clickAt(QWidget* target, QPoint at) {
    // Press and release are sent synchronously at the same point, with the button held during the
    // press and no button held after it.
    const QPointF local(at);
    QMouseEvent press(QEvent::MouseButtonPress, local, target->mapToGlobal(local), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, local, target->mapToGlobal(local), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &release);
}

// Opens the button's menu by a click and picks the first entry that chooses something, going through
// the submenus on the way as the pointer would. Returns the path of titles it took.
QStringList pickFirst(MenuButton* button) {
    clickAt(button, button->rect().center());
    QCoreApplication::processEvents();
    QMenu* menu = button->menu();
    // A click that opened nothing gives an empty path.
    if (!menu->isVisible())
        return {};
    QStringList path;
    for (;;) {
        const auto actions = menu->actions();
        if (actions.isEmpty())
            return path;
        QAction* action = actions.front();
        path << action->text();
        // Clicking an entry either chooses it or opens its submenu.
        clickAt(menu, menu->actionGeometry(action).center());
        QCoreApplication::processEvents();
        if (!action->menu())
            return path;
        menu = action->menu();
        // A submenu opens after the menu's short popup delay.
        const QDeadlineTimer patience(5000);
        // Events are pumped in 20 ms slices until the submenu shows or five seconds pass; a
        // submenu that never shows ends the walk with the path so far.
        while (!menu->isVisible() && !patience.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        if (!menu->isVisible())
            return path;
    }
}

TEST_F(SettingsViewTest, EveryMenuButtonOpensAndPicksWhileThePaneRebuilds) {
    struct Case {
        const char* name;
        Crew crew;
        std::vector<std::string> openThemes; // the themes in the crew after the pick
    };
    // In both cases care is the theme that picking the first entry adds.
    const Case cases[] = {
        {"one theme, add the first offered", crewOf({{"water", "melo"}}), {"water", "care"}},
        {"two themes", crewOf({{"water", "melo"}, {"sleep", "snooze"}}), {"water", "sleep", "care"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        make(c.crew);
        // Every menu button that is visible before picking is tried in turn.
        std::vector<MenuButton*> buttons;
        for (auto* b : view->findChildren<MenuButton*>())
            if (b->isVisibleTo(view.get()))
                buttons.push_back(b);
        ASSERT_FALSE(buttons.empty());
        for (MenuButton* button : buttons) {
            const QStringList path = pickFirst(button);
            ASSERT_EQ(path.size(), 2) << "a theme, then a character";
            settle();
        }
        ASSERT_FALSE(reports.empty());
        EXPECT_EQ(reports.back().first.order, c.openThemes);
        ASSERT_NE(shown(view.get(), "memberRow:care"), nullptr);

        // The menu stays usable after its row was built again.
        if (auto* add = shown<MenuButton>(view.get(), "addToCrew")) {
            EXPECT_EQ(pickFirst(add).size(), 2);
            settle();
        }
    }
}

TEST_F(SettingsViewTest, AnEmptyCrewKeepsTheCardAndBrowse) {
    make(Crew{});
    int browsed = 0;
    model->onBrowse = [&] { ++browsed; };
    auto* card = section("Crew")->card();
    std::vector<QString> rows;
    // Visible rows are collected by object name.
    for (QWidget* row : card->rows())
        if (row->isVisibleTo(view.get()))
            rows.push_back(row->objectName());
    EXPECT_EQ(rows.size(), 3u) << "the card, the browse button and the add row";
    EXPECT_NE(shown(view.get(), "addRow"), nullptr);
    EXPECT_EQ(shown(view.get(), "hostRow"), nullptr);
    shown<QAbstractButton>(view.get(), "browseCharacters")->click();
    EXPECT_EQ(browsed, 1);
    // Timing stays hidden without a sleep or meals member.
    EXPECT_FALSE(section("Timing")->isVisibleTo(view.get()));
}

TEST_F(SettingsViewTest, FocusStaysOnAControlWhoseRowIsBuiltAgain) {
    make(crewOf({{"water", "melo"}, {"eyes", "roru"}}));
    // Focus lands on a widget only when its window is active.
    QApplication::setActiveWindow(view.get());
    shown(view.get(), "memberPicker:eyes")->setFocus();
    ASSERT_EQ(QApplication::focusWidget(), shown(view.get(), "memberPicker:eyes"));
    // sync replaces the crew and settings as if the change came from elsewhere, and it must not be
    // reported back through onChange.
    model->sync(crewOf({{"water", "melo"}, {"eyes", "roru"}, {"tech", "bolt"}}), model->settings());
    settle();
    ASSERT_NE(shown(view.get(), "memberRow:tech"), nullptr) << "a change from elsewhere shows at once";
    EXPECT_EQ(QApplication::focusWidget(), shown(view.get(), "memberPicker:eyes"));
    EXPECT_TRUE(reports.empty());
}

// MARK: - Timing

TEST_F(SettingsViewTest, TimingRowsFollowTheSleepAndMealsMembers) {
    make(crewOf({{"water", "melo"}}));
    // With no sleep or meals member, the Timing section is hidden.
    EXPECT_FALSE(section("Timing")->isVisibleTo(view.get()));

    model->addTheme("sleep", "snooze");
    settle();
    ASSERT_TRUE(section("Timing")->isVisibleTo(view.get()));
    ASSERT_NE(shown(view.get(), "timeRow:bedtime"), nullptr);
    EXPECT_EQ(section("Timing")->card()->rows().size(), 1u);
    EXPECT_EQ(section("Timing")->footer(), nullptr) << "the bedtime alone has no footer";

    model->addTheme("meals", "mirchi");
    settle();
    std::vector<QString> titles;
    for (QWidget* row : section("Timing")->card()->rows())
        titles.push_back(row->findChild<TimeSettingRow*>()->titleLabel()->text());
    // Bedtime comes first, then the meals in the order of the day.
    EXPECT_EQ(titles, (std::vector<QString>{"Bedtime", "Breakfast", "Lunch", "Snack", "Dinner"}));
    ASSERT_NE(section("Timing")->footer(), nullptr);
    EXPECT_EQ(section("Timing")->footer()->textLabel()->text(), SettingsView::timingFooter);
}

TEST_F(SettingsViewTest, ATimeRowStepsResetsAndColoursItsTime) {
    make(crewOf({{"sleep", "snooze"}}));
    auto* row = shown(view.get(), "timeRow:bedtime")->findChild<TimeSettingRow*>();
    ASSERT_NE(row, nullptr);
    // The caption names the display name of the sleep member.
    EXPECT_EQ(row->captionLabel()->text(), "for Boo, wind down starts an hour before");
    EXPECT_EQ(row->timeLabel()->text(), "11:00 PM");
    EXPECT_EQ(row->timeLabel()->palette().color(QPalette::WindowText), WRColor::ink);
    EXPECT_TRUE(row->defaultLabel()->isVisibleTo(row));
    EXPECT_FALSE(row->resetButton()->isVisibleTo(row));
    // The time label is at least timeWidth wide.
    EXPECT_GE(row->timeLabel()->width(), TimeSettingRow::timeWidth);

    // Each step moves the time by 30 minutes: from 11:00 PM to 11:30 PM, and with another step to
    // 12:00 AM.
    row->stepper()->upButton()->click();
    EXPECT_EQ(row->timeLabel()->text(), "11:30 PM");
    // A time that differs from its default turns accent, and a reset button replaces the default
    // label.
    EXPECT_EQ(row->timeLabel()->palette().color(QPalette::WindowText), WRColor::accent);
    EXPECT_FALSE(row->defaultLabel()->isVisibleTo(row));
    ASSERT_TRUE(row->resetButton()->isVisibleTo(row));
    EXPECT_EQ(row->resetButton()->text(), "Reset to 11:00 PM");

    row->stepper()->upButton()->click();
    EXPECT_EQ(row->timeLabel()->text(), "12:00 AM") << "past midnight";
    row->stepper()->downButton()->click();
    row->resetButton()->click();
    EXPECT_EQ(row->timeLabel()->text(), "11:00 PM");
    EXPECT_TRUE(row->defaultLabel()->isVisibleTo(row));
    // Two steps up, one step down and one reset give four reports.
    EXPECT_EQ(reports.size(), 4u);
    settle();
    EXPECT_EQ(shown(view.get(), "timeRow:bedtime")->findChild<TimeSettingRow*>(), row)
        << "steps do not rebuild the section";
}

TEST(TimeSettingRowCaption, OwnerAndWindow) {
    Catalog catalog = fixtures::builtInCatalog();
    // Clearing the snack's hours leaves it with no window, so its caption has no time range.
    catalog.themes["meals"].moments["snack"].rule.hours.reset();
    const auto model = [&](Crew crew, std::vector<std::string> packs) {
        return std::make_shared<SettingsModel>(catalog, fixtures::builtInPacks(packs), std::move(crew),
                                               Settings{});
    };
    const auto withOwners = model(crewOf({{"sleep", "snooze"}, {"meals", "mirchi"}}), {"snooze", "mirchi"});
    // With no packs loaded, the captions lose their owner part.
    const auto withoutOwners = model(crewOf({{"sleep", "snooze"}, {"meals", "mirchi"}}), {});
    struct Case {
        std::shared_ptr<SettingsModel> model;
        TimingField field;
        std::optional<std::string> caption;
    };
    // Calendar and start at login have no caption, while an owned meal with no window keeps only
    // the owner part.
    const Case cases[] = {
        {withOwners, TimingField::bedtime(), "for Boo, wind down starts an hour before"},
        {withoutOwners, TimingField::bedtime(), "Wind down starts an hour before"},
        {withOwners, TimingField::meal("lunch"), "for Mirchi, 11:30 AM to 2:30 PM"},
        {withOwners, TimingField::meal("snack"), "for Mirchi"},
        {withoutOwners, TimingField::meal("lunch"), "11:30 AM to 2:30 PM"},
        {withoutOwners, TimingField::meal("snack"), ""},
        {withOwners, TimingField::calendar(), std::nullopt},
        {withOwners, TimingField::startAtLogin(), std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TimeSettingRow::caption(*c.model, c.field), c.caption) << c.caption.value_or("-");
}

// MARK: - Budget and General

TEST_F(SettingsViewTest, TheBudgetPickerFollowsAndWritesTheBudget) {
    make(crewOf({{"water", "melo"}}));
    auto* picker = shown<SegmentedPicker>(view.get(), "budget");
    ASSERT_NE(picker, nullptr);
    EXPECT_EQ(picker->accessibleName(), "Repeating reminders a day");
    ASSERT_EQ(picker->count(), 3);
    EXPECT_EQ(picker->segment(0)->text(), "Calm 4");
    EXPECT_EQ(picker->segment(2)->text(), "Chatty 12");
    // Normal, the middle segment, is the default.
    EXPECT_EQ(picker->current(), 1);
    // Clicking Chatty writes chatty, which is one report.
    picker->segment(2)->click();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].second.budget, VisitBudget::chatty);
    Settings calm = model->settings();
    calm.budget = VisitBudget::calm;
    // A sync from outside moves the picker to Calm without a report.
    model->sync(model->crew(), calm);
    settle();
    EXPECT_EQ(picker->current(), 0);
    EXPECT_EQ(reports.size(), 1u);
}

TEST_F(SettingsViewTest, BirthdayPickers) {
    make(crewOf({{"water", "melo"}}));
    auto* month = shown<PopUpPicker>(view.get(), "birthdayMonth");
    auto* day = shown<PopUpPicker>(view.get(), "birthdayDay");
    ASSERT_TRUE(month && day);
    // A Month placeholder comes first and then the twelve months, so index 2 is the second month.
    EXPECT_EQ(month->count(), 13);
    EXPECT_EQ(month->itemText(0), "Month");
    EXPECT_EQ(month->itemText(2), BirthdayControl::months()[1]);
    EXPECT_EQ(day->count(), 32) << "Day, then 1 to 31 without a month";
    EXPECT_EQ(day->itemText(0), "Day");
    EXPECT_EQ(day->itemText(31), "31");
    EXPECT_EQ(shown(view.get(), "removeBirthday"), nullptr) << "hidden while nothing is chosen";

    // Index 31 is day 31.
    emit day->activated(31);
    settle();
    EXPECT_EQ(model->birthdayDay(), 31);
    EXPECT_TRUE(reports.empty()) << "a day alone is not stored";
    auto* remove = shown<QAbstractButton>(view.get(), "removeBirthday");
    ASSERT_NE(remove, nullptr) << "shown with a day alone";
    EXPECT_EQ(tip(remove), "Remove birthday");

    emit month->activated(2);
    settle();
    // Choosing February with day 31 limits the day to 29, and the whole birthday is then reported.
    EXPECT_EQ(day->count(), 30) << "Day, then 1 to 29 in February";
    EXPECT_EQ(day->currentText(), "29");
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].second.birthday, (MonthDay{2, 29}));

    // Going back to no month restores the 31 days, keeps the chosen day and clears the stored
    // birthday.
    emit month->activated(0);
    settle();
    EXPECT_EQ(day->count(), 32);
    EXPECT_EQ(month->currentText(), "Month");
    EXPECT_EQ(day->currentText(), "29");
    EXPECT_EQ(model->settings().birthday, std::nullopt);

    // Remove also clears the day, and the button hides itself.
    remove->click();
    settle();
    EXPECT_EQ(day->currentText(), "Day");
    EXPECT_EQ(shown(view.get(), "removeBirthday"), nullptr);
}

TEST_F(SettingsViewTest, BirthdayListsOpenBoundedInTheFormsTypeface) {
    make(crewOf({{"water", "melo"}}));
    for (const char* name : {"birthdayMonth", "birthdayDay"}) {
        SCOPED_TRACE(name);
        auto* picker = shown<PopUpPicker>(view.get(), name);
        ASSERT_NE(picker, nullptr);
        // The real popup is opened to check its height and its font.
        picker->showPopup();
        QCoreApplication::processEvents();
        QWidget* popup = picker->view()->window();
        ASSERT_TRUE(popup->isVisible());
        EXPECT_LE(popup->height(), 320) << "a scrolling list, not every day at once";
        EXPECT_EQ(picker->view()->font().family(), picker->font().family());
        // Only the 32-item day list is long enough to need scrolling.
        if (picker->count() > 20) {
            EXPECT_GT(picker->view()->verticalScrollBar()->maximum(), 0) << "the rest scrolls";
        }
        picker->hidePopup();
        QCoreApplication::processEvents();
    }
}

TEST_F(SettingsViewTest, StartAtLoginAndTheCalendarRow) {
    // The factory fails the test if it is called, which shows that rows are asked for only when
    // there is an updates model.
    make(crewOf({{"water", "melo"}}), {}, allBuiltIns, [](std::shared_ptr<UpdatesModel>) -> QWidget* {
        ADD_FAILURE() << "no updates model: no rows";
        return nullptr;
    });
    auto* login = shown<WRSwitch>(view.get(), "startAtLogin");
    ASSERT_NE(login, nullptr);
    // Start at login is on by default.
    EXPECT_TRUE(login->isChecked());
    login->click();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_FALSE(reports[0].second.startAtLogin);
    settle();
    EXPECT_FALSE(login->isChecked());

    // Without a schedule member the General section ends with the switch, whatever calendar access says.
    model->setCalendarAllowed(true);
    settle();
    const auto visibleRows = [&] {
        std::vector<QString> names;
        for (QWidget* row : section("General")->card()->rows())
            if (row->isVisibleTo(view.get()))
                names.push_back(row->objectName());
        return names;
    };
    EXPECT_EQ(visibleRows(), (std::vector<QString>{"birthdayRow", "startAtLoginRow"}));

    int requests = 0;
    model->onRequestCalendar = [&] { ++requests; };
    // With access off and a schedule member added, the calendar row appears with its allow button.
    model->setCalendarAllowed(false);
    model->addTheme("schedule", "ticky");
    settle();
    EXPECT_EQ(visibleRows(), (std::vector<QString>{"birthdayRow", "startAtLoginRow", "calendarRow"}));
    auto* allow = shown<WRButton>(view.get(), "allowCalendar");
    ASSERT_NE(allow, nullptr);
    EXPECT_EQ(allow->text(), "Allow Calendar access");
    EXPECT_EQ(shown(view.get(), "calendarAllowed"), nullptr);
    allow->click();
    EXPECT_EQ(requests, 1);
    model->onRequestCalendar = nullptr;
    allow->click(); // nothing set: nothing happens

    model->setCalendarAllowed(true);
    settle();
    EXPECT_EQ(shown(view.get(), "allowCalendar"), nullptr);
    auto* allowed = shown(view.get(), "calendarAllowed");
    ASSERT_NE(allowed, nullptr);
    auto* text = allowed->findChild<QLabel*>();
    EXPECT_EQ(text->text(), "Allowed");
    EXPECT_EQ(text->palette().color(QPalette::WindowText), WRColor::accent);
    // The two reports are the login switch and the added theme.
    EXPECT_EQ(reports.size(), 2u) << "calendar access is never reported";
}

TEST_F(SettingsViewTest, UpdateRowsOnlyWithAnUpdatesModel) {
    std::vector<std::shared_ptr<UpdatesModel>> asked;
    make(crewOf({{"water", "melo"}}), {}, allBuiltIns,
         [&](std::shared_ptr<UpdatesModel> updates) -> QWidget* {
             asked.push_back(updates);
             auto* rows = new QLabel("update rows");
             rows->setTextFormat(Qt::PlainText);
             return rows;
         });
    // No updates model is set yet, so the factory is not called and the calendar row stays last.
    EXPECT_TRUE(asked.empty());
    EXPECT_EQ(section("General")->card()->rows().back()->objectName(), "calendarRow");

    const auto updates = standInUpdates();
    model->setUpdates(updates);
    settle();
    ASSERT_EQ(asked.size(), 1u);
    // The factory receives the very model that was set.
    EXPECT_EQ(asked[0], updates);
    QWidget* rows = section("General")->card()->rows().back();
    EXPECT_EQ(rows->objectName(), "updateRows");
    EXPECT_TRUE(rows->isVisibleTo(view.get()));

    model->setUpdates(updates); // the same model again: the same rows
    model->setCalendarAllowed(true);
    settle();
    EXPECT_EQ(asked.size(), 1u);
    // The same rows widget stays last after other changes.
    EXPECT_EQ(section("General")->card()->rows().back(), rows);

    // Clearing the updates model removes the rows again.
    model->setUpdates(nullptr);
    settle();
    EXPECT_EQ(shown(view.get(), "updateRows"), nullptr);
    EXPECT_EQ(section("General")->card()->rows().back()->objectName(), "calendarRow");

    // Without a factory there are never rows.
    make(crewOf({{"water", "melo"}}));
    model->setUpdates(updates);
    settle();
    EXPECT_EQ(shown(view.get(), "updateRows"), nullptr);
}

// "Check for Updates…" opens the pane with the update rows in view, where the checking state and its outcome
// show; they stay in view while the window settles, until the user scrolls.
TEST_F(SettingsViewTest, AskedToRevealTheUpdateRowsThePaneKeepsThemInViewUntilTheUserScrolls) {
    const UpdateRowsFactory rowsFactory = [](std::shared_ptr<UpdatesModel>) -> QWidget* {
        auto* rows = new QLabel("update rows");
        rows->setTextFormat(Qt::PlainText);
        // A fixed height, so the rows need scrolling into view and can grow later.
        rows->setFixedHeight(110);
        return rows;
    };
    make(crewOf({{"water", "melo"}, {"sleep", "snooze"}, {"meals", "mirchi"}, {"eyes", "roru"}}), {},
         allBuiltIns, rowsFactory);
    model->setUpdates(standInUpdates());
    settle();
    // The rows count as in view only when their whole frame lies inside the viewport.
    const auto inView = [&](SettingsView& pane) {
        QWidget* rows = shown(&pane, "updateRows");
        QWidget* viewport = pane.scrollArea()->viewport();
        return rows && viewport->rect().contains(frameIn(rows, viewport));
    };
    QScrollBar* bar = view->scrollArea()->verticalScrollBar();
    ASSERT_FALSE(inView(*view)) << "the rows are in view from the start: the case shows nothing";
    EXPECT_EQ(bar->value(), 0) << "opened without the ask, the pane shows its top";

    // revealUpdates scrolls the pane to the rows.
    model->revealUpdates();
    settle();
    EXPECT_TRUE(inView(*view)) << "scrolled to " << bar->value() << " of " << bar->maximum();
    // The window settles smaller, and the rows grow with the outcome's line.
    view->resize(700, 480);
    settle();
    EXPECT_TRUE(inView(*view)) << "after the window settled";
    shown(view.get(), "updateRows")->setFixedHeight(150);
    settle();
    EXPECT_TRUE(inView(*view)) << "after the rows grew";

    // The user scrolls: the pane stays where the user put it.
    bar->triggerAction(QAbstractSlider::SliderToMinimum);
    // After the user's own scroll to the top, a resize no longer brings the rows back into view.
    view->resize(700, 460);
    settle();
    EXPECT_EQ(bar->value(), 0);
    // Asked again, it reveals them again.
    model->revealUpdates();
    settle();
    EXPECT_TRUE(inView(*view));

    // A pane made after the ask (the window makes it for the model it was asked on) opens at the rows.
    SettingsView later(model, art, rowsFactory);
    later.resize(700, 480);
    later.show();
    settle();
    EXPECT_TRUE(inView(later));
}

TEST_F(SettingsViewTest, ThePaneFactoryMakesAPaneForAModel) {
    make(crewOf({{"water", "melo"}}));
    // An empty rows factory is passed; the pane returned for a model is owned by the caller.
    const auto factory = SettingsView::paneFactory(art, {});
    std::unique_ptr<QWidget> pane(factory(model));
    auto* settings = qobject_cast<SettingsView*>(pane.get());
    ASSERT_NE(settings, nullptr);
    EXPECT_EQ(settings->model(), model);
}

} // namespace
} // namespace wrenlings
